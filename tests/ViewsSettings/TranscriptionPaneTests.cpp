/*
 * Checks the texts and choices of the transcription settings pane as plain functions, then the
 * pane's model over an in-memory defaults store and a keyring whose answers can be held back. A
 * model test changes the provider or calls shown(), keyEdited() or save(), which queue keyring
 * work on a manual executor, and run() lets that work finish. Expectations placed before run()
 * therefore describe the pane while it waits, and those after it the settled state. Moving one
 * across run() changes what it proves.
 */
#include "Views/Settings/TranscriptionDecisions.h"
#include "Views/Settings/TranscriptionPaneModel.h"

#include "Async/ManualExecutor.h"
#include "support/MemoryDefaultsStore.h"
#include "support/MemorySecretStore.h"
#include "support/SlowKeyring.h"

#include <gmock/gmock.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace murmelode;
using namespace murmelode::settings;
using murmelode::test::SlowKeyring;
using P = TranscriptionProvider;
using L = TranscriptionLanguage;
using ::testing::Contains;
using ::testing::Not;

namespace {

// The `account` column stands for several decisions at once: a provider with an account shows the
// account section, has a key page and can detect speakers, while one without shows the speaker
// note instead. The rows are written by hand, so a new provider is not covered until it gets its
// own.
TEST(TranscriptionDecisions, ProviderTexts) {
    struct Case {
        P provider;
        const char* title;
        const char* placeholder;
        const char* hint;
        bool account;
    };
    const Case cases[] = {
        {P::apple, "Apple On-Device (free, private)", "Default", "", false},
        {P::elevenLabs, "ElevenLabs Scribe", "scribe_v1", "e.g. scribe_v1, scribe_v2", true},
        {P::assemblyAI, "AssemblyAI", "Default", "Leave empty for AssemblyAI's default model", true},
        {P::openAI, "OpenAI", "gpt-4o-transcribe-diarize", "gpt-4o-transcribe-diarize (speakers) or whisper-1", true},
        {P::deepgram, "Deepgram", "nova-3", "e.g. nova-3, nova-2, whisper-large", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(providerTitle(c.provider), c.title);
        EXPECT_EQ(modelPlaceholder(c.provider), c.placeholder);
        EXPECT_EQ(modelHint(c.provider), c.hint);
        EXPECT_EQ(accountSectionShown(c.provider), c.account);
        EXPECT_EQ(apiKeyPage(c.provider).has_value(), c.account);
        // The detail text only has to exist; its wording is free to change.
        EXPECT_FALSE(providerDetail(c.provider).empty());
        EXPECT_EQ(detectSpeakersEnabled(c.provider), c.account);
        EXPECT_EQ(speakerNoteShown(c.provider), !c.account);
    }
    EXPECT_EQ(accountHeader(P::deepgram), "Deepgram account");
    EXPECT_EQ(apiKeyPlaceholder(P::elevenLabs), "Paste your ElevenLabs API key");
    EXPECT_EQ(accountFooter(P::openAI),
              "Cloud engines upload the meeting audio to OpenAI for transcription and bill your account per minute of "
              "audio.");
    EXPECT_EQ(keyStatus(true), (SymbolText{"checkmark.seal.fill", Tint::green, "Key saved in your Mac's Keychain"}));
    EXPECT_EQ(keyStatus(false), (SymbolText{"key", Tint::orange, "No key saved yet"}));
    EXPECT_FALSE(saveEnabled(""));
    // Only a truly empty field disables saving. Blank text must stay savable, because saving it is
    // how a stored key is deleted.
    EXPECT_TRUE(saveEnabled(" \n"));
    EXPECT_EQ(languageTitle(L::automatic), "Auto-detect");
}

TEST(TranscriptionDecisions, KeyPagesAreSettingsWithTheProvidersPagesAsDefaults) {
    test::MemoryDefaultsStore defaults;
    // Nothing is configured yet, so this is the built-in default.
    EXPECT_EQ(apiKeyPage(P::openAI, &defaults), "https://platform.openai.com/api-keys");
    struct Case {
        const char* configured;
        bool used;
    };
    // A configured page is used only if it is https, names a host and contains no space. The fifth
    // case has the right scheme and a host but a space in its path, so Deepgram's default page
    // comes back. Each turn overwrites the same defaults key, so no case sees the one before.
    for (const auto& c : {Case{"https://example.test/keys", true}, Case{"http://example.test/keys", false},
                          Case{"javascript:alert(1)", false}, Case{"https://", false},
                          Case{"https://a.test/x y", false}, Case{"file:///etc/passwd", false}}) {
        SCOPED_TRACE(c.configured);
        defaults.set(apiKeyPageKey(P::deepgram), std::string(c.configured));
        EXPECT_EQ(apiKeyPage(P::deepgram, &defaults),
                  c.used ? std::string(c.configured) : std::string("https://console.deepgram.com/"));
    }
    // Even a page that passes the check is ignored for a provider without an account.
    defaults.set(apiKeyPageKey(P::apple), std::string("https://example.test/keys"));
    EXPECT_EQ(apiKeyPage(P::apple, &defaults), std::nullopt);
}

// Goes through every pair of provider and language, so a new value of either is covered at once
// and must give no warning unless the rule is changed. The locale is passed in, which keeps the
// expected text the same on every machine; the machine's own locale can only be checked for not
// being empty.
TEST(TranscriptionDecisions, TheOnDeviceWarningNamesTheLocale) {
    for (auto p : allCases<P>()) {
        for (auto l : allCases<L>()) {
            auto warning = languageWarning(p, l, "de_CH");
            EXPECT_EQ(warning.has_value(), p == P::apple && l == L::automatic);
        }
    }
    EXPECT_EQ(languageWarning(P::apple, L::automatic, "de_CH"),
              "Apple On-Device can't detect the language by itself – it will use your Mac's language (de_CH). Pick "
              "English or Hebrew to be sure.");
    EXPECT_FALSE(TranscriptionPaneModel::resolvedLocaleIdentifier().empty());
}

class TranscriptionPaneTest : public ::testing::Test {
protected:
    TranscriptionPaneTest() {
        settings = std::make_shared<AppSettings>(
            AppSettings::Collaborators{defaults, keyring, UserFolders{"/tmp/none", "/tmp/none/Documents"}, "svc"});
        model = TranscriptionPaneModel::create(settings, exec);
    }
    // A test may end early with an account still held. The work waiting on it is released and run
    // to its end here, while the model, settings and executor still exist.
    ~TranscriptionPaneTest() override {
        keyring->release();
        exec->runUntilIdle();
    }
    // Both helpers go straight to the keyring's items, past any hold, so a test can look at what
    // is stored while the model is still waiting. They use the service name "svc" given to the
    // settings above; with another name they would look at different entries.
    void putKey(P p, std::string key) { keyring->items.put("svc", AppSettings::apiKeyAccount(p), std::move(key)); }
    std::optional<std::string> storedKey(P p) {
        return keyring->items.find("svc", AppSettings::apiKeyAccount(p)).value;
    }
    // A failure here ends run() alone; the calling test carries on, which lets the tests below
    // still join their threads.
    void run() { ASSERT_TRUE(exec->runUntilIdle()); }

    std::shared_ptr<ManualExecutor> exec = std::make_shared<ManualExecutor>();
    std::shared_ptr<test::MemoryDefaultsStore> defaults = std::make_shared<test::MemoryDefaultsStore>();
    std::shared_ptr<SlowKeyring> keyring = std::make_shared<SlowKeyring>();
    std::shared_ptr<AppSettings> settings;
    std::shared_ptr<TranscriptionPaneModel> model;
};

// Follows one pane through a provider with a key and a model, one with neither, and back again, to
// show that nothing carries over from one to the next.
TEST_F(TranscriptionPaneTest, SwitchingProviderLoadsThatProvidersOwnKeyAndModel) {
    putKey(P::elevenLabs, "el-secret");
    settings->setModel("scribe_v2", P::elevenLabs);
    settings->provider.set(P::elevenLabs);
    // Taken after the ElevenLabs model is set, so any later difference, such as an empty entry for
    // OpenAI, would come from the loading itself.
    const auto modelsBefore = settings->models();

    // The count is compared again after shown() but before run(), which shows that shown() only
    // queues the read.
    const int readsBefore = keyring->reads;
    model->shown();
    EXPECT_TRUE(model->loadingKey());
    EXPECT_EQ(keyring->reads.load(), readsBefore) << "the keyring is read off the main thread";
    run();
    EXPECT_EQ(model->apiKey(), "el-secret");
    EXPECT_TRUE(model->savedKey());
    EXPECT_EQ(model->model(), "scribe_v2");
    EXPECT_FALSE(model->loadingKey());

    // OpenAI has neither: nothing of ElevenLabs shows, not even before its read is in.
    settings->provider.set(P::openAI);
    // Checked before run(): the switch itself must clear the old key and model, not the arrival of
    // the new answer.
    EXPECT_EQ(model->apiKey(), "");
    EXPECT_FALSE(model->savedKey());
    EXPECT_EQ(model->model(), "");
    run();
    EXPECT_EQ(model->apiKey(), "");
    EXPECT_FALSE(model->savedKey());
    EXPECT_EQ(storedKey(P::openAI), std::nullopt);
    EXPECT_EQ(settings->models(), modelsBefore) << "loading writes no model";

    // Typing a model stores it for the engine selected now, as typed.
    model->modelEdited(" whisper-1 ");
    // Stored at once, without save(), and with its spaces, unlike a key, which is trimmed when
    // saved.
    EXPECT_EQ(settings->models().at("openAI"), " whisper-1 ");
    EXPECT_EQ(settings->models().at("elevenLabs"), "scribe_v2");

    settings->provider.set(P::elevenLabs);
    run();
    EXPECT_EQ(model->apiKey(), "el-secret");
    EXPECT_TRUE(model->savedKey());
    EXPECT_EQ(model->model(), "scribe_v2");

    // Hidden: a provider change loads nothing.
    model->hidden();
    const int reads = keyring->reads;
    settings->provider.set(P::deepgram);
    run();
    EXPECT_EQ(keyring->reads.load(), reads);
}

// Two reads are under way, and the one for the provider no longer selected is held back. Its
// "el-secret" must be dropped, whenever it arrives.
TEST_F(TranscriptionPaneTest, ASlowAnswerForAnEarlierProviderIsIgnored) {
    putKey(P::elevenLabs, "el-secret");
    putKey(P::deepgram, "dg-secret");
    settings->provider.set(P::elevenLabs);
    keyring->hold(AppSettings::apiKeyAccount(P::elevenLabs));
    std::vector<std::string> shownKeys;
    // Records the field at every change, because a wrong key that showed briefly and was then
    // replaced would escape a check of the final value.
    auto watch = model->apiKey.observe([&] { shownKeys.push_back(model->apiKey()); });

    model->shown();
    // The keyring prompts; the user picks another engine meanwhile.
    settings->provider.set(P::deepgram);
    // run() keeps this thread busy until the work is done, so the release has to come from another
    // one. The short sleep lets run() start while the answer is still held.
    std::thread answer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        keyring->release();
    });
    run();
    answer.join();
    EXPECT_EQ(model->apiKey(), "dg-secret");
    EXPECT_TRUE(model->savedKey());
    EXPECT_THAT(shownKeys, Not(Contains("el-secret")));
}

