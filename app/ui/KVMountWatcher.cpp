/*
 * Opens the mount table once and turns each change mark on it into one `changed` signal.
 */
#include "KVMountWatcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>

KVMountWatcher::KVMountWatcher(QObject* parent) : QObject(parent) {
    mFd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (mFd < 0) return;
    // Reads to the end before watching, so the table as it stands now does not count as a change.
    Drain();
    mNotifier = new QSocketNotifier(mFd, QSocketNotifier::Exception, this);
    connect(mNotifier, &QSocketNotifier::activated, this, [this] {
        Drain();
        emit changed();
    });
}

KVMountWatcher::~KVMountWatcher() {
    // The notifier goes first, as it must not watch a closed descriptor.
    delete mNotifier;
    if (mFd >= 0) close(mFd);
}

void KVMountWatcher::Drain() {
    char buf[8192];
    lseek(mFd, 0, SEEK_SET);
    while (read(mFd, buf, sizeof buf) > 0) {
    }
}
