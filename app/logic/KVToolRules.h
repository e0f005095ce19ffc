// The tools page's rules, without widgets: the titles of the volume pop-up,
// which volumes may be erased and formatted, what an erase's end means, and
// which disk utilities a sheet names.
#pragma once

#include <QString>
#include <QStringList>


// The pop-up's titles for the volumes' mount paths, in order: each title is
// the mount path's last component; a title that an earlier item already has
// gets " " and a counter appended, the one counter of this filling going up
// by one at each repeat ("/m/NO NAME", "/m/X/NO NAME", "/m/B", "/m/Y/B" give
// "NO NAME", "NO NAME 1", "B", "B 2"). A title made that way that is itself
// taken already (a volume named "NO NAME 1") takes the next count, so every
// item keeps a title of its own and item i stays volume i.
QStringList KVToolVolumeTitles(const QStringList& mountPaths);

// Erase and format are offered for these file-system names only: "FAT12",
// "FAT16", "FAT32", compared whole and in this letter case.
bool KVToolIsErasable(const QString& fileSystemName);

// The erase confirmation's question, naming the volume by its pop-up title,
// its mount path and its device (the mount table's source).
QString KVToolEraseQuestion(const QString& title, const QString& mountPath, const QString& deviceNode);

// How an erase ended, from the status the bridge's erase returned and the
// application status after it.
enum class KVEraseOutcome {
    Complete,    // status 0 and no lost device: the format offer follows
    DeviceLost,  // the application status is 5 ("disconnected"): report and list again
    Failed,      // any other status: the volume was not erased, or not completely
};
KVEraseOutcome KVToolEraseOutcome(int bridgeStatus, int applicationStatus);

// The reason behind a failed erase's status, for the failure sheet: 1 (the
// bridge's refusal: not the FAT volume that was listed, or the device holds
// the running system), an errno value by its system text, any other value
// by its number.
QString KVToolEraseFailureReason(int bridgeStatus);

// "gnome-disks, partitionmanager, gparted": the disk utilities that the
// launcher looks for (kvplatform::FindDiskUtility), in its order, as a sheet
// lists them.
QString KVToolDiskUtilityNames();
