// Bundle resources and localized strings. The texts the application shows
// come from Contents/Resources/en.lproj/Localizable.strings in the main
// bundle (kvplatform::MainBundlePath). The file holds lines of the form
//     "KEY" = "text";
// with /* */ and // comments; inside quotes \" \\ \n \t and \U0000 (four hex
// digits, UTF-16 units, surrogate pairs joined) are escapes. The file is
// read once, on first use, in UTF-8 (UTF-16 with a byte-order mark also).
// A key that is missing answers the given default.
#pragma once

#include <map>
#include <string>

namespace kvplatform {

// Contents/Resources of the main bundle, and a file inside it.
std::string ResourcePath();
std::string PathForResource(const std::string& name);

// Parses the text of a strings file. A malformed entry ends the parse: the
// entries before it are kept; `error` (when given) says where it stopped.
std::map<std::string, std::string> ParseStringsText(const std::string& text, std::string* error = nullptr);

// The localized text of `key` from the main bundle's Localizable.strings,
// `defaultValue` when the key (or the file) is missing. Thread-safe.
std::string LocalizedString(const std::string& key, const std::string& defaultValue = std::string());

// Forgets the loaded table (tests that point KV_MAIN_BUNDLE elsewhere).
void ResetLocalizedStrings();

}  // namespace kvplatform
