/*
 * Wraps a QTimer so that Start replaces the previous callback and Stop drops it.
 */
#include "KVRepeatingTimer.h"

#include <utility>

namespace kvplatform {

void RepeatingTimer::Start(int intervalMs, std::function<void()> tick) {
    m_timer.stop();
    // Without this a restart would leave the earlier tick connected, and each timeout would run
    // both.
    QObject::disconnect(m_connection);
    m_connection = QObject::connect(&m_timer, &QTimer::timeout, std::move(tick));
    m_timer.setSingleShot(false);
    m_timer.start(intervalMs);
}

void RepeatingTimer::Stop() {
    m_timer.stop();
    QObject::disconnect(m_connection);
}

}  // namespace kvplatform
