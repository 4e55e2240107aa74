// The API key against a real gnome-keyring on a session bus of the test's own: with
// no Secret Service on the bus, and with the keyring locked and no way to show its
// unlock prompt (the bus has no display and no prompter). Saving then says why the
// key was not stored, and a transcription says the keyring could not be read.
//
// GLib keeps the first session bus a process talks to: each test points the process
// at its own bus, so each needs a process of its own (as under ctest).

#include "Async/ManualExecutor.h"
#include "Async/Spawn.h"
#include "Core/AppSettings.h"
#include "Core/Uuid.h"
#include "Platform/Linux/SecretServiceStore.h"
#include "Store/TempFolder.h"
#include "Transcription/TranscriptionError.h"
#include "Transcription/TranscriptionService.h"
#include "Views/Settings/TranscriptionDecisions.h"
#include "Views/Settings/TranscriptionPaneModel.h"
#include "support/MemoryDefaultsStore.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace murmelode {
namespace {

namespace fs = std::filesystem;
using P = TranscriptionProvider;
using test::ScopedEnv;

// Runs `script` under /bin/sh with the environment given on top of this one, minus
// DISPLAY (no prompt window may open); its exit status, or -1 after `seconds`.
int runShell(const std::string& script, const std::map<std::string, std::string>& env, double seconds) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
        ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// A dbus-daemon of the test's own, with no service it could start (so no unlock
// prompter either), and optionally a gnome-keyring on it whose login keyring is
// unlocked with a password.
class PrivateKeyringBus {
public:
    explicit PrivateKeyringBus(bool withKeyring) {
        fs::create_directories(dir_ / "home");
        fs::permissions(dir_.path(), fs::perms::owner_all);
        std::ofstream(dir_ / "bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:path="
            << (dir_ / "bus").string()
            << "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        const std::string config = "--config-file=" + (dir_ / "bus.conf").string();
        daemon_ = ::fork();
        if (daemon_ == 0) {
            ::unsetenv("DISPLAY");
            ::execl("/usr/bin/dbus-daemon", "dbus-daemon", "--nofork", config.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 400 && !fs::exists(dir_ / "bus"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        if (!fs::exists(dir_ / "bus")) return;
        if (withKeyring) {
            const auto pid = (dir_ / "keyring.pid").string();
            keyringStarted_ =
                runShell(
                    "printf ci-pass | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 && "
                    "gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1 && "
                    "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                    "--method org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets | "
                    "tr -cd 0-9 >" +
                        pid,
                    environment(), 30) == 0;
            std::ifstream(pid) >> keyringPid_;
        }
    }
    ~PrivateKeyringBus() {
        if (keyringPid_ > 0) ::kill(keyringPid_, SIGTERM);
        if (daemon_ > 0) {
            ::kill(daemon_, SIGTERM);
            ::waitpid(daemon_, nullptr, 0);
        }
    }

    bool busReady() const { return fs::exists(dir_ / "bus"); }
    bool keyringReady() const { return keyringStarted_ && keyringPid_ > 0; }
    std::string address() const { return "unix:path=" + (dir_ / "bus").string(); }
    std::map<std::string, std::string> environment() const {
        return {{"DBUS_SESSION_BUS_ADDRESS", address()},
                {"HOME", (dir_ / "home").string()},
                {"XDG_DATA_HOME", (dir_ / "home" / "data").string()},
                {"XDG_CONFIG_HOME", (dir_ / "home" / "config").string()},
                {"XDG_RUNTIME_DIR", dir_.path().string()}};
    }
    // Locks the login keyring, as the desktop does after a while or at a screen lock.
    bool lock() const {
        return runShell(
                   "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
                   "--method org.freedesktop.Secret.Service.Lock "
                   "\"[objectpath '/org/freedesktop/secrets/collection/login']\" >/dev/null",
                   environment(), 30) == 0;
    }

private:
    test::TempFolder dir_;
    pid_t daemon_ = -1;
    int keyringPid_ = -1;
    bool keyringStarted_ = false;
};

// Media work never starts: the key is looked up first.
class NoMedia final : public TranscriptionMedia {
public:
    void exportSpeechAudio(const std::vector<fs::path>&, const fs::path&) override { unexpected(); }
    void exportSpeechAudio(const fs::path&, const fs::path&, const std::optional<SpeechTimeRange>&) override {
        unexpected();
    }
    void exportLosslessSpeechAudio(const std::vector<fs::path>&, const fs::path&) override { unexpected(); }
    double duration(const fs::path&) override { return 0; }

private:
    static void unexpected() { ADD_FAILURE() << "audio exported before the key was read"; }
};

struct Outcome {
    std::exception_ptr error;
    bool done = false;
};

Task<void> drive(TranscriptionService transcription, Recording recording, std::shared_ptr<Outcome> outcome) {
    try {
        co_await transcription.transcribe(recording, nullptr);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}

class KeyringOutcomeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists("/usr/bin/dbus-daemon") || !fs::exists("/usr/bin/gnome-keyring-daemon"))
            GTEST_SKIP() << "no dbus-daemon or gnome-keyring";
    }
    void makeSettings() {
        store = std::make_shared<SecretServiceStore>();
        settings = std::make_shared<AppSettings>(
            AppSettings::Collaborators{std::make_shared<test::MemoryDefaultsStore>(), store,
                                       UserFolders{dir / "home", dir / "Documents"}, service});
        model = settings::TranscriptionPaneModel::create(settings, exec);
    }
    void run() { ASSERT_TRUE(exec->runUntilIdle(60)) << "the keyring did not answer"; }
    std::string status() const { return settings::keyStatus(model->savedKey(), model->keyProblem()).text; }

    // A transcription with the selected cloud engine; the error it ends with.
    std::string transcriptionError(TranscriptionError::Kind expected) {
        Recording r;
        r.id = Uuid::generate();
        r.title = "Weekly";
        r.hasMicrophoneTrack = true;
        r.state = ProcessingState::ready;
        r.folder = dir / "Library" / "2024-05-01 Weekly";
        TranscriptionService::Collaborators c;
        c.executor = exec;
        c.temporaryDirectory = dir.path();
        c.media = std::make_shared<NoMedia>();
        auto outcome = std::make_shared<Outcome>();
        spawn(exec, drive(TranscriptionService(settings, c), r, outcome));
        EXPECT_TRUE(exec->runUntilIdle(60));
        EXPECT_TRUE(outcome->done);
        try {
            if (outcome->error) std::rethrow_exception(outcome->error);
        } catch (const TranscriptionError& e) {
            EXPECT_EQ(e.kind(), expected) << e.what();
            return e.what();
        } catch (const std::exception& e) {
            return std::string("other error: ") + e.what();
        }
        return "no error";
    }

    test::TempFolder dir;
    const std::string service = "com.murmelode.Test." + Uuid::generate().string();
    std::shared_ptr<ManualExecutor> exec = std::make_shared<ManualExecutor>();
    std::shared_ptr<SecretServiceStore> store;
    std::shared_ptr<AppSettings> settings;
    std::shared_ptr<settings::TranscriptionPaneModel> model;
};

TEST_F(KeyringOutcomeTest, WithNoSecretServiceOnTheBusNothingClaimsTheKeyWasSaved) {
    PrivateKeyringBus bus(false);
    ASSERT_TRUE(bus.busReady());
    ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", bus.address());
    makeSettings();
    settings->provider.set(P::elevenLabs);
    model->shown();
    run();
    EXPECT_FALSE(model->savedKey());

    model->keyEdited("el-typed");
    model->save();
    run();
    EXPECT_FALSE(model->savedKey()) << status();
    EXPECT_EQ(status(), "Key not saved: no keyring (Secret Service) is running on this desktop.");
    EXPECT_EQ(model->apiKey(), "el-typed");

    EXPECT_EQ(transcriptionError(TranscriptionError::Kind::keyringUnreadable),
              "Murmelode couldn't read your ElevenLabs API key from the keyring: no keyring is running on this "
              "desktop.");
}

TEST_F(KeyringOutcomeTest, ALockedKeyringWhosePromptCannotBeAnsweredIsToldApartFromNoKey) {
    PrivateKeyringBus bus(true);
    ASSERT_TRUE(bus.busReady());
    ASSERT_TRUE(bus.keyringReady()) << "gnome-keyring did not start";
    ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", bus.address());
    makeSettings();
    settings->provider.set(P::deepgram);
    model->shown();
    run();

    // Unlocked, a key is stored and shown as saved.
    model->keyEdited("dg-first");
    model->save();
    run();
    EXPECT_TRUE(model->savedKey());
    EXPECT_EQ(status(), "Key saved in your Mac's Keychain");
    EXPECT_EQ(settings->keychain().get(AppSettings::apiKeyAccount(P::deepgram), service), "dg-first");

    // Locked, with no prompt that could unlock it.
    ASSERT_TRUE(bus.lock());
    const auto begun = std::chrono::steady_clock::now();
    model->keyEdited("dg-second");
    model->save();
    run();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(30)) << "waited on a prompt";
    EXPECT_EQ(status(), "Key not saved: the keyring is locked and was not unlocked.");
    EXPECT_EQ(model->apiKey(), "dg-second") << "the typed key stays in the field";

    // Coming back to the pane: the key is there but cannot be read.
    model->shown();
    run();
    EXPECT_FALSE(model->savedKey());
    EXPECT_EQ(status(), "Couldn't read the saved key: the keyring is locked and was not unlocked.");
    auto lookup = settings->keychain().lookup(AppSettings::apiKeyAccount(P::deepgram), service);
    EXPECT_EQ(lookup.outcome, SecretOutcome::locked());

    EXPECT_EQ(transcriptionError(TranscriptionError::Kind::keyringUnreadable),
              "Murmelode couldn't read your Deepgram API key from the keyring: the keyring is locked. Unlock it and "
              "try again.");
    // A provider with no item at all still lacks a key, locked or not.
    settings->provider.set(P::openAI);
    EXPECT_EQ(transcriptionError(TranscriptionError::Kind::missingAPIKey),
              "Add your OpenAI API key in Settings › Transcription.");
}

}  // namespace
}  // namespace murmelode
