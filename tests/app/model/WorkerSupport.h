// Running a piece of work on a thread of its own while the test's main
// thread serves its events (the work's hand-overs to the main thread). Shared
// by the model's tests (ModelTestSupport) and the pages' (PageTestSupport),
// each an executable of its own.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <functional>
#include <thread>

namespace kvtestworker {

// Runs `work` on a worker while this thread serves its events, pausing
// `pauseUs` microseconds between rounds (0: none); answers whether it ended
// within `timeoutMs`. A worker that has not ended by then is still served
// until it ends (its hand-overs would wait for ever), then joined.
inline bool ServeEventsWhileWorking(const std::function<void()>& work, int timeoutMs, unsigned long pauseUs) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done = true;
    });
    QElapsedTimer clock;
    clock.start();
    while (!done && clock.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (pauseUs != 0 && !done) QThread::usleep(pauseUs);
    }
    const bool ended = done;
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    return ended;
}

}  // namespace kvtestworker
