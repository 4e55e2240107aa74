/*
 * Exercises AppSettings against a real JSON file in a temporary folder and an in-memory secret
 * store. A test may first write that file, then builds the settings, reads or sets values through
 * them, and finally checks the typed value, the observer calls or the JSON left on disk. Seeding
 * has to come before construction, because the store is opened there. Model lookup and the shared
 * instance are tested on in-memory defaults instead, the latter without the fixture since its
 * state belongs to the process.
 */
#include "Core/AppSettings.h"
#include "Core/LegacyMigration.h"
#include "Platform/Linux/JsonFileDefaultsStore.h"
#include "Store/TempFolder.h"
#include "support/MemoryDefaultsStore.h"
#include "support/MemorySecretStore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace murmelode {
namespace {

using json = nlohmann::json;
using test::MemorySecretStore;
using test::readFile;
using test::TempFolder;
using test::writeFile;

// GoogleTest builds a new fixture for each test, so folder, store and secrets start fresh there.
// Within one test they persist, which lets a second makeSettings() act as a relaunch over the same
// file.
class AppSettingsTest : public ::testing::Test {
protected:
    std::filesystem::path defaultsFolder() const { return dir / "config"; }
    std::filesystem::path defaultsFile() const { return defaultsFolder() / "com.murmelode.Test.json"; }
    std::filesystem::path documents() const { return dir / "Documents"; }

    std::shared_ptr<JsonFileDefaultsStore> openStore() {
        return std::make_shared<JsonFileDefaultsStore>(defaultsFolder(), "com.murmelode.Test");
    }
    // Opens a new store over the same folder and replaces the store member, so later checks
    // through store or onDisk() concern the most recently built settings. An earlier AppSettings
    // keeps the store it was given.
    std::shared_ptr<AppSettings> makeSettings() {
        store = openStore();
        AppSettings::Collaborators c;
        c.defaults = store;
        c.secrets = secrets;
        c.folders = UserFolders{dir / "home", documents()};
        c.ownService = "com.murmelode.Test";
        return std::make_shared<AppSettings>(c);
    }
    // Call makeSettings() first, as store is null until then. The flush comes before the read so
    // that pending writes are in the file. EXPECT is used because ASSERT macros cannot appear in a
    // function that returns a value; a missing or malformed file then makes the parse throw and
    // fails the test.
    json onDisk() const {
        EXPECT_TRUE(store->flush(10));
        return json::parse(readFile(defaultsFile()));
    }

