// A repeating timer on the main thread's event loop (a QTimer). Create,
// start, stop and destroy it on the main thread only.
#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

namespace kvplatform {

class RepeatingTimer {
public:
    RepeatingTimer() = default;
    RepeatingTimer(const RepeatingTimer&) = delete;
    RepeatingTimer& operator=(const RepeatingTimer&) = delete;

    // Starts (or restarts) the timer: `tick` runs every `intervalMs`.
    void Start(int intervalMs, std::function<void()> tick);
    void Stop();
    bool IsActive() const { return m_timer.isActive(); }

private:
    QTimer m_timer;
    QMetaObject::Connection m_connection;
};

}  // namespace kvplatform
