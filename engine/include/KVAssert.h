// Internal consistency checks. They stay on in release builds: a failed check
// prints the source file, the line and the condition, flushes and aborts.
#pragma once

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void KVAssertFailed(const char* file, int line, const char* condition) {
    std::fprintf(stdout, "%s:%d: consistency check failed: %s\n", file, line, condition);
    std::fflush(stdout);
    std::fprintf(stderr, "%s:%d: consistency check failed: %s\n", file, line, condition);
    std::fflush(stderr);
    std::abort();
}

#define KV_ASSERT(cond) \
    ((cond) ? (void)0 : KVAssertFailed(__FILE__, __LINE__, #cond))
