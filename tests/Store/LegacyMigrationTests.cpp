/*
 * Checks the one-time migrations that bring settings, API keys and the recordings folder over from
 * earlier app names. Each step leaves a marker in the user values, and a later launch that finds
 * it skips the step. Some tests call a single step directly; others go through launch(), which
 * also proves the order: the former domain, then the earlier name, then the folder move, all
 * before defaults are registered. The defaults and secrets live in memory, while the folders are
 * real ones in a temporary directory.
 */
#include "Core/AppSettings.h"
#include "Core/LegacyMigration.h"
#include "Core/Log.h"
#include "Store/TempFolder.h"
#include "support/MemoryDefaultsStore.h"
#include "support/MemorySecretStore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace murmelode {
namespace {

using json = nlohmann::json;
using test::MemoryDefaultsStore;
using test::MemorySecretStore;
using test::TempFolder;
using test::writeFile;
namespace fs = std::filesystem;

constexpr const char* kOwn = "com.murmelode.Test";
// Held as std::string so that the expected marker keys can be put together with "migrated:" in
// front.
const std::string kFormer(LegacyMigration::formerBundleId);
const std::string kEarlier(LegacyMigration::earlierNameBundleId);

class MigrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The parent must exist, because the tests place the old folder in it and expect the move
        // to end there.
        fs::create_directories(documents());
        Log::setSink([this](const std::string& line) { logLines.push_back(line); });
    }
    void TearDown() override { Log::setSink(nullptr); }

    fs::path documents() const { return dir / "Documents"; }
    fs::path oldFolder() const { return documents() / "Brenticolle"; }
    fs::path newFolder() const { return documents() / "Murmelode"; }

    // Constructing the settings runs all migrations. The stores are shared between calls, so a
    // second launch sees the markers and values that the first one left.
    std::shared_ptr<AppSettings> launch() {
        return std::make_shared<AppSettings>(
            AppSettings::Collaborators{store, secrets, UserFolders{dir / "home", documents()}, kOwn});
    }
    // Runs the copy for one domain alone, with no folder move and no registered defaults.
    void migrate(const std::string& domain) { LegacyMigration::migrate(domain, *store, keychain); }

    TempFolder dir;
    std::shared_ptr<MemoryDefaultsStore> store = std::make_shared<MemoryDefaultsStore>();
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    Keychain keychain{secrets, kOwn};
    std::vector<std::string> logLines;
};

// The own "deepgram" wins over the copied "openAI", while keys that the own store lacks arrive
// with their types intact. Keys beginning with "migrated" are left behind: copying
// "migratedFromBrenticolle" would make this app skip its own folder move.
TEST_F(MigrationTest, CopiesOnlyWhatTheOwnStoreLacks) {
    store->set("provider", "deepgram");
    store->setDomain(kFormer, {{"saveFolderPath", "/srv/old"},
                               {"provider", "openAI"},
                               {"videoFrameRate", 30},
                               {"models", {{"openAI", "whisper-1"}}},
                               {"migratedFromBrenticolle", true},
                               {"migrated:com.other", true},
                               {"migratedSomething", 1}});
    migrate(kFormer);
    EXPECT_EQ(store->userValue("saveFolderPath"), json("/srv/old"));
    EXPECT_EQ(store->userValue("provider"), json("deepgram"));
    EXPECT_TRUE(store->userValue("videoFrameRate")->is_number_integer());
    EXPECT_EQ(store->userValue("models"), json({{"openAI", "whisper-1"}}));
    EXPECT_FALSE(store->hasUserValue("migratedFromBrenticolle"));
    EXPECT_FALSE(store->hasUserValue("migrated:com.other"));
    EXPECT_FALSE(store->hasUserValue("migratedSomething"));
    EXPECT_EQ(store->userValue("migrated:" + kFormer), json(true));
}

