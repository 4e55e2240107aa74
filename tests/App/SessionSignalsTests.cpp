/*
 * Sends the process three termination signals and checks that a callback on the Qt event loop's
 * thread receives them in order, after which the default action applies again. The handler object
 * lives in an inner scope, so its destruction comes before the last check.
 */
#include "App/SessionSignals.h"
#include "support/QtTestApp.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

#include <gtest/gtest.h>

#include <pthread.h>
#include <csignal>
#include <thread>
#include <vector>

using namespace murmelode;

namespace {

TEST(SessionSignalsTest, EachQuitSignalReachesTheLoopThreadInsteadOfEndingTheProcess) {
    test::qtTestApp();
    std::vector<int> received;
    bool onLoopThread = true;
    QThread* loop = QThread::currentThread();
    {
        SessionSignals handlers([&](int signal) {
            received.push_back(signal);
            onLoopThread = onLoopThread && QThread::currentThread() == loop;
        });
        ::raise(SIGTERM);
        // Delivered to some other thread of the process: still handled on the loop.
        std::thread([] { ::raise(SIGHUP); }).join();
        ::kill(::getpid(), SIGINT);
        QElapsedTimer clock;
        clock.start();
        // Ends as soon as three signals have come. If one is lost, the five second limit lets the
        // comparison below fail instead of hanging the test.
        while (received.size() < 3 && clock.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
        }
    }
    EXPECT_EQ(received, (std::vector<int>{SIGTERM, SIGHUP, SIGINT}));
    EXPECT_TRUE(onLoopThread);
    // Gone with the object: the default action is back.
    struct sigaction current {};
    ::sigaction(SIGTERM, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
}

}  // namespace
