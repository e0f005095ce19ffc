// The blocking hand-over to the main thread: a worker's call returns only
// after its function has run on the main thread, in order with what the
// worker queued before it, whether the main thread answers at once or late
// and whether the worker calls again at once or after a pause; a call whose
// event is dropped unrun does not leave the worker waiting.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "KVMainThread.h"
#include "ModelTestSupport.h"

using namespace kvmodeltest;

namespace {

TEST(MainThreadHandover, EachCallHasRunOnTheMainThreadInOrderWhenItReturns) {
    constexpr int kCalls = 3000;
    QThread* const mainThread = QCoreApplication::instance()->thread();
    std::vector<std::string> order;  // main thread only
    int shown = -1;                  // written on the main thread, read by the worker after each call
    int offMain = 0;
    std::vector<int> notShownOnReturn;
    ASSERT_TRUE(RunOnWorker([&] {
        for (int i = 0; i < kCalls; ++i) {
            kvplatform::RunOnMainThreadLater([&, i] { order.push_back("later " + std::to_string(i)); });
            kvplatform::RunOnMainThreadWaiting([&, i] {
                if (QThread::currentThread() != mainThread) ++offMain;
                order.push_back("waiting " + std::to_string(i));
                // Now and then the main thread answers late, past the
                // worker's watch: the worker must be woken from its sleep.
                if (i % 97 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                shown = i;
            });
            if (shown != i) notShownOnReturn.push_back(i);
            // Now and then the worker pauses past the main thread's watch.
            if (i % 89 == 0) std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }));
    ProcessEvents();
    EXPECT_EQ(0, offMain);
    EXPECT_TRUE(notShownOnReturn.empty()) << notShownOnReturn.size() << " calls returned before their update";
    ASSERT_EQ(size_t(2 * kCalls), order.size());
    for (int i = 0; i < kCalls; ++i) {
        ASSERT_EQ("later " + std::to_string(i), order[size_t(2 * i)]);
        ASSERT_EQ("waiting " + std::to_string(i), order[size_t(2 * i + 1)]);
    }
}

TEST(MainThreadHandover, ADroppedCallReturnsWithoutRunning) {
    std::atomic<bool> ran{false}, returned{false};
    std::thread worker([&] {
        kvplatform::RunOnMainThreadWaiting([&] { ran = true; });
        returned = true;
    });
    // The main thread never runs its loop here: it drops the queued calls
    // (as the application does when it goes away) until the worker is back.
    QElapsedTimer clock;
    clock.start();
    while (!returned && clock.elapsed() < 10000) {
        QCoreApplication::removePostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const bool back = returned;
    if (back)
        worker.join();
    else
        worker.detach();  // stuck for good: the failure is reported, not a hang
    EXPECT_TRUE(back) << "the worker was left waiting on a dropped call";
    EXPECT_FALSE(ran);
}

}  // namespace