// Keys are copied, not moved, and never replace one that the own service already has. The
// "apikey.apple" item stays behind although the own service has none, and the absent assemblyAI
// key is not made up.
TEST_F(MigrationTest, ApiKeysComeOverOnlyWhereTheOwnServiceHasNone) {
    secrets->put(kFormer, "apikey.openAI", "earlier-openai");
    secrets->put(kOwn, "apikey.openAI", "own-openai");
    secrets->put(kFormer, "apikey.deepgram", "earlier-deepgram");
    secrets->put(kFormer, "apikey.apple", "not-a-cloud-provider");
    secrets->put(kEarlier, "apikey.elevenLabs", "from-brenticolle");
    migrate(kFormer);
    migrate(kEarlier);
    EXPECT_EQ(keychain.get("apikey.openAI", kOwn), "own-openai");
    EXPECT_EQ(keychain.get("apikey.deepgram", kOwn), "earlier-deepgram");
    EXPECT_EQ(keychain.get("apikey.elevenLabs", kOwn), "from-brenticolle");
    EXPECT_EQ(keychain.get("apikey.apple", kOwn), std::nullopt);
    EXPECT_EQ(keychain.get("apikey.assemblyAI", kOwn), std::nullopt);
    // The earlier items stay.
    EXPECT_EQ(keychain.get("apikey.deepgram", kFormer), "earlier-deepgram");
    EXPECT_EQ(keychain.get("apikey.elevenLabs", kEarlier), "from-brenticolle");
    // A copied item carries the label that set() writes, not the one it had under the earlier
    // service.
    for (const auto& item : secrets->items())
        if (item.service == kOwn && item.account == "apikey.deepgram")
            EXPECT_EQ(item.label, "Murmelode \u2013 apikey.deepgram");
}

// An unreachable secret store does not stop the migration either: the marker is set all the same,
// and it is the only value written.
TEST_F(MigrationTest, TheMarkerIsSetAlsoWhenThereWasNothing) {
    secrets->setUnreachable(true);
    migrate(kFormer);
    EXPECT_EQ(json(store->userValues()), json({{"migrated:" + kFormer, true}}));
}

TEST_F(MigrationTest, MigrationRunsBeforeDefaultsAreRegistered) {
    // The registered default (true) must not count as a value of the own store.
    store->setDomain(kEarlier, {{"autoTranscribe", false}, {"videoFrameRate", 24}});
    // The registered rate is 15, so reading 24 shows that the copy went ahead.
    auto settings = launch();
    EXPECT_FALSE(settings->autoTranscribe());
    EXPECT_EQ(settings->videoFrameRate(), 24);
}

// The former domain is copied first, and the earlier name only fills what is still missing. So
// "Former" stays, while "B" arrives because nothing had set the subfolder.
TEST_F(MigrationTest, TheFormerDomainWinsOverTheEarlierName) {
    store->setDomain(kFormer, {{"myName", "Former"}});
    store->setDomain(kEarlier, {{"myName", "Earlier"}, {"driveSubfolder", "B"}});
    auto settings = launch();
    EXPECT_EQ(settings->myName(), "Former");
    EXPECT_EQ(settings->driveSubfolder(), "B");
}

TEST_F(MigrationTest, ASecondLaunchReadsAndMovesNothing) {
    // This first launch finds nothing to bring over but sets the markers, which is why everything
    // added below is ignored.
    launch();
    store->setDomain(kFormer, {{"myName", "Late"}});
    secrets->put(kFormer, "apikey.openAI", "late");
    fs::create_directories(oldFolder());
    int callsBefore = secrets->calls();
    auto settings = launch();
    EXPECT_EQ(settings->myName(), "Me");
    // An unchanged call count shows that the second launch does not even query the secret store.
    EXPECT_EQ(secrets->calls(), callsBefore);
    EXPECT_TRUE(fs::exists(oldFolder()));
    EXPECT_FALSE(fs::exists(newFolder()));
}

// The folder moves with its contents, and the setting follows because it named exactly the old
// path.
TEST_F(MigrationTest, TheOldFolderMovesAndTheSettingFollows) {
    writeFile(oldFolder() / "2025-03-04 09-05 Zoom Meeting" / "recording.json", "{}");
    store->set("saveFolderPath", oldFolder().string());
    auto settings = launch();
    EXPECT_FALSE(fs::exists(oldFolder()));
    EXPECT_TRUE(fs::exists(newFolder() / "2025-03-04 09-05 Zoom Meeting" / "recording.json"));
    EXPECT_EQ(settings->saveFolderPath(), newFolder().string());
    EXPECT_EQ(store->userValue("migratedFromBrenticolle"), json(true));
    EXPECT_TRUE(logLines.empty());
}