    // Declared before store so that it is destroyed after it: the fixture lets go of its store
    // while the folder object still exists.
    TempFolder dir;
    std::shared_ptr<JsonFileDefaultsStore> store;
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
};

TEST_F(AppSettingsTest, FreshInstallationHasEveryDefaultAndOnlyTheMarkers) {
    auto s = makeSettings();
    EXPECT_EQ(s->saveFolderPath(), (documents() / "Murmelode").string());
    EXPECT_TRUE(std::filesystem::path(s->saveFolderPath()).is_absolute());
    EXPECT_EQ(s->zoomStartMode(), ZoomStartMode::ask);
    EXPECT_TRUE(s->autoStopWhenZoomEnds());
    EXPECT_TRUE(s->showTimerInMenuBar());
    EXPECT_EQ(s->captureFormat(), CaptureFormat::audio);
    EXPECT_EQ(s->audioQuality(), AudioQuality::high);
    EXPECT_EQ(s->microphoneID(), "");
    EXPECT_TRUE(s->includeMicrophone());
    EXPECT_TRUE(s->followZoomMute());
    EXPECT_EQ(s->videoFrameRate(), 15);
    EXPECT_EQ(s->videoDisplayID(), 0);
    EXPECT_TRUE(s->autoTranscribe());
    EXPECT_EQ(s->provider(), TranscriptionProvider::apple);
    EXPECT_EQ(s->language(), TranscriptionLanguage::automatic);
    EXPECT_TRUE(s->detectSpeakers());
    EXPECT_TRUE(s->labelMyVoice());
    EXPECT_EQ(s->myName(), "Me");
    EXPECT_TRUE(s->models().empty());
    EXPECT_FALSE(s->driveSyncEnabled());
    EXPECT_EQ(s->driveRootPath(), "");
    EXPECT_EQ(s->driveSubfolder(), "Murmelode");
    EXPECT_TRUE(s->driveIncludeMedia());
    EXPECT_TRUE(s->driveIncludeTranscript());

    // The markers are expected even though there was nothing to migrate. Comparing the whole
    // object, both in the user layer and on disk, makes the test fail if reading a default also
    // stores it.
    const json markers = {{LegacyMigration::marker(LegacyMigration::formerBundleId), true},
                          {LegacyMigration::marker(LegacyMigration::earlierNameBundleId), true},
                          {"migratedFromBrenticolle", true}};
    EXPECT_EQ(json(store->userValues()), markers);
    EXPECT_EQ(onDisk(), markers);
    // The registered ten are in the volatile layer only.
    EXPECT_EQ(store->registeredValue("videoFrameRate"), json(15));
    // Pins the number of registered defaults, so adding or removing one means updating this figure
    // as well.
    EXPECT_EQ(AppSettings::registeredDefaults().size(), 10u);
}

TEST_F(AppSettingsTest, StoredValuesLoadInTheirPersistedForms) {
    // The values all differ from the defaults checked in the fresh installation test, so a getter
    // that ignored the file would fail here.
    writeFile(defaultsFile(), R"({
      "saveFolderPath": "/srv/rec", "zoomStartMode": "automatic", "autoStopWhenZoomEnds": false,
      "showTimerInMenuBar": false, "captureFormat": "video", "audioQuality": "lossless",
      "microphoneID": "alsa_input.usb", "includeMicrophone": false, "followZoomMute": false,
      "videoFrameRate": 30, "videoDisplayID": 123456789012, "autoTranscribe": false, "provider": "deepgram",
      "language": "hebrew", "detectSpeakers": false, "labelMyVoice": false, "myName": "Dana",
      "models": {"openAI": "whisper-1"}, "driveSyncEnabled": true, "driveRootPath": "/gd",
      "driveSubfolder": "", "driveIncludeMedia": false, "driveIncludeTranscript": false})");
    auto s = makeSettings();
    EXPECT_EQ(s->saveFolderPath(), "/srv/rec");
    EXPECT_EQ(s->zoomStartMode(), ZoomStartMode::automatic);
    EXPECT_FALSE(s->autoStopWhenZoomEnds());
    EXPECT_FALSE(s->showTimerInMenuBar());
    EXPECT_EQ(s->captureFormat(), CaptureFormat::video);
    EXPECT_EQ(s->audioQuality(), AudioQuality::lossless);
    EXPECT_EQ(s->microphoneID(), "alsa_input.usb");
    EXPECT_FALSE(s->includeMicrophone());
    EXPECT_FALSE(s->followZoomMute());
    EXPECT_EQ(s->videoFrameRate(), 30);
    // 123456789012 does not fit in 32 bits (the unsigned limit is 4294967295), so this fails if
    // the ID is narrowed while loading.
    EXPECT_EQ(s->videoDisplayID(), 123456789012);
    EXPECT_FALSE(s->autoTranscribe());
    EXPECT_EQ(s->provider(), TranscriptionProvider::deepgram);
    EXPECT_EQ(s->language(), TranscriptionLanguage::hebrew);
    EXPECT_FALSE(s->detectSpeakers());
    EXPECT_FALSE(s->labelMyVoice());
    EXPECT_EQ(s->myName(), "Dana");
    EXPECT_EQ(s->models(), (std::map<std::string, std::string>{{"openAI", "whisper-1"}}));
    EXPECT_TRUE(s->driveSyncEnabled());
    EXPECT_EQ(s->driveRootPath(), "/gd");
    // A stored empty string counts as a value: it must not fall back to "Murmelode", the default
    // for a missing key.
    EXPECT_EQ(s->driveSubfolder(), "");
    EXPECT_FALSE(s->driveIncludeMedia());
    EXPECT_FALSE(s->driveIncludeTranscript());
}

