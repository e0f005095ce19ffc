// Hand-over to the main thread (the thread of the QCoreApplication).
//
// "Main, waiting": RunOnMainThreadWaiting runs a function on the main thread
// and returns when it has run; on the main thread itself (or before any
// QCoreApplication exists) it is a direct call. The main thread must be
// running its event loop, never blocked on the caller. The call is queued
// like any other posted event (in order with them); the caller watches for
// its end a short while before it sleeps, and the main thread stays awake a
// short while after it for the next one, since a thread's wake-up costs more
// than the update itself (on several cores only; both at most a fraction of
// a millisecond). A call whose event is dropped unrun (the application going
// away) returns without having run.
//
// "Main, not waiting": a CoalescedUpdate stands for one field whose newest
// state the reporter keeps in memory (atomics, or a text under a lock).
// Post() asks for the field's update on the main thread without waiting.
// Only the first post after a quiet time queues anything (one wake-up, at
// most one queued at any moment); while posts keep coming, the main thread
// delivers the newest state at most once per interval, and stops after an
// interval that brought nothing new. A post costs two relaxed atomic
// accesses, so a reporter may post for every sector.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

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
    // `deliver` runs on the main thread, shows the newest state and answers
    // whether it differed from what was shown. `context` lives on the main
    // thread (the object is created there); nothing is delivered after it
    // has gone.
    CoalescedUpdate(QObject* context, std::function<bool()> deliver, int intervalMs = 20);
    ~CoalescedUpdate();
    CoalescedUpdate(const CoalescedUpdate&) = delete;
    CoalescedUpdate& operator=(const CoalescedUpdate&) = delete;

    // Any thread, after the new state is stored.
    void Post() {
        // Armed: the main thread will look at the newest state anyway.
        if (!m_armed.load(std::memory_order_relaxed)) Arm();
    }
    // Any thread: the state stored so far by this thread will be delivered
    // (a reporter calls it when it has finished).
    void Flush();
    // Updates queued or scheduled and not yet run: 0 or 1.
    int Queued() const { return m_armed.load(std::memory_order_relaxed) ? 1 : 0; }

private:
    void Arm();
    void Wake();
    void Tick();

    QPointer<QObject> m_context;
    std::function<bool()> m_deliver;
    QTimer* m_timer;  // main thread, owned by the context
    std::atomic<bool> m_armed{false};
};

}  // namespace kvplatform
