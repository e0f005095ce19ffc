// The system log: each line goes to syslog(3) under the name "Kestrelvault"
// and to standard error. Tests may install a sink that sees every line.
#pragma once

#include <functional>
#include <string>

namespace kvplatform {

void SystemLog(const std::string& line);

// The sink (null: none) is called, on the logging thread, with each line.
void SetSystemLogSink(std::function<void(const std::string&)> sink);

}  // namespace kvplatform
