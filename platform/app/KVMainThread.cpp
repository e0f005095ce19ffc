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

CoalescedUpdate::CoalescedUpdate(QObject* context, std::function<bool()> deliver, int intervalMs)
    : m_context(context), m_deliver(std::move(deliver)), m_timer(new QTimer(context)) {
    m_timer->setInterval(intervalMs);
    QObject::connect(m_timer, &QTimer::timeout, m_timer, [this] { Tick(); });
}

CoalescedUpdate::~CoalescedUpdate() {
    // The timer belongs to the context; it must not call back into this one.
    if (m_context) delete m_timer;
}

void CoalescedUpdate::Post() {
    // Armed: the main thread will look at the newest state anyway.
    if (m_armed.load(std::memory_order_relaxed)) return;
    if (m_armed.exchange(true, std::memory_order_acq_rel)) return;
    QObject* context = m_context.data();
    if (context == nullptr || QCoreApplication::instance() == nullptr) {
        m_armed.store(false);
        m_deliver();
        return;
    }
    QMetaObject::invokeMethod(context, [this] { Wake(); }, Qt::QueuedConnection);
}

void CoalescedUpdate::Flush() {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // A running timer delivers what is stored now at its next tick.
    Post();
}

void CoalescedUpdate::Wake() {
    m_deliver();
    if (!m_timer->isActive()) m_timer->start();
}

void CoalescedUpdate::Tick() {
    if (m_deliver()) return;
    // Quiet for one interval: disarm, then look once more, so that a post
    // that saw the flag still set is not lost.
    m_armed.store(false, std::memory_order_seq_cst);
    if (m_deliver() && !m_armed.exchange(true)) return;
    m_timer->stop();
}

}  // namespace kvplatform
