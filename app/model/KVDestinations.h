// Destinations of saved and previewed files. The names come from the medium
// being recovered, so a destination is built from sanitised components,
// created component by component through the folders' descriptors without
// following a link (a symbolic link on the way is refused), stays inside its
// save folder, and never names a file that exists: a unique " (2)",
// " (3)" ... before the extension keeps both files.
//
// A long name from the medium (255 UTF-16 units can be 765 bytes of UTF-8)
// may not fit the save volume's limit of a name's bytes: such a component is
// shortened to fit, the same way for files and folders (NumberedName).
//
// The save folder itself is the user's choice (checked by the save-location
// step) and is taken as it is; only what lies below it is built from the
// medium's text. Everything here runs on the save or preview thread with the
// invoking user's file-system identity (KVInvokingUser.h), so a link planted
// anywhere on the way leads only where that user may write anyway.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace kvdest {

// One path component made safe: "/", NUL and control bytes (below 0x20, and
// 0x7F) become "_"; "", "." and ".." become "_", "_." and "_..".
std::string SanitizeComponent(const std::string& component);

// A relative path from the medium ("/DCIM/100/", "a/b", "") split at "/",
// empty components dropped, each component sanitised. An empty path gives no
// component. Only "/" separates: a backslash is a byte of a name.
std::vector<std::string> SanitizedComponents(const std::string& relativePath);

// Creates `folder` and every missing folder above it up to `root` (the save
// folder), with mode 0777 less the umask. `folder` must be `root` or lie
// below it, lexically, with no "." or ".." component; each component below
// `root` that exists must be a folder and not a symbolic link (lstat). The
// root itself is created with its missing parents when it does not exist
// (the user chose it). Returns false, with nothing more created, when a rule
// is broken or a folder cannot be made.
bool CreateFolderInside(const std::string& root, const std::string& folder, int mode = 0777);

// The longest name in bytes that `folder`'s file system takes:
// pathconf(_PC_NAME_MAX) where it answers (the folder exists), else NAME_MAX.
size_t NameLimit(const std::string& folder);

// An extension of at most this many bytes after its "." is kept when a name
// is shortened; a longer one is cut with the rest of the name.
constexpr size_t kKeptExtensionBytes = 16;

// Name `number` (1: the name itself; n > 1 adds " (n)") of `name` within
// `limit` bytes. With `keepExtension` the number goes before the extension,
// the part from the last "." that is not the first byte ("a.tar (2).gz");
// else after the name (a folder: "docs (2)"). A name that fits is used as it
// is; a longer one is shortened on a UTF-8 character boundary: its stem when
// the extension is short (kKeptExtensionBytes), else the whole name, with the
// number after it. So two long names that shorten alike still take distinct
// numbers. Empty when nothing fits (or the result would be "." or "..").
std::string NumberedName(const std::string& name, unsigned number, bool keepExtension, size_t limit);

// The first of "folder/name", "folder/stem (2).ext", "folder/stem (3).ext",
// ... that does not exist (lstat: a dangling link counts as existing), each
// fitted to the folder's NameLimit by NumberedName. "a.tar.gz" gives
// "a.tar (2).gz", ".profile" gives ".profile (2)". `name` must already be
// sanitised. Empty when no free name is found.
std::string UniqueDestination(const std::string& folder, const std::string& name);

struct Destination {
    std::string folder;  // the folder the file goes into (created when asked)
    std::string path;    // folder + "/" + unique name; empty: refused
    // The folder, held open while any copy of this destination lives: it was
    // reached from the save folder through descriptors, never through a link.
    std::shared_ptr<const int> folderFd;
    // The name to create the file under: "/proc/self/fd/N/name" through the
    // held folder, so that a link swapped in for a folder on the way after
    // it was reached leads nowhere; `path` when no folder is held.
    std::string CreatePath() const;
};

// The destination of a found file below `saveFolder`: the directory path and
// the name from the medium (both sanitised; a directory path of "", "/" or
// none puts the file directly in the save folder; each folder component is
// fitted to its parent's NameLimit, numbered after the name). With `createFolders` the
// folders are created, component by component: a symbolic link on the way
// refuses; a file in a folder's place (a found file of the same name) keeps
// its place and the folder takes the first free " (2)", " (3)" ... name, so
// that both are kept. Without `createFolders` nothing is created
// (a missing folder makes the copy fail on its own). A refusal gives an
// empty path.
Destination BuildDestination(const std::string& saveFolder, const std::string& directoryPath,
                             const std::string& name, bool createFolders);

// The destination of a preview copy of `name` (sanitised) in the preview
// folder of `saveFolder` (PreviewFolder), with that folder held open.
Destination PreviewDestination(const std::string& saveFolder, const std::string& name);

// True when `path` lies lexically at or below `folder` (whole components;
// no "." or ".." in the part below).
bool IsInsideFolder(const std::string& folder, const std::string& path);

// The folder for preview copies, `saveFolder` + "/.temp": created 0700 when
// missing; an existing one must be a real folder (no link) owned by the
// calling thread's file-system user, the invoking user in a preview (it is
// set to 0700). Empty when refused.
std::string PreviewFolder(const std::string& saveFolder);

}  // namespace kvdest
