// Mounts and unmounts as they happen: the kernel marks /proc/self/mountinfo
// with POLLPRI when the mount table changes; a QSocketNotifier of type
// Exception on it emits `changed` (the file is read again to rearm it).
#pragma once

#include <QObject>

class QSocketNotifier;

class KVMountWatcher : public QObject {
    Q_OBJECT
public:
    explicit KVMountWatcher(QObject* parent = nullptr);
    ~KVMountWatcher() override;

signals:
    void changed();

private:
    void Drain();
    int mFd = -1;
    QSocketNotifier* mNotifier = nullptr;
};
