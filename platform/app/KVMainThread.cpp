#include "KVMainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <utility>

namespace kvplatform {

bool IsMainThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app == nullptr || QThread::currentThread() == app->thread();
}

void RunOnMainThreadWaiting(const std::function<void()>& function) {
    if (IsMainThread()) {
        function();
        return;
    }
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&function] { function(); },
                              Qt::BlockingQueuedConnection);
}

void RunOnMainThreadLater(std::function<void()> function) {
    if (QCoreApplication::instance() == nullptr) {
        function();
        return;
    }
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(function), Qt::QueuedConnection);
}

CoalescedUpdate::CoalescedUpdate(QObject* context, std::function<void()> deliver)
    : m_context(context), m_deliver(std::move(deliver)) {}

void CoalescedUpdate::Post() {
    QObject* context = m_context.data();
    if (context == nullptr || QCoreApplication::instance() == nullptr) {
        m_deliver();
        return;
    }
    if (m_queued.exchange(true, std::memory_order_acq_rel)) return;
    // The flag is cleared before the update reads the newest state, so a post
    // that lands while the update runs queues one more and nothing is missed.
    QMetaObject::invokeMethod(context, [this] {
        m_queued.store(false, std::memory_order_release);
        m_deliver();
    }, Qt::QueuedConnection);
}

}  // namespace kvplatform
