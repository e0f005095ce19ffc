#include "KVUserDefaults.h"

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
    const AsInvokingUser asUser;
    QSettings settings(QString::fromStdString(UserDefaultsPath()), QSettings::IniFormat);
    const QVariant value = settings.value(QString::fromStdString(key));
    if (!value.isValid()) return std::nullopt;
    return value.toString().toStdString();
}

void SetUserDefaultString(const std::string& key, const std::string& value) {
    // As the user: the folders QSettings makes, its lock and the file it
    // replaces are the user's, and a link planted on the way leads only
    // where the user may write anyway.
    const AsInvokingUser asUser;
    QSettings settings(QString::fromStdString(UserDefaultsPath()), QSettings::IniFormat);
    settings.setValue(QString::fromStdString(key), QString::fromStdString(value));
    settings.sync();
}

}  // namespace kvplatform
