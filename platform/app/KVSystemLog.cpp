/*
 * Sends a line to syslog, then to standard error, then to the sink that SetSystemLogSink installed
 * under the same mutex.
 */
#include "KVSystemLog.h"

#include <syslog.h>

#include <cstdio>
#include <mutex>
#include <utility>

namespace kvplatform {
namespace {
std::mutex& SinkLock() {
    static std::mutex lock;
    return lock;
}
std::function<void(const std::string&)>& Sink() {
    static std::function<void(const std::string&)> sink;
    return sink;
}
}  // namespace

void SystemLog(const std::string& line) {
    static std::once_flag opened;
    std::call_once(opened, [] { openlog("Kestrelvault", LOG_PID, LOG_USER); });
    syslog(LOG_NOTICE, "%s", line.c_str());
    std::fprintf(stderr, "Kestrelvault: %s\n", line.c_str());
    std::function<void(const std::string&)> sink;
    {
        // The sink is copied under the lock but called outside it, so it may itself log or replace
        // the sink without deadlock. A call already under way can still reach the old sink after a
        // replacement.
        std::lock_guard<std::mutex> guard(SinkLock());
        sink = Sink();
    }
    if (sink) sink(line);
}

void SetSystemLogSink(std::function<void(const std::string&)> sink) {
    std::lock_guard<std::mutex> guard(SinkLock());
    Sink() = std::move(sink);
}

}  // namespace kvplatform
