/*
 * Checks which of several launches sharing one folder becomes the primary instance and what the
 * later ones are told. Launches are SingleInstance objects inside this one process, separated by
 * threads or scopes. The first instance answers from the Qt event loop, so a test that expects an
 * answer has to keep processing events while the other launch blocks on its own thread. The
 * remaining tests cover the folder itself: what permissions it needs and which one is picked by
 * default.
 */
#include "App/SingleInstance.h"
#include "support/QtTestApp.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLocalSocket>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace murmelode;
namespace fs = std::filesystem;

namespace {

// Gives each test its own folder under /tmp, so locks and sockets of one test cannot meet those of
// another.
class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::qtTestApp();
        // mkdtemp replaces the X characters in place, so this has to be a writable array; the path
        // below takes a copy of the result.
        char pattern[] = "/tmp/murmelode-instance-XXXXXX";
        folder = ::mkdtemp(pattern);
        ::chmod(folder.c_str(), 0700);
    }
    void TearDown() override { fs::remove_all(folder); }

    // Runs a second launch on its own thread (its calls block) while this thread
    // keeps the first instance's event loop turning.
    SingleInstance::Outcome secondLaunch(double timeout = 5.0) {
        // Tells the loop below when to stop. The outcome itself needs no atomic, as it is read
        // only after the join.
        std::atomic<bool> done{false};
        SingleInstance::Outcome outcome{};
        std::thread second([&] {
            SingleInstance other(folder, "test");
            outcome = other.start(timeout);
            done = true;
        });
        QElapsedTimer clock;
        clock.start();
        // The limit is five seconds beyond the launch's own time-out, in milliseconds: 0.5 gives
        // 5500. Blocking in join straight away would stop the first instance from answering, since
        // its events are handled on this thread.
        while (!done && clock.elapsed() < (timeout + 5) * 1000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        second.join();
        // Let the first instance read what was sent.
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return outcome;
    }

    fs::path folder;
};

