// Test seams of the bridge. A test host that defines (and exports) the C
// function KVBridgeTestSeams can put its own file in place of the mount table
// and its own functions in place of unmounting and of the erase's writes, and
// be told when an entry reaches one of the moments below; the application
// defines no such function, so the bridge uses the system's.
#pragma once

#include <sys/types.h>

// Moments of the bridge's entries, told to the seam `moment` on the thread
// that called the entry (which waits while the seam runs).
enum KVBridgeMoment {
    KV_BRIDGE_MOMENT_ENTERED = 0,       // a scan entry was called; it has not asked for the engine yet
    KV_BRIDGE_MOMENT_ENGINE_TAKEN = 1,  // an entry holds the engine; a scan has not picked its plug-in yet
    KV_BRIDGE_MOMENT_PLUGIN_READY = 2,  // a scan's plug-in is picked and reset; its scan entry is called next
};

struct KVBridgeSeams {
    const char* mountTable;                        // read instead of /proc/self/mountinfo when set
    int (*unmount)(const char* mountPath);         // instead of umount2(mountPath, 0); 0 or an errno value
    ssize_t (*write)(int fd, const void* buffer, size_t bytes, off_t offset);  // instead of pwrite
    void (*moment)(int moment, const char* entry);  // told of each KVBridgeMoment of the entry named
};

// Looked up in the process (dlsym); called at every use, so a test may change
// the seams between calls. A null result or a null member means the system's.
extern "C" typedef KVBridgeSeams* (*KVBridgeTestSeamsFn)();
#define KV_BRIDGE_TEST_SEAMS_SYMBOL "KVBridgeTestSeams"
