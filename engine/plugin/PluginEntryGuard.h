// The guard of every exported entry of a plug-in: the entries are called
// from C-shaped callers (the bridge), so no exception may cross them.
#pragma once

#include <cerrno>
#include <new>

#include "KVInterface.h"

// Runs the body of an exported entry and returns its result. A failed
// allocation answers ENOMEM; any other exception (one thrown by a caller's
// callback, say) answers 3, the failure of the operation.
template <typename Body>
int KVGuardedEntry(Body body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    } catch (...) {
        return KV_ERR_READ;
    }
}