TEST_F(AppSettingsTest, UnusableStoredValuesFallBackButStayOnDisk) {
    // Covers an unknown name, different letter case, wrong JSON types, an empty string and null.
    // In models a single non-string entry is enough to discard the whole dictionary, including the
    // valid openAI entry.
    writeFile(defaultsFile(), R"({"provider": "whisper", "zoomStartMode": "Ask", "captureFormat": 1,
      "audioQuality": "", "language": "en", "saveFolderPath": 42, "myName": null,
      "models": {"openAI": "whisper-1", "deepgram": 3}})");
    auto s = makeSettings();
    EXPECT_EQ(s->provider(), TranscriptionProvider::apple);
    EXPECT_EQ(s->zoomStartMode(), ZoomStartMode::ask);
    EXPECT_EQ(s->captureFormat(), CaptureFormat::audio);
    EXPECT_EQ(s->audioQuality(), AudioQuality::high);
    EXPECT_EQ(s->language(), TranscriptionLanguage::automatic);
    EXPECT_EQ(s->saveFolderPath(), (documents() / "Murmelode").string());
    EXPECT_EQ(s->myName(), "Me");
    EXPECT_TRUE(s->models().empty());

    // Loading must not repair the file: the rejected values are still there until something sets
    // that key.
    auto disk = onDisk();
    EXPECT_EQ(disk["provider"], "whisper");
    EXPECT_EQ(disk["captureFormat"], 1);
    EXPECT_EQ(disk["models"]["deepgram"], 3);

    s->provider.set(TranscriptionProvider::openAI);
    EXPECT_EQ(onDisk()["provider"], "openAI");
    // setModel builds on the dictionary in memory, which loaded empty. The write therefore
    // replaces the whole stored object, and the old openAI entry disappears along with the invalid
    // deepgram one.
    s->setModel("nova-3", TranscriptionProvider::deepgram);
    EXPECT_EQ(onDisk()["models"], json({{"deepgram", "nova-3"}}));
}

TEST_F(AppSettingsTest, ModelsThatAreNotADictionaryLoadEmpty) {
    // Each literal is JSON text spliced in as the value, giving for example {"models": 7}. The
    // first keeps its inner quotes so that it parses as a string.
    for (const char* models : {R"("openAI")", "[\"a\"]", "7"}) {
        writeFile(defaultsFile(), std::string(R"({"models": )") + models + "}");
        auto s = makeSettings();
        EXPECT_TRUE(s->models().empty()) << models;
    }
}

struct ModelCase {
    TranscriptionProvider provider;
    // nullopt means that no models dictionary is stored at all, whereas an empty string stores an
    // entry with no text. Both end in the provider's default.
    std::optional<std::string> entry;
    std::string expected;
};

TEST_F(AppSettingsTest, ModelTrimsSpacesAndTabsButNotLineBreaks) {
    using P = TranscriptionProvider;
    // Trimming also removes Unicode spaces such as U+00A0 and U+3000, but a leading line break
    // survives. Text that trims to nothing gives the provider's default, which is itself empty for
    // apple and assemblyAI; a stored " best " still works for assemblyAI.
    const std::vector<ModelCase> cases = {
        {P::openAI, "   ", "gpt-4o-transcribe-diarize"},
        {P::deepgram, " nova-2\t", "nova-2"},
        {P::deepgram, "\nnova-2", "\nnova-2"},
        {P::deepgram, "\u00a0nova-2\u3000", "nova-2"},
        {P::deepgram, "", "nova-3"},
        {P::elevenLabs, std::nullopt, "scribe_v1"},
        {P::openAI, std::nullopt, "gpt-4o-transcribe-diarize"},
        {P::deepgram, std::nullopt, "nova-3"},
        {P::apple, std::nullopt, ""},
        {P::assemblyAI, std::nullopt, ""},
        {P::assemblyAI, " best ", "best"},
        {P::apple, "  ", ""},
    };
    for (const auto& c : cases) {
        TempFolder local;
        auto defaults = std::make_shared<test::MemoryDefaultsStore>();
        // Stored before AppSettings is constructed, so the entry arrives by loading and not
        // through setModel. A new store per case keeps entries from leaking into the next one.
        if (c.entry) defaults->set("models", json::object({{std::string(rawValue(c.provider)), *c.entry}}));
        AppSettings s({defaults, secrets, UserFolders{local.path(), local.path()}, "svc"});
        EXPECT_EQ(s.model(c.provider), c.expected) << rawValue(c.provider) << " [" << c.entry.value_or("none") << "]";
    }
}