TEST_F(TranscriptionPaneTest, SavingTrimsABlankKeyDeletesAndAnEmptyFieldSavesNothing) {
    putKey(P::assemblyAI, "old");
    settings->provider.set(P::assemblyAI);
    model->shown();
    run();
    ASSERT_EQ(model->apiKey(), "old");

    model->keyEdited("  new-key \n");
    model->save();
    // This was already true from loading "old"; it shows that saving does not drop the status, not
    // that the new key is stored.
    EXPECT_TRUE(model->savedKey());
    run();
    EXPECT_EQ(storedKey(P::assemblyAI), "new-key");
    EXPECT_EQ(model->apiKey(), "  new-key \n") << "the field keeps what was typed";

    // Trimming leaves nothing of this text, and saving nothing means deleting the entry.
    model->keyEdited(" \n\t ");
    model->save();
    EXPECT_TRUE(model->savedKey()) << "until the keyring has answered, the status stays";
    run();
    EXPECT_FALSE(model->savedKey());
    EXPECT_EQ(storedKey(P::assemblyAI), std::nullopt);

    putKey(P::assemblyAI, "kept");
    // Counted after putKey(), so that only calls made by the save could change the number. An
    // unchanged count shows that an empty field does not even ask the keyring.
    const int calls = keyring->items.calls();
    model->keyEdited("");
    model->save();
    run();
    EXPECT_EQ(keyring->items.calls(), calls);
    EXPECT_EQ(storedKey(P::assemblyAI), "kept");

    // Shown again: the stored key replaces what was typed.
    model->keyEdited("typed, not saved");
    model->shown();
    run();
    EXPECT_EQ(model->apiKey(), "kept");
    EXPECT_TRUE(model->savedKey());
}