TEST_F(SingleInstanceTest, TheFirstLaunchRunsAndALaterOneAsksItToReopen) {
    SingleInstance first(folder, "test");
    int reopens = 0;
    first.onReopen = [&] { ++reopens; };
    ASSERT_EQ(first.start(), SingleInstance::Outcome::primary);
    // The socket file has to be there as soon as start returns, because the next launch connects
    // through it.
    EXPECT_TRUE(fs::exists(first.socketPath()));

    EXPECT_EQ(secondLaunch(), SingleInstance::Outcome::reopened);
    EXPECT_EQ(reopens, 1);
    EXPECT_EQ(secondLaunch(), SingleInstance::Outcome::reopened);
    EXPECT_EQ(reopens, 2);

    // Only this user may reach the socket.
    struct stat st {};
    ASSERT_EQ(::stat(first.socketPath().c_str(), &st), 0);
    // 077 selects the bits for group and others. A mode of 0600 leaves 0 here, while 0660 would
    // leave 060 and fail.
    EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(SingleInstanceTest, AnInstanceThatEndedLeavesNothingThatStopsTheNextOne) {
    {
        // The scope ends this instance before the next one starts, which releases its lock.
        SingleInstance first(folder, "test");
        ASSERT_EQ(first.start(), SingleInstance::Outcome::primary);
    }
    // A crashed instance leaves its socket file; the lock went with it.
    std::ofstream(folder / "test.socket") << "stale";
    SingleInstance next(folder, "test");
    int reopens = 0;
    next.onReopen = [&] { ++reopens; };
    ASSERT_EQ(next.start(), SingleInstance::Outcome::primary);
    // Being primary is not enough: this launch gets its answer only if the new instance replaced
    // the stale file with a socket that listens.
    EXPECT_EQ(secondLaunch(), SingleInstance::Outcome::reopened);
    EXPECT_EQ(reopens, 1);
}

TEST_F(SingleInstanceTest, AHeldLockWithoutAnAnswerIsReportedAfterTheTimeOut) {
    // Another process holds the lock but never listens.
    SingleInstance holder(folder, "test");
    ASSERT_EQ(holder.start(), SingleInstance::Outcome::primary);
    // With the file gone there is no path to connect to, yet the holder is still alive and keeps
    // its lock.
    fs::remove(holder.socketPath());
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(secondLaunch(0.5), SingleInstance::Outcome::unanswered);
    // The time-out is 500 ms; 50 ms less is accepted as tolerance for the clocks.
    EXPECT_GE(clock.elapsed(), 450);
}

TEST_F(SingleInstanceTest, UnknownRequestsReopenNothing) {
    SingleInstance first(folder, "test");
    int reopens = 0;
    first.onReopen = [&] { ++reopens; };
    ASSERT_EQ(first.start(), SingleInstance::Outcome::primary);
    std::atomic<bool> done{false};
    // Talks to the socket directly, without SingleInstance, to send a line that no launch would.
    // The waits block, hence the separate thread.
    std::thread client([&] {
        QLocalSocket socket;
        socket.connectToServer(QString::fromStdString(first.socketPath().string()));
        if (socket.waitForConnected(2000)) {
            socket.write("open /etc/passwd\n");
            socket.flush();
            // Waits until the other side hangs up, or two seconds at most, so the request has time
            // to be read before the socket is destroyed.
            socket.waitForDisconnected(2000);
        }
        done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    client.join();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(reopens, 0);
}

TEST_F(SingleInstanceTest, AFolderOthersCanEnterIsNotUsed) {
    ::chmod(folder.c_str(), 0777);
    SingleInstance instance(folder, "test");
    EXPECT_EQ(instance.start(), SingleInstance::Outcome::unavailable);
    // The refusal comes before anything is written: not even a lock file may appear in a folder
    // open to others.
    EXPECT_FALSE(fs::exists(instance.lockPath()));

    // A folder that does not exist gives the same outcome.
    SingleInstance missing(folder / "missing", "test");
    EXPECT_EQ(missing.start(), SingleInstance::Outcome::unavailable);
}

TEST_F(SingleInstanceTest, TheDefaultFolderIsTheRuntimeFolderWhenPrivateElseOneOfOurOwn) {
    // The values are copied because setenv may invalidate what getenv returned. Later the pointers
    // are only tested for null, to tell an unset variable from an empty one.
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    std::string savedValue = saved ? saved : "";
    const char* savedTmp = std::getenv("TMPDIR");
    std::string savedTmpValue = savedTmp ? savedTmp : "";

    ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    EXPECT_EQ(SingleInstance::defaultFolder(), folder);

    // A shared runtime folder is not trusted: a private one in TMPDIR is made instead.
    auto shared = folder / "shared";
    fs::create_directory(shared);
    ::chmod(shared.c_str(), 0777);
    ::setenv("XDG_RUNTIME_DIR", shared.c_str(), 1);
    ::setenv("TMPDIR", folder.c_str(), 1);
    auto own = SingleInstance::defaultFolder();
    EXPECT_EQ(own.parent_path(), folder);
    struct stat st {};
    // lstat does not follow links, so the mode is that of the entry itself.
    ASSERT_EQ(::lstat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // One that someone else prepared for us, open to others, is refused.
    ::chmod(own.c_str(), 0755);
    EXPECT_TRUE(SingleInstance::defaultFolder().empty());
    // So is a link in its place.
    fs::remove(own);
    // The link leads to a folder with mode 0700 that would pass on its own, so the refusal can
    // only come from the link.
    fs::create_directory_symlink(folder, own);
    EXPECT_TRUE(SingleInstance::defaultFolder().empty());

    // The environment is shared by the whole process, so later tests would otherwise see this
    // folder after TearDown has removed it.
    if (saved)
        ::setenv("XDG_RUNTIME_DIR", savedValue.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
    if (savedTmp)
        ::setenv("TMPDIR", savedTmpValue.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

}  // namespace
