/*
 * Stateless wording and decision helpers for the tools page: volume titles, the erase filter and
 * question, and the reading of an erase's end. Titles line up with the mount paths by position,
 * and a failed outcome's bridge status can go on to the failure text.
 */
#include "KVToolRules.h"

#include <cerrno>
#include <cstring>
#include <set>

#include "KVSearchRules.h"

QStringList KVToolVolumeTitles(const QStringList& mountPaths) {
    QStringList titles;
    std::set<QString> taken;
    int counter = 0;
    for (const QString& mountPath : mountPaths) {
        const QString name = KVLastPathComponent(mountPath);
        QString title = name;
        // The loop tests made-up titles too: "/a/X", "/b/X 1", "/c/X" give "X", "X 1", then "X 1"
        // is taken again and the count goes on to "X 2".
        while (taken.count(title) != 0) {
            ++counter;
            title = QStringLiteral("%1 %2").arg(name).arg(counter);
        }
        taken.insert(title);
        titles.append(title);
    }
    return titles;
}

bool KVToolIsErasable(const QString& fileSystemName) {
    return fileSystemName == QLatin1String("FAT12") || fileSystemName == QLatin1String("FAT16") ||
           fileSystemName == QLatin1String("FAT32");
}

QString KVToolEraseQuestion(const QString& title, const QString& mountPath, const QString& deviceNode) {
    const QString device = deviceNode.isEmpty() ? QStringLiteral("an unknown device") : deviceNode;
    // The three texts go in with one arg call, so a "%1" inside a volume's name is not replaced in
    // turn.
    return QStringLiteral("Erasing a volume will destroy all information on the volume.\n\nAre you sure you wish to "
                          "erase the volume \u201c%1\u201d?\n\nDevice: %2\nMounted at: %3")
        .arg(title, device, mountPath);
}

KVEraseOutcome KVToolEraseOutcome(int bridgeStatus, int applicationStatus) {
    // Tested before the bridge status: a lost device wins even over status 0.
    if (applicationStatus == 5) return KVEraseOutcome::DeviceLost;
    return bridgeStatus == 0 ? KVEraseOutcome::Complete : KVEraseOutcome::Failed;
}

QString KVToolEraseFailureReason(int bridgeStatus) {
    if (bridgeStatus == 1)
        return QStringLiteral("The erase was refused: the volume is not the FAT volume that was listed, "
                              "or its device holds the running system.");
    // Status 1 never gets its system text, as it was answered above; 0, negative values and 4096
    // upwards fall through to the bare number.
    if (bridgeStatus > 1 && bridgeStatus < 4096) {
        char buffer[256] = {0};
        // GNU strerror_r answers a pointer that may or may not be the buffer.
        const char* text = strerror_r(bridgeStatus, buffer, sizeof buffer);
        return QStringLiteral("%1 (error %2).").arg(QString::fromLocal8Bit(text)).arg(bridgeStatus);
    }
    return QStringLiteral("Error %1.").arg(bridgeStatus);
}

QString KVToolDiskUtilityNames() { return QStringLiteral("gnome-disks, partitionmanager, gparted"); }