// Folders are never merged. With both present the setting still switches to the new one, and the
// old one keeps its contents.
TEST_F(MigrationTest, BothFoldersPresentRepointsAndMovesNothing) {
    fs::create_directories(oldFolder() / "a");
    fs::create_directories(newFolder() / "b");
    store->set("saveFolderPath", oldFolder().string());
    LegacyMigration::moveBrenticolleFolder(*store, documents());
    EXPECT_EQ(store->string("saveFolderPath"), newFolder().string());
    EXPECT_TRUE(fs::exists(oldFolder() / "a"));
    EXPECT_FALSE(fs::exists(newFolder() / "a"));
}

TEST_F(MigrationTest, ADanglingLinkAtTheNewNameIsNotReplaced) {
    fs::create_directories(oldFolder());
    // fs::exists() follows links and reports false for one without a target. The new name
    // therefore has to be checked as a link too, or it would look free.
    fs::create_symlink(dir / "nowhere", newFolder());
    LegacyMigration::moveBrenticolleFolder(*store, documents());
    EXPECT_TRUE(fs::exists(oldFolder()));
    EXPECT_TRUE(fs::is_symlink(newFolder()));
}

// The injected mover takes the place of the real move, so the failure does not depend on file
// permissions. After it the setting names the old folder, even though a custom path was stored
// before.
TEST_F(MigrationTest, AFailedMoveIsLoggedAndLeavesTheLibraryOnTheOldFolder) {
    fs::create_directories(oldFolder());
    store->set("saveFolderPath", "/srv/custom");
    int attempts = 0;
    LegacyMigration::moveBrenticolleFolder(*store, documents(), [&](const fs::path& from, const fs::path& to) {
        ++attempts;
        EXPECT_EQ(from, oldFolder());
        EXPECT_EQ(to, newFolder());
        return std::make_error_code(std::errc::permission_denied);
    });
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(store->string("saveFolderPath"), oldFolder().string());
    // The marker is set in spite of the failure, so the move gets a single attempt.
    EXPECT_EQ(store->userValue("migratedFromBrenticolle"), json(true));
    ASSERT_EQ(logLines.size(), 1u);
    EXPECT_THAT(logLines[0], ::testing::StartsWith("Murmelode: couldn't move " + oldFolder().string() + ": "));
    // The first letter is left out because its case depends on the standard library's message.
    EXPECT_THAT(logLines[0], ::testing::HasSubstr("ermission denied"));
    // Not tried again.
    LegacyMigration::moveBrenticolleFolder(*store, documents(), [&](const fs::path&, const fs::path&) {
        ++attempts;
        return std::error_code();
    });
    // The second mover would have reported success, so an unchanged count proves that it was never
    // called.
    EXPECT_EQ(attempts, 1);
}

// The stored path is compared as text with the full old path, and "~" is not expanded. The folder
// moves, but the setting stays as it was.
TEST_F(MigrationTest, ATildePathIsNotMatched) {
    fs::create_directories(oldFolder());
    store->set("saveFolderPath", "~/Documents/Brenticolle");
    LegacyMigration::moveBrenticolleFolder(*store, documents());
    EXPECT_EQ(store->string("saveFolderPath"), "~/Documents/Brenticolle");
    EXPECT_TRUE(fs::exists(newFolder()));
    EXPECT_FALSE(fs::exists(oldFolder()));
}

// Works only if the domain is copied before the folder moves. The other way round, the old path
// would arrive after the repointing and stay in the setting.
TEST_F(MigrationTest, AnEarlierDomainsOldFolderSettingIsCopiedThenRepointed) {
    fs::create_directories(oldFolder());
    store->setDomain(kFormer, {{"saveFolderPath", oldFolder().string()}});
    auto settings = launch();
    EXPECT_EQ(settings->saveFolderPath(), newFolder().string());
    EXPECT_TRUE(fs::is_directory(newFolder()));
}

// A custom path is left alone when there is no old folder. The marker is still set, so an old
// folder that appears later is not moved.
TEST_F(MigrationTest, WithoutAnOldFolderNothingMovesAndTheSettingStays) {
    store->set("saveFolderPath", "/srv/custom");
    LegacyMigration::moveBrenticolleFolder(*store, documents());
    EXPECT_EQ(store->string("saveFolderPath"), "/srv/custom");
    EXPECT_FALSE(fs::exists(newFolder()));
    EXPECT_EQ(store->userValue("migratedFromBrenticolle"), json(true));
}

}  // namespace
}  // namespace murmelode
