/*
 * Runs the recorder as a separate process, since SIGKILL cannot be caught and would end the test
 * runner too. The child's stdout comes back through a pipe, and its "recording" line starts the 25
 * s wait before the kill. Only after the child is reaped does the test decode the meeting track
 * left on disk.
 */
#include "TrackProbe.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

extern char** environ;

namespace {

// A child that records 40 s of audio is killed after 25 s: the fragments
// already on disk must decode cleanly.
TEST(CaptureKill, TrackOfAKilledRecordingDecodesUpToItsLastFragment) {
    // The pid keeps concurrent runs in separate folders.
    const auto dir = std::filesystem::temp_directory_path() / ("murmelode-kill-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string child = CAPTURE_KILL_CHILD;
    std::string folder = dir.string();
    std::string seconds = "40";
    char* argv[] = {child.data(), folder.data(), seconds.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, child.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent holds this write end, read() could never report end of file if the child
    // exits early.
    close(out[1]);

    // Wait for the child to say it records.
    std::string said;
    pollfd p{out[0], POLLIN, 0};
    // The marker may arrive split over several reads, so the text accumulates; the 20 s limit
    // applies to each poll, not the whole wait.
    while (said.find("recording\n") == std::string::npos && poll(&p, 1, 20'000) > 0) {
        char buf[64];
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        said.append(buf, static_cast<std::size_t>(n));
    }
    if (said.find("recording\n") == std::string::npos) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        FAIL() << "the child did not start recording";
    }
    std::this_thread::sleep_for(std::chrono::seconds(25));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(out[0]);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    auto audio = murmelode::test::decodeAudio(dir / "meeting-audio.m4a");
    ASSERT_TRUE(audio.opened);
    EXPECT_EQ(audio.errors, 0);
    // Of about 25 s recorded, up to 11 s may be lost with the unfinished tail.
    EXPECT_GE(audio.seconds(), 14.0);
    EXPECT_LE(audio.seconds(), 25.5);
    // A sine of amplitude 0.3 has an RMS of 0.3/√2, about 0.21.
    EXPECT_GT(audio.rms(1, 13), 0.15);  // the tone, not silence
    std::filesystem::remove_all(dir);
}

}  // namespace