// Each refusal is tried on a save and then on a read, which differ only in how their message
// opens. Every turn starts from a stored "dg-old" shown as saved, so the end of the loop has to
// bring that state back for the next case.
TEST_F(TranscriptionPaneTest, ASaveShowsKeySavedOnlyOnceStoredAndOtherwiseSaysWhy) {
    struct Case {
        SecretOutcome answer;
        std::string saveText, readText;
    };
    const std::vector<Case> cases{
        {SecretOutcome::unavailable(), "Key not saved: no keyring (Secret Service) is running on this desktop.",
         "Couldn't read the saved key: no keyring (Secret Service) is running on this desktop."},
        {SecretOutcome::locked(), "Key not saved: the keyring is locked and was not unlocked.",
         "Couldn't read the saved key: the keyring is locked and was not unlocked."},
        {SecretOutcome::failed("Cannot create an item in a locked collection"),
         "Key not saved: the keyring answered “Cannot create an item in a locked collection”.",
         "Couldn't read the saved key: the keyring answered “Cannot create an item in a locked collection”."},
    };
    putKey(P::deepgram, "dg-old");
    settings->provider.set(P::deepgram);
    model->shown();
    run();
    ASSERT_TRUE(model->savedKey());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.saveText);
        keyring->items.answerWith(c.answer);
        // Held before save(), so the check below surely sees the pane with its answer outstanding.
        keyring->hold(AppSettings::apiKeyAccount(P::deepgram));
        model->keyEdited(" dg-new ");
        model->save();
        // While the keyring has not answered, the status keeps its earlier text.
        EXPECT_EQ(keyStatus(model->savedKey(), model->keyProblem()).text, "Key saved in your Mac's Keychain");
        keyring->release();
        run();
        EXPECT_EQ(model->keyProblem(), c.saveText);
        EXPECT_EQ(keyStatus(model->savedKey(), model->keyProblem()).text, c.saveText);
        EXPECT_EQ(keyStatus(model->savedKey(), model->keyProblem()).symbol, "exclamationmark.triangle.fill");
        EXPECT_EQ(model->apiKey(), " dg-new ") << "the typed key stays in the field";
        // The refusal would also meet the test's own lookup in the next line, so it is lifted
        // first.
        keyring->items.answerWith(SecretOutcome::done());
        EXPECT_EQ(storedKey(P::deepgram), "dg-old") << "nothing was stored";

        // Coming back: a keyring that cannot be read is not "No key saved yet".
        keyring->items.answerWith(c.answer);
        model->shown();
        run();
        EXPECT_EQ(model->keyProblem(), c.readText);
        // A successful read clears the problem and restores the saved status that the next turn
        // expects.
        keyring->items.answerWith(SecretOutcome::done());
        model->shown();
        run();
        EXPECT_EQ(model->keyProblem(), "");
        EXPECT_TRUE(model->savedKey());
    }

    // Once the keyring takes it, and only then, the key is saved.
    keyring->hold(AppSettings::apiKeyAccount(P::deepgram));
    model->keyEdited("dg-new");
    model->save();
    // The save is queued but held, and storedKey() looks past the hold, so the old key must still
    // be there.
    EXPECT_EQ(storedKey(P::deepgram), "dg-old");
    keyring->release();
    run();
    EXPECT_EQ(storedKey(P::deepgram), "dg-new");
    EXPECT_TRUE(model->savedKey());
    EXPECT_EQ(keyStatus(model->savedKey(), model->keyProblem()).text, "Key saved in your Mac's Keychain");
}

// No OpenAI key is stored when the read is queued. Were its answer applied after the typing and
// the save, the field would turn empty and the status would fall back to no key; the later save
// has to win.
TEST_F(TranscriptionPaneTest, AReadThatCameBeforeASaveDoesNotUndoIt) {
    settings->provider.set(P::openAI);
    keyring->hold(AppSettings::apiKeyAccount(P::openAI));
    model->shown();
    model->keyEdited("sk-typed");
    model->save();
    std::thread answer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        keyring->release();
    });
    run();
    answer.join();
    EXPECT_EQ(model->apiKey(), "sk-typed");
    EXPECT_TRUE(model->savedKey());
    EXPECT_EQ(storedKey(P::openAI), "sk-typed");
}

}  // namespace
