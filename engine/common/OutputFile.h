// The files the engine writes: found files copied out of a medium.
//
// An output file is always a new file: created exclusively (an existing
// file or link is never replaced, truncated or followed), with O_NOFOLLOW
// and O_CLOEXEC, and permission 0444 set with fchmod so that no umask
// changes it. Writes loop over partial transfers; a short or failed write
// is a write error.
#pragma once

#include <cstddef>

// Creates `path` as a new read-only output file; returns its descriptor, or
// -1 with errno set (EEXIST when something is there already).
int KVCreateOutputFile(const char* path);

// Writes all `bytes` of `data`, retrying EINTR and partial transfers.
// Returns false when a write fails or transfers nothing.
bool KVWriteOutput(int fd, const void* data, size_t bytes);

// Closes an output file. Returns false when close() reports an error (a
// write the file system could only report at the close): the copy in it
// cannot be trusted.
bool KVCloseOutput(int fd);

// Test seam: KVCloseOutput closes through this function (null restores
// close), so that tests can make a close fail.
typedef int (*KVCloseFunction)(int fd);
void KVSetCloseFunction(KVCloseFunction function);
