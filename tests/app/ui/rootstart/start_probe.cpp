// The program entry of the application without its window: started plainly
// it is the waiting parent (its pkexec is the one KV_PROBE_PKEXEC names);
// started in the privileged shape it is the root instance, which writes
// "root <pid> <parent> <umask>" to KV_PROBE_OUT and then asks its parent
// for something every 100 ms for 15 s (a request that no parent honours),
// writing "request <answer>" for each, as the help page's links would.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "KVLauncher.h"
#include "KVPlatform.h"
#include "KVRelaunch.h"

namespace {

void Note(const std::string& line) {
    const char* out = std::getenv("KV_PROBE_OUT");
    if (!out) return;
    const int fd = open(out, O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return;
    const std::string text = line + "\n";
    if (write(fd, text.data(), text.size()) < 0) std::perror("start probe");
    close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    kvplatform::EnsureStandardDescriptors();
    const char* pkexec = std::getenv("KV_PROBE_PKEXEC");
    return kvplatform::RunProgram(
        argc, argv,
        [] {
            const mode_t mask = umask(0);
            umask(mask);
            char octal[8];
            std::snprintf(octal, sizeof octal, "%03o", static_cast<unsigned>(mask));
            Note("root " + std::to_string(getpid()) + " " + std::to_string(getppid()) + " " + octal);
            for (int i = 0; i < 150; ++i) {
                Note(std::string("request ") + (kvplatform::LaunchURL("/nonexistent-kv-probe-folder") ? "1" : "0"));
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            return 0;
        },
        pkexec ? pkexec : "/nonexistent-pkexec");
}