TEST_F(AppSettingsTest, SetModelKeepsTheTextExactlyAndAlwaysNotifies) {
    auto s = makeSettings();
    int heard = 0;
    auto connection = s->models.observe([&] { ++heard; });
    // The second call changes nothing yet still notifies, unlike a plain set. The spaces stay in
    // the stored text because trimming happens when model() reads it.
    s->setModel(" nova-2 ", TranscriptionProvider::deepgram);
    s->setModel(" nova-2 ", TranscriptionProvider::deepgram);
    EXPECT_EQ(heard, 2);
    EXPECT_EQ(s->models().at("deepgram"), " nova-2 ");
    // Clearing a model stores an empty entry and does not remove the key; model() then answers
    // with the default.
    s->setModel("", TranscriptionProvider::openAI);
    EXPECT_EQ(heard, 3);
    EXPECT_EQ(onDisk()["models"], json({{"deepgram", " nova-2 "}, {"openAI", ""}}));
    EXPECT_EQ(s->model(TranscriptionProvider::openAI), "gpt-4o-transcribe-diarize");
    // A plain set of the same dictionary is an ordinary set: written, not announced.
    s->models.set(s->models());
    EXPECT_EQ(heard, 3);
}

TEST_F(AppSettingsTest, EverySetWritesButOnlyAChangeNotifies) {
    auto s = makeSettings();
    int heard = 0;
    // Set from inside the callback by reading the setting back. It becomes true only if the new
    // value false is already visible when observers run.
    bool sawNewValue = false;
    auto connection = s->showTimerInMenuBar.observe([&] {
        ++heard;
        sawNewValue = !s->showTimerInMenuBar();
    });
    EXPECT_FALSE(store->hasUserValue("showTimerInMenuBar"));
    // Equal to the current default, so there is no change to announce, but the key moves from
    // having no user value to being stored explicitly.
    s->showTimerInMenuBar.set(true);
    EXPECT_EQ(heard, 0);
    EXPECT_EQ(onDisk()["showTimerInMenuBar"], true);
    s->showTimerInMenuBar.set(false);
    EXPECT_EQ(heard, 1);
    EXPECT_TRUE(sawNewValue);
    EXPECT_EQ(onDisk()["showTimerInMenuBar"], false);
}

