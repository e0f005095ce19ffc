/*
 * Reads and writes single text values in an INI file, with a new QSettings object for each call,
 * so no settings object is kept between calls. Both directions take their path from
 * UserDefaultsPath, and a write ends by handing the file to the invoking user.
 */
#include "KVUserDefaults.h"

#include <sys/stat.h>

#include <QSettings>
#include <QString>

#include <cstdlib>

#include "KVInvokingUser.h"

namespace kvplatform {

std::string UserDefaultsPath() {
    if (const char* file = std::getenv("KV_SETTINGS_FILE"); file && *file) return file;
    const std::string home = GetInvokingUser().home;
    // A home of "/" becomes empty, giving "/.config/..." rather than "//.config/...".
    return (home == "/" ? std::string() : home) + "/.config/Kestrelvault/Kestrelvault.conf";
}

std::optional<std::string> UserDefaultString(const std::string& key) {
    QSettings settings(QString::fromStdString(UserDefaultsPath()), QSettings::IniFormat);
    const QVariant value = settings.value(QString::fromStdString(key));
    // A missing key yields an invalid value, while a stored empty text is valid and comes back as
    // "".
    if (!value.isValid()) return std::nullopt;
    return value.toString().toStdString();
}

void SetUserDefaultString(const std::string& key, const std::string& value) {
    const std::string path = UserDefaultsPath();
    const std::string folder = path.substr(0, path.rfind('/'));
    // The folder above .config/Kestrelvault is created by QSettings when it
    // is missing; the two levels the application owns go to the user.
    {
        // The inner block writes the file and closes the settings before ownership changes, since
        // the file must exist by then.
        QSettings settings(QString::fromStdString(path), QSettings::IniFormat);
        settings.setValue(QString::fromStdString(key), QString::fromStdString(value));
        settings.sync();
    }
    if (std::getenv("KV_SETTINGS_FILE") == nullptr) {
        HandToInvokingUser(folder.substr(0, folder.rfind('/')));
        HandToInvokingUser(folder);
    }
    HandToInvokingUser(path);
}

}  // namespace kvplatform
