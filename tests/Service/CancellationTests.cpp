// A transcription stopped by its own token or by the service's: it ends with
// CancelledError, no engine starts after the step under way, and its temporary
// folder is gone.

#include "Transcription/TranscriptionService.h"

#include "Async/ManualExecutor.h"
#include "Async/Spawn.h"
#include "Service/ServiceFakes.h"
#include "support/MemoryDefaultsStore.h"
#include "support/MemorySecretStore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace murmelode {
namespace {

namespace fs = std::filesystem;

// What a run leaves behind, shared by the test and the coroutine. `done` tells a run that ended,
// either way, from one still suspended; with `done` set, either `transcript` or `error` is filled.
struct Outcome {
    std::optional<Transcript> transcript;
    std::exception_ptr error;
    bool done = false;
};

// Wraps `transcribe` so that nothing is thrown into `spawn`: result or exception lands in
// `outcome`. The parameters are taken by value because a coroutine keeps copies of those in its
// frame, while references to the caller's temporaries would dangle after the first suspension.
Task<void> run(TranscriptionService transcription, Recording recording,
               std::function<void(const std::string&)> progress, CancellationToken token,
               std::shared_ptr<Outcome> outcome) {
    try {
        auto transcript = co_await transcription.transcribe(recording, progress, token);
        outcome->transcript = std::move(transcript);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    // Set last and on both paths, so whoever sees `done` also finds the result or the error in
    // place.
    outcome->done = true;
}

// Rethrows the stored exception to learn its type, since an `exception_ptr` can't be inspected
// directly. No error, or one of another type, gives false, so a run that finished or failed
// otherwise doesn't count as cancelled.
bool isCancelled(const Outcome& outcome) {
    try {
        if (outcome.error) std::rethrow_exception(outcome.error);
    } catch (const CancelledError&) {
        return true;
    } catch (...) {
    }
    return false;
}

TEST(TranscriptionCancelTest, EitherTokenStopsTheRunBeforeTheNextEngineAndLeavesNoFolder) {
    enum class Which { call, service };
    struct Case {
        const char* name;
        Which token;
        TranscriptionProvider provider;
        bool beforeStart;  // else when the first job's audio is being prepared
    };
    const Case cases[] = {
        {"its own token while preparing", Which::call, TranscriptionProvider::apple, false},
        {"the service's token while preparing", Which::service, TranscriptionProvider::apple, false},
        {"its own token before the key is read", Which::call, TranscriptionProvider::deepgram, true},
        {"the service's token, fired earlier", Which::service, TranscriptionProvider::deepgram, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // `mkdtemp` replaces the six X's in this string itself, so `base` may be read from it only
        // after the call.
        std::string tmpl = (fs::temp_directory_path() / "murmelode-cancel-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        const fs::path base = tmpl;
        auto executor = std::make_shared<ManualExecutor>();
        auto secrets = std::make_shared<test::MemorySecretStore>();
        AppSettings::Collaborators sc;
        sc.defaults = std::make_shared<test::MemoryDefaultsStore>();
        sc.secrets = secrets;
        sc.folders = UserFolders{base / "home", base / "Documents"};
        sc.ownService = "com.murmelode.Test";
        auto settings = std::make_shared<AppSettings>(sc);
        settings->provider.set(c.provider);
        settings->labelMyVoice.set(true);
        secrets->put("com.murmelode.Test", AppSettings::apiKeyAccount(TranscriptionProvider::deepgram), "dg-key");
        auto media = std::make_shared<test::FakeMedia>(executor);
        // Would deliver “hello” if it were ever started; the empty call list below shows that the
        // run ended before that.
        auto engine = std::make_shared<test::FakeEngine>(
            executor, std::vector<std::vector<TranscriptSegment>>{{test::segment(0, 1, "hello")}});

        TranscriptionService::Collaborators collaborators;
        collaborators.executor = executor;
        collaborators.media = media;
        // Puts the run's temporary folders under `base`, where the count at the end looks for
        // them.
        collaborators.temporaryDirectory = base;
        // The same fake answers for every provider, so its call list covers whichever engine the
        // service asks for.
        collaborators.engineFor = [engine](TranscriptionProvider) {
            return std::static_pointer_cast<const SpeechEngine>(engine);
        };
        // A copy taken before the service is built; cancelling it has to reach the service, so
        // copies must share one state.
        CancellationToken serviceToken = collaborators.cancellation;
        CancellationToken callToken;
        const CancellationToken& fired = c.token == Which::call ? callToken : serviceToken;
        if (c.beforeStart) fired.cancel();

        Recording r;
        r.id = Uuid::generate();
        r.title = "Weekly";
        r.hasMicrophoneTrack = true;
        r.hasMeetingTrack = true;
        r.state = ProcessingState::ready;
        r.folder = base / "Library" / "Weekly";
        auto outcome = std::make_shared<Outcome>();
        TranscriptionService transcription(settings, collaborators);
        spawn(executor, run(
                            transcription, r,
                            [&fired](const std::string& text) {
                                // Fires from inside the progress call, with the run under way.
                                // `rfind` with position 0 matches only at the start of the text.
                                if (text.rfind("Preparing audio", 0) == 0) fired.cancel();
                            },
                            callToken, outcome));
        EXPECT_TRUE(executor->runUntilIdle(30));
        // An idle executor alone doesn't prove the end: a run that waits for something that never
        // comes would leave it idle too.
        ASSERT_TRUE(outcome->done);
        EXPECT_TRUE(isCancelled(*outcome));
        EXPECT_FALSE(outcome->transcript);
        EXPECT_TRUE(engine->calls().empty());
        // Cloud: stopped after the key, before any audio; on-device: after the first export.
        EXPECT_EQ(media->exports().size(), c.beforeStart ? 0u : 1u);
        // Expected in the service cases as well, where only the service's token was fired: the run
        // passes that cancellation on to the call's token.
        EXPECT_TRUE(callToken.isCancelled());
        // The service's token holds nothing of a finished run.
        EXPECT_EQ(serviceToken.registrationCount(), 0u);
        // Counts only names starting with “Murmelode-”, so other entries in `base`, such as a
        // settings folder, don't matter.
        std::size_t left = 0;
        for (const auto& entry : fs::directory_iterator(base))
            if (entry.path().filename().string().rfind("Murmelode-", 0) == 0) ++left;
        EXPECT_EQ(left, 0u);
        fs::remove_all(base);
    }
}

}  // namespace
}  // namespace murmelode
