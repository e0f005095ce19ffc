// Helpers of the page tests: shell commands, a FAT image attached read-only
// (loop device) and mounted read-only with fusefat, the sheet shown on a
// window, finding a widget by name, and fake volume and drive rows.
#pragma once

#include <sys/types.h>

#include <QMessageBox>
#include <QString>

#include <string>

#include <QWidget>

#include "RowFixtures.h"

namespace kvuitest {

std::string Run(const std::string& command, int* status = nullptr);
std::string ShellQuote(const std::string& s);

// A scratch folder, removed with its contents.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// `image` attached with `losetup -r -f --show` and mounted read-only with
// `fusefat -o ro,fsname=<loop>` at <scratch>/<name>. Detaches only what it
// attached. `reason()` is empty when it worked.
class CardMount {
public:
    CardMount(const std::string& image, const std::string& name = "CARD");
    ~CardMount();
    const std::string& reason() const { return reason_; }
    const std::string& mountPath() const { return mount_; }
    const std::string& loopNode() const { return loop_; }
    const std::string& parent() const { return dir_.path(); }
    void unmount();

private:
    ScratchDir dir_;
    std::string loop_, mount_, reason_;
    bool mounted_ = false;
};

bool IsMountPoint(const std::string& path);

// A tmpfs of `size` ("600k") mounted on the folder `path` (made when
// missing), unmounted with the object, and the folder removed when it was
// made here. `reason()` is empty when it worked (root only).
class SmallTmpfs {
public:
    // Mounted at `path` (made when missing) with room for `size` bytes; its
    // top folder is given to `owner` when one is named.
    SmallTmpfs(const std::string& path, const std::string& size, uid_t owner = uid_t(-1), gid_t group = gid_t(-1));
    ~SmallTmpfs();
    const std::string& reason() const { return reason_; }
    const std::string& path() const { return path_; }

private:
    std::string path_, reason_;
    bool made_ = false, mounted_ = false;
};

// The sheet (window-modal QMessageBox) shown now, null when none.
QMessageBox* VisibleSheet();
// Closes every sheet shown and queued (with OK), one after another.
void CloseSheets();

// The child of `root` named `name`; the test ends when there is none.
template <typename T>
T* Find(QWidget* root, const char* name) {
    T* w = root->findChild<T*>(QString::fromLatin1(name));
    if (!w) qFatal("no widget %s", name);
    return w;
}

}  // namespace kvuitest
