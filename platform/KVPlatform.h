// The small platform layer that stands in for the desktop platform's
// services: critical regions, the clock, bundle folders and process set-up.
#pragma once

#include <ctime>
#include <mutex>
#include <string>

namespace kvplatform {

// A critical region: a mutex entered without a time limit.
class CriticalRegion {
public:
    void Enter() { m_mutex.lock(); }
    void Exit() { m_mutex.unlock(); }

private:
    std::mutex m_mutex;
};

// Seconds since the epoch and their local calendar date (tzset, localtime_r).
std::time_t GetDateTime();
void LongSecondsToDate(std::time_t seconds, struct tm* out);

// Keeps descriptors 0 to 2 open (on /dev/null when the process has none), so
// that no source is ever descriptor 0, which the raw layer reads as "not open".
void EnsureStandardDescriptors();

// The main bundle folder ("Kestrelvault.app"): from the environment variable
// KV_MAIN_BUNDLE when set, else three levels above /proc/self/exe
// (Kestrelvault.app/Contents/MacOS/Kestrelvault).
std::string MainBundlePath();

}  // namespace kvplatform
