// User defaults: one QSettings INI file, ~/.config/Kestrelvault/Kestrelvault.conf
// of the invoking user (KVInvokingUser.h), read and written as that user, so
// the folders and the file are theirs. The environment variable
// KV_SETTINGS_FILE names another file (tests). Main thread.
#pragma once

#include <optional>
#include <string>

namespace kvplatform {

std::string UserDefaultsPath();
// The text stored under `key`, none when nothing is stored.
std::optional<std::string> UserDefaultString(const std::string& key);
// Stores `value` under `key` and writes the file at once.
void SetUserDefaultString(const std::string& key, const std::string& value);

}  // namespace kvplatform
