#include "KVMainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace kvplatform {

bool IsMainThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app == nullptr || QThread::currentThread() == app->thread();
}

namespace {

using Clock = std::chrono::steady_clock;

// How long a reporter watches for its hand-over's end before it sleeps, and
// how long the main thread stays awake after one for the next (both a few
// times a wake-up's cost, which is some tens of microseconds).
constexpr long kReporterSpinMicros = 200;
constexpr long kMainLingerMicros = 100;

// Blocking hand-overs posted so far (counted after each is queued).
std::atomic<unsigned> g_handoversPosted{0};

bool SeveralCores() {
    static const bool several = std::thread::hardware_concurrency() > 1;
    return several;
}

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

// Spins until `ready` answers true or `micros` have passed; answers ready().
template <typename Ready>
bool SpinFor(long micros, Ready ready) {
    if (!SeveralCores() || micros <= 0) return ready();
    const Clock::time_point until = Clock::now() + std::chrono::microseconds(micros);
    for (unsigned i = 1;; ++i) {
        if (ready()) return true;
        CpuRelax();
        if (i % 32 == 0 && Clock::now() >= until) return ready();
    }
}

// One blocking hand-over, on the reporter's stack until it is done.
struct Handover {
    std::mutex lock;
    std::condition_variable finished;
    std::atomic<bool> done{false};

    // The reporter may leave as soon as it sees `done` and then takes the
    // lock: nothing here is touched after the lock is released.
    void Finish() {
        std::lock_guard<std::mutex> guard(lock);
        done.store(true, std::memory_order_release);
        finished.notify_one();
    }
};

// The queued call: runs the function on the main thread, then marks the
// hand-over done. A call dropped unrun (its event deleted, as when the
// application goes away) marks it done when destroyed, so the reporter is
// never left waiting.
class HandoverCall {
public:
    HandoverCall(const std::function<void()>& function, Handover& handover)
        : m_function(&function), m_handover(&handover) {}
    HandoverCall(HandoverCall&& other) noexcept
        : m_function(other.m_function), m_handover(std::exchange(other.m_handover, nullptr)) {}
    HandoverCall(const HandoverCall&) = delete;
    HandoverCall& operator=(const HandoverCall&) = delete;
    HandoverCall& operator=(HandoverCall&&) = delete;
    ~HandoverCall() {
        if (m_handover != nullptr) m_handover->Finish();
    }
    void operator()() {
        const unsigned posted = g_handoversPosted.load(std::memory_order_relaxed);
        (*m_function)();
        std::exchange(m_handover, nullptr)->Finish();
        // Reporters often hand over again within microseconds (an item's
        // text, then the count of files found). Waking a sleeping main thread
        // costs some tens of microseconds each time, so it stays awake a
        // short while and goes back to its event loop as soon as another
        // hand-over is queued, or when the while is over.
        SpinFor(kMainLingerMicros, [posted] { return g_handoversPosted.load(std::memory_order_relaxed) != posted; });
    }

private:
    const std::function<void()>* m_function;
    Handover* m_handover;
};

}  // namespace

void RunOnMainThreadWaiting(const std::function<void()>& function) {
    if (IsMainThread()) {
        function();
        return;
    }
    Handover handover;
    QMetaObject::invokeMethod(QCoreApplication::instance(), HandoverCall(function, handover), Qt::QueuedConnection);
    g_handoversPosted.fetch_add(1, std::memory_order_relaxed);
    // The main thread usually answers within some tens of microseconds; a
    // reporter that went to sleep at once would pay as long again for its own
    // wake-up. So it watches the flag for a short while before it sleeps.
    SpinFor(kReporterSpinMicros, [&handover] { return handover.done.load(std::memory_order_acquire); });
    std::unique_lock<std::mutex> guard(handover.lock);
    handover.finished.wait(guard, [&handover] { return handover.done.load(std::memory_order_relaxed); });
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

void CoalescedUpdate::Arm() {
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