TEST_F(AppSettingsTest, EachSettingIsPersistedUnderItsOwnName) {
    auto s = makeSettings();
    std::set<std::string> keys;
    // A generic lambda, because the settings have different value types. Setting the current value
    // is enough to store it, since a set writes even when nothing changes.
    auto touch = [&](auto& setting) {
        keys.insert(setting.key());
        setting.set(setting());
    };
    touch(s->saveFolderPath), touch(s->zoomStartMode), touch(s->autoStopWhenZoomEnds), touch(s->showTimerInMenuBar);
    touch(s->captureFormat), touch(s->audioQuality), touch(s->microphoneID), touch(s->includeMicrophone);
    touch(s->followZoomMute), touch(s->videoFrameRate), touch(s->videoDisplayID), touch(s->autoTranscribe);
    touch(s->provider), touch(s->language), touch(s->detectSpeakers), touch(s->labelMyVoice), touch(s->myName);
    touch(s->models), touch(s->driveSyncEnabled), touch(s->driveRootPath), touch(s->driveSubfolder);
    touch(s->driveIncludeMedia), touch(s->driveIncludeTranscript);
    // The keys are collected in a set, so two settings sharing a name would bring the count below
    // 23.
    EXPECT_EQ(keys.size(), 23u);

    auto disk = onDisk();
    EXPECT_EQ(disk.size(), 26u);  // the 23 and the three markers
    for (const auto& key : keys) EXPECT_TRUE(disk.contains(key)) << key;
    EXPECT_EQ(disk["language"], "auto");
    EXPECT_EQ(disk["zoomStartMode"], "ask");
    // Checked separately because the JSON library compares 15 and 15.0 as equal, so the next line
    // alone would accept a floating-point value.
    EXPECT_TRUE(disk["videoFrameRate"].is_number_integer());
    EXPECT_EQ(disk["videoFrameRate"], 15);
    EXPECT_EQ(disk["models"], json::object());
    EXPECT_EQ(disk["saveFolderPath"], (documents() / "Murmelode").string());

    // A second launch reads back what the first wrote.
    s.reset();
    auto again = makeSettings();
    EXPECT_EQ(again->videoFrameRate(), 15);
    EXPECT_TRUE(again->showTimerInMenuBar());
}

TEST_F(AppSettingsTest, ApiKeysAreTrimmedAndAnEmptyKeyDeletes) {
    auto s = makeSettings();
    int heard = 0;
    auto c1 = s->provider.observe([&] { ++heard; });
    auto c2 = s->models.observe([&] { ++heard; });

    // Unlike model names, keys are trimmed before they are stored, and line breaks are removed
    // too.
    s->setAPIKey("  sk-first \n", TranscriptionProvider::openAI);
    auto items = secrets->items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].service, "com.murmelode.Test");
    EXPECT_EQ(items[0].account, "apikey.openAI");
    EXPECT_EQ(items[0].value, "sk-first");
    EXPECT_EQ(items[0].label, "Murmelode \u2013 apikey.openAI");
    EXPECT_EQ(s->keychain().get("apikey.openAI", "com.murmelode.Test"), "sk-first");

    // Same service and account, so the existing item is replaced and the count stays at one.
    s->setAPIKey("sk-second", TranscriptionProvider::openAI);
    ASSERT_EQ(secrets->items().size(), 1u);
    EXPECT_EQ(secrets->items()[0].value, "sk-second");

    // Nothing but whitespace, including the line separator U+2028, trims to an empty key and so
    // deletes the item.
    s->setAPIKey(" \t\n\u2028 ", TranscriptionProvider::openAI);
    EXPECT_TRUE(secrets->items().empty());
    EXPECT_EQ(heard, 0);
    // No key ever reaches the defaults.
    EXPECT_EQ(onDisk().dump().find("sk-"), std::string::npos);
}

TEST(AppSettingsShared, NeedsItsCollaboratorsFirst) {
    // Must run before anything in the process calls configureShared(), so this check comes first
    // and no other test in the same binary may configure the shared instance earlier.
    EXPECT_THROW(AppSettings::shared(), std::logic_error);
    TempFolder dir;
    auto secrets = std::make_shared<MemorySecretStore>();
    // Placed straight into the secret store under the account name that setAPIKey uses. Reading it
    // through Keychain::shared() at the end shows that configureShared() also connects the shared
    // keychain to this store.
    secrets->put("com.murmelode.Test", "apikey.deepgram", "dg");
    AppSettings::configureShared({std::make_shared<test::MemoryDefaultsStore>(), secrets,
                                  UserFolders{dir.path(), dir / "Docs"}, "com.murmelode.Test"});
    auto first = AppSettings::shared();
    EXPECT_EQ(first, AppSettings::shared());
    EXPECT_EQ(first->saveFolderPath(), (dir / "Docs" / "Murmelode").string());
    EXPECT_EQ(Keychain::shared().get("apikey.deepgram", "com.murmelode.Test"), "dg");
}

}  // namespace
}  // namespace murmelode
