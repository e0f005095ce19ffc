// Hand-over to the main thread (the thread of the QCoreApplication).
//
// "Main, waiting": RunOnMainThreadWaiting runs a function on the main thread
// and returns when it has run; on the main thread itself (or before any
// QCoreApplication exists) it is a direct call. The main thread must be
// running its event loop, never blocked on the caller.
//
// "Main, not waiting": a CoalescedUpdate stands for one field. Post() asks
// for the field's update on the main thread without waiting; while an update
// is queued and not yet run, further posts queue nothing more, so a reporter
// that posts every sector keeps at most one queued update per field. The
// update reads the field's newest value when it runs.
#pragma once

#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>

namespace kvplatform {

// True on the main thread, and when no QCoreApplication exists.
bool IsMainThread();

void RunOnMainThreadWaiting(const std::function<void()>& function);

// Queues `function` on the main thread without waiting (a direct call on the
// main thread or without an application).
void RunOnMainThreadLater(std::function<void()> function);

class CoalescedUpdate {
public:
    // `deliver` runs on the main thread; `context` (living on the main
    // thread) bounds its lifetime: nothing is delivered after it is gone.
    CoalescedUpdate(QObject* context, std::function<void()> deliver);
    CoalescedUpdate(const CoalescedUpdate&) = delete;
    CoalescedUpdate& operator=(const CoalescedUpdate&) = delete;

    // Any thread. Queues the update unless one is already queued.
    void Post();
    // Updates queued and not yet run: 0 or 1.
    int Queued() const { return m_queued.load(std::memory_order_acquire) ? 1 : 0; }

private:
    QPointer<QObject> m_context;
    std::function<void()> m_deliver;
    std::atomic<bool> m_queued{false};
};

}  // namespace kvplatform
