// The library of a plug-in as the build lays it out in the application's
// plug-in folder (KV_PLUGINS_DIR), for the tests that load plug-ins.
#pragma once

#include <string>

namespace kvtest {

inline std::string PluginPath(const std::string& name) {
    return std::string(KV_PLUGINS_DIR) + "/" + name + ".bundle/Contents/MacOS/" + name;
}

}  // namespace kvtest
