// Test seams of the bridge. A test host that defines (and exports) the C
// function KVBridgeTestSeams can put its own file in place of the mount table
// and its own functions in place of unmounting and of the erase's writes; the
// application defines no such function, so the bridge uses the system's.
#pragma once

#include <sys/types.h>

struct KVBridgeSeams {
    const char* mountTable;                        // read instead of /proc/self/mountinfo when set
    int (*unmount)(const char* mountPath);         // instead of umount2(mountPath, 0); 0 or an errno value
    ssize_t (*write)(int fd, const void* buffer, size_t bytes, off_t offset);  // instead of pwrite
};

// Looked up in the process (dlsym); called at every use, so a test may change
// the seams between calls. A null result or a null member means the system's.
extern "C" typedef KVBridgeSeams* (*KVBridgeTestSeamsFn)();
#define KV_BRIDGE_TEST_SEAMS_SYMBOL "KVBridgeTestSeams"
