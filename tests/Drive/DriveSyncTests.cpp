/*
 * Checks the copying of a finished recording into a Google Drive folder, from finding that folder
 * to replacing files from an earlier copy. The tests work on real files below a temporary folder,
 * with HOME pointing into it, so that detection sees the entries a test creates. Settings decide
 * the root, the subfolder and the kinds of files; plan turns them into a destination and a file
 * list, and sync carries out the copy. The fixture runs sync on a manual executor until nothing is
 * left to do, then hands back the error it caught. Two tests look at the plan alone, and the last
 * one calls copyFiles from two threads.
 */
#include "Control/DriveSync.h"

#include "Async/ManualExecutor.h"
#include "Async/Spawn.h"
#include "Store/TempFolder.h"
#include "support/MemoryDefaultsStore.h"
#include "support/MemorySecretStore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace murmelode {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::ScopedEnv;
using test::TempFolder;
using test::writeFile;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Awaits the copy inside a coroutine and stores its exception, so that the plain function that
// spawned it can look at the result. The pointers must stay valid until done is set; the fixture's
// sync ensures this by running the executor before its locals go away.
Task<void> awaitCopy(Task<void> copy, std::exception_ptr* error, bool* done) {
    try {
        co_await std::move(copy);
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
}

// Lists names at one level, without going into subfolders. A set is used because directory order
// is unspecified. Throws if the folder doesn't exist.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

class DriveSyncTest : public ::testing::Test {
protected:
    // HOME has to point into the temporary folder because detectedRoots takes no argument through
    // which a test could pass one. Defaults and secrets are kept in memory objects made for each
    // test, so settings start from their defaults.
    DriveSyncTest() : home_("HOME", (dir / "home").string()) {
        fs::create_directories(dir / "home");
        AppSettings::Collaborators c;
        c.defaults = std::make_shared<test::MemoryDefaultsStore>();
        c.secrets = std::make_shared<test::MemorySecretStore>();
        c.folders = UserFolders{dir / "home", dir / "home" / "Documents"};
        c.ownService = "com.murmelode.Test";
        settings = std::make_shared<AppSettings>(c);
    }

    fs::path home() const { return dir / "home"; }
    fs::path cloudStorage() const { return home() / "Library" / "CloudStorage"; }

    // A library folder with every file a finished recording can hold.
    Recording makeRecording(bool withTranscript = true) {
        Recording r;
        r.id = Uuid::generate();
        r.title = "Weekly";
        r.folder = dir / "library" / "2024-05-01 10.00 Zoom Meeting";
        r.mediaFileName = "2024-05-01 10.00 Zoom Meeting.m4a";
        writeFile(r.folder / *r.mediaFileName, "media v1");
        writeFile(r.folder / "recording.json", "{}");
        writeFile(r.folder / "Source" / "meeting-audio.m4a", "track");
        // The transcript files are optional so that a test can cover a recording that hasn't been
        // transcribed.
        if (withTranscript) {
            writeFile(r.folder / "transcript.json", "{}");
            writeFile(r.folder / "Transcript.md", "md v1");
            writeFile(r.folder / "Transcript.txt", "txt v1");
        }
        return r;
    }

    // Runs one copy to its end on the test's executor; the error it threw, if any.
    std::exception_ptr sync(const Recording& recording) {
        // These locals are written from inside the coroutine, so the executor must finish before
        // this function returns.
        std::exception_ptr error;
        bool done = false;
        spawn(executor, awaitCopy(DriveSync::sync(recording, *settings, executor), &error, &done));
        EXPECT_TRUE(executor->runUntilIdle());
        // Tells a copy that finished without error from one that is still suspended; in both cases
        // error would be null.
        EXPECT_TRUE(done);
        return error;
    }

    // Rethrows the stored exception to get at its message, since an exception_ptr can't be
    // inspected directly. The failure is recorded without ending the test.
    void expectNoError(const std::exception_ptr& error) {
        if (!error) return;
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "copy failed: " << e.what();
        }
    }

    // Must stay declared before home_: members are constructed in declaration order, and the
    // initializer of home_ builds its path from dir.
    TempFolder dir;
    ScopedEnv home_;
    std::shared_ptr<AppSettings> settings;
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
};

TEST_F(DriveSyncTest, SyncErrorHasItsMessageAndComparesEqual) {
    auto error = DriveSync::SyncError::driveNotFound();
    EXPECT_STREQ(error.what(),
                 "Google Drive for Desktop wasn't found. Install it from google.com/drive/download and sign in, or "
                 "choose your Drive folder in Settings.");
    EXPECT_EQ(error, DriveSync::SyncError::driveNotFound());
    EXPECT_EQ(error.kind(), DriveSync::SyncError::Kind::driveNotFound);
    EXPECT_TRUE(DriveSync::downloadURL().starts_with("https://www.google.com/drive/download"));
}

TEST_F(DriveSyncTest, DetectedRootsPickTheFirstExistingDriveFolderOfEachEntry) {
    struct Case {
        const char* name;
        std::vector<std::string> subfolders;
        std::string expected;  // below the entry; "" for the entry itself
    };
    // The order of preference is English, Hebrew, Spanish, whatever order the folders were created
    // in. If an entry has none of these folders, the entry itself is the root, as with one that
    // holds only "Shared drives".
    const std::vector<Case> cases{
        {"Spanish only", {"Mi unidad"}, "Mi unidad"},
        {"Hebrew only", {"האחסון שלי"}, "האחסון שלי"},
        {"English wins over Spanish", {"Mi unidad", "My Drive"}, "My Drive"},
        {"Hebrew wins over Spanish", {"Mi unidad", "האחסון שלי"}, "האחסון שלי"},
        {"none of them", {"Shared drives"}, ""},
        {"empty entry", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case with a single entry, since folders left from the previous case would
        // change which one is picked.
        fs::remove_all(cloudStorage());
        const fs::path entry = cloudStorage() / "GoogleDrive-a@example.com";
        fs::create_directories(entry);
        for (const auto& sub : c.subfolders) fs::create_directories(entry / sub);
        EXPECT_THAT(DriveSync::detectedRoots(), ElementsAre(c.expected.empty() ? entry : entry / c.expected));
    }
}

TEST_F(DriveSyncTest, DetectedRootsFollowTheListingAndIgnoreOtherEntries) {
    EXPECT_TRUE(DriveSync::detectedRoots().empty()) << "no CloudStorage folder";

    // The two ordinary entries come first. The others differ by service name, by letter case or by
    // a leading dot, and the last one has the right prefix but is a plain file.
    fs::create_directories(cloudStorage() / "GoogleDrive-a" / "My Drive");
    fs::create_directories(cloudStorage() / "GoogleDrive-b" / "Mi unidad");
    fs::create_directories(cloudStorage() / "OneDrive-Personal" / "My Drive");
    fs::create_directories(cloudStorage() / "googledrive-lower" / "My Drive");
    fs::create_directories(cloudStorage() / ".GoogleDrive-hidden");
    writeFile(cloudStorage() / "GoogleDrive-file", "not a folder");

    // Directory order is unspecified, so the expected list is built by walking the same folder.
    // This also shows that the roots are returned in listing order, not sorted. The plain file
    // with the matching prefix is expected as itself.
    std::vector<fs::path> expected;
    for (const auto& entry : fs::directory_iterator(cloudStorage())) {
        const auto name = entry.path().filename().string();
        if (name == "GoogleDrive-a") expected.push_back(entry.path() / "My Drive");
        if (name == "GoogleDrive-b") expected.push_back(entry.path() / "Mi unidad");
        if (name == "GoogleDrive-file") expected.push_back(entry.path());
    }
    EXPECT_EQ(DriveSync::detectedRoots(), expected);
    EXPECT_EQ(DriveSync::resolvedRoot(*settings), expected.front());
}

TEST_F(DriveSyncTest, ResolvedRootTrimsTheSettingAndFallsBackToDetection) {
    EXPECT_EQ(DriveSync::resolvedRoot(*settings), std::nullopt);
    // U+3000 is a wide space used in East Asian text, so trimming has to go beyond ASCII.
    settings->driveRootPath.set(" \t\u3000");
    EXPECT_EQ(DriveSync::resolvedRoot(*settings), std::nullopt) << "a blank setting counts as empty";

    // Gives detection something to find while the setting is still blank. It stays in place below,
    // where a non-blank setting has to win over it.
    fs::create_directories(cloudStorage() / "GoogleDrive-a" / "Mi unidad");
    EXPECT_EQ(DriveSync::resolvedRoot(*settings), cloudStorage() / "GoogleDrive-a" / "Mi unidad");

    // Outer spaces and tabs go, inner spaces stay. A tilde isn't expanded and a trailing newline
    // is kept, so both end up in the path as typed.
    const std::vector<std::pair<std::string, std::string>> cases{
        {" /data/Drive\t", "/data/Drive"},
        {"\u00A0/data/My Drive \u2003", "/data/My Drive"},
        {"~/Drive", "~/Drive"},
        {"/data/Drive\n", "/data/Drive\n"},
    };
    for (const auto& [setting, expected] : cases) {
        settings->driveRootPath.set(setting);
        EXPECT_EQ(DriveSync::resolvedRoot(*settings), fs::path(expected)) << setting;
    }
}

TEST_F(DriveSyncTest, DestinationIsRootSubfolderAndRecordingFolderName) {
    settings->driveRootPath.set("/drive");
    auto r = makeRecording();
    // A blank subfolder puts recordings directly below the root, and an inner slash makes nested
    // folders. The leading slash matters because joining paths with an absolute right-hand side
    // would discard "/drive"; "/Murmelode" must still land below it.
    const std::vector<std::pair<std::string, fs::path>> cases{
        {"Murmelode", "/drive/Murmelode"},
        {" Murmelode\t", "/drive/Murmelode"},
        {"", "/drive"},
        {" \t ", "/drive"},
        {"Work/Meetings", "/drive/Work/Meetings"},
        {"/Murmelode", "/drive/Murmelode"},
    };
    for (const auto& [subfolder, base] : cases) {
        settings->driveSubfolder.set(subfolder);
        auto plan = DriveSync::plan(r, *settings);
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->destination, base / "2024-05-01 10.00 Zoom Meeting") << "subfolder '" << subfolder << "'";
    }
    // With a trailing slash the standard filename() of a path is empty, so the folder name has to
    // be found another way.
    r.folder = dir / "library" / "2024-05-01 10.00 Zoom Meeting/";
    settings->driveSubfolder.set("");
    EXPECT_EQ(DriveSync::plan(r, *settings)->destination, fs::path("/drive/2024-05-01 10.00 Zoom Meeting"));
}

TEST_F(DriveSyncTest, FileListFollowsTheSettingsAndTakesOnlyPlainMediaNames) {
    settings->driveRootPath.set("/drive");
    Recording r;
    // The plan names files without needing them on disk. Transcript files that don't exist are
    // skipped later, when the copy runs.
    r.folder = "/lib/Rec";
    struct Case {
        bool media, transcript;
        std::optional<std::string> mediaFileName;
        std::vector<fs::path> files;
    };
    // A media name is taken only if it is a single plain file name. Separators, an absolute path,
    // ".", "..", an empty name or an embedded zero byte drop the media from the list without an
    // error. "..Rec.m4a" is accepted because it merely begins with dots. The explicit length 3 is
    // needed, as the string would otherwise end at the zero byte.
    const std::vector<Case> cases{
        {true, true, "Rec.m4a", {"/lib/Rec/Rec.m4a", "/lib/Rec/Transcript.md", "/lib/Rec/Transcript.txt"}},
        {true, false, "Rec.mp4", {"/lib/Rec/Rec.mp4"}},
        {false, true, "Rec.m4a", {"/lib/Rec/Transcript.md", "/lib/Rec/Transcript.txt"}},
        {true, true, std::nullopt, {"/lib/Rec/Transcript.md", "/lib/Rec/Transcript.txt"}},
        {true, false, std::nullopt, {}},
        {false, false, "Rec.m4a", {}},
        {true, false, "../Other/Other.m4a", {}},
        {true, false, "Source/meeting-audio.m4a", {}},
        {true, false, "/etc/passwd", {}},
        {true, false, "..", {}},
        {true, false, ".", {}},
        {true, false, "", {}},
        {true, false, std::string("a\0b", 3), {}},
        {true, false, "..Rec.m4a", {"/lib/Rec/..Rec.m4a"}},
    };
    for (const auto& c : cases) {
        // All three inputs are set again for each case, so the shared recording and settings carry
        // nothing over.
        settings->driveIncludeMedia.set(c.media);
        settings->driveIncludeTranscript.set(c.transcript);
        r.mediaFileName = c.mediaFileName;
        auto plan = DriveSync::plan(r, *settings);
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->files, c.files) << c.media << c.transcript << " " << c.mediaFileName.value_or("(none)");
    }
}

TEST_F(DriveSyncTest, WithoutARootNothingIsTouched) {
    auto r = makeRecording();
    auto error = sync(r);
    ASSERT_TRUE(error);
    EXPECT_THROW(std::rethrow_exception(error), DriveSync::SyncError);
    // The failure comes before any folder is made, so the home folder is as empty as the
    // constructor left it.
    EXPECT_TRUE(namesIn(home()).empty());
}

TEST_F(DriveSyncTest, CopiesTheThreeFilesAndNothingElseIntoTheDetectedDrive) {
    // No root is set in the settings, so this test goes through detection, with the Spanish folder
    // name.
    const fs::path myDrive = cloudStorage() / "GoogleDrive-a" / "Mi unidad";
    fs::create_directories(myDrive);
    settings->driveSubfolder.set(" Murmelode ");
    auto r = makeRecording();
    expectNoError(sync(r));
    const fs::path destination = myDrive / "Murmelode" / "2024-05-01 10.00 Zoom Meeting";
    // The source also holds recording.json and a separate audio track under Source, and neither
    // may show up here.
    EXPECT_THAT(namesIn(destination),
                UnorderedElementsAre("2024-05-01 10.00 Zoom Meeting.m4a", "Transcript.md", "Transcript.txt"));
    EXPECT_EQ(readFile(destination / "Transcript.md"), "md v1");

    // The second copy replaces each file and leaves one of each, plus what was there.
    writeFile(r.folder / *r.mediaFileName, "media v2");
    writeFile(r.folder / "Transcript.md", "md v2");
    writeFile(r.folder / "Transcript.txt", "txt v2");
    // A file in the destination that the recording doesn't know about, such as one from before a
    // rename, must survive the next copy.
    writeFile(destination / "Older name.m4a", "kept");
    expectNoError(sync(r));
    EXPECT_THAT(namesIn(destination), UnorderedElementsAre("2024-05-01 10.00 Zoom Meeting.m4a", "Transcript.md",
                                                           "Transcript.txt", "Older name.m4a"));
    EXPECT_EQ(readFile(destination / "2024-05-01 10.00 Zoom Meeting.m4a"), "media v2");
    EXPECT_EQ(readFile(destination / "Transcript.md"), "md v2");
    EXPECT_EQ(readFile(destination / "Transcript.txt"), "txt v2");
    EXPECT_EQ(readFile(destination / "Older name.m4a"), "kept");
}

TEST_F(DriveSyncTest, RecordingWithoutTranscriptCopiesOnlyItsMedia) {
    // Pins the default subfolder, which the tests below rely on when they spell out "Murmelode" in
    // their paths.
    EXPECT_EQ(settings->driveSubfolder(), "Murmelode");
    // None of these folders exist, so the copy has to create the whole chain.
    settings->driveRootPath.set((dir / "not" / "there" / "yet").string());
    // The settings still ask for a transcript here; its missing files are skipped and are not an
    // error.
    auto r = makeRecording(false);
    expectNoError(sync(r));
    EXPECT_THAT(namesIn(dir / "not" / "there" / "yet" / "Murmelode" / "2024-05-01 10.00 Zoom Meeting"),
                ElementsAre("2024-05-01 10.00 Zoom Meeting.m4a"));
}

TEST_F(DriveSyncTest, NothingToCopyStillMakesTheFolder) {
    settings->driveRootPath.set((dir / "drive").string());
    settings->driveIncludeTranscript.set(false);
    auto r = makeRecording();
    // With transcripts switched off and no media name the file list is empty, yet the destination
    // folder is still expected.
    r.mediaFileName.reset();
    expectNoError(sync(r));
    EXPECT_TRUE(fs::is_directory(dir / "drive" / "Murmelode" / "2024-05-01 10.00 Zoom Meeting"));
    EXPECT_TRUE(namesIn(dir / "drive" / "Murmelode" / "2024-05-01 10.00 Zoom Meeting").empty());
}

TEST_F(DriveSyncTest, AFailingCopyKeepsTheEarlierCopy) {
    settings->driveRootPath.set((dir / "drive").string());
    auto r = makeRecording();
    expectNoError(sync(r));
    const fs::path destination = dir / "drive" / "Murmelode" / "2024-05-01 10.00 Zoom Meeting";

    // The transcript can no longer be read as a file: its copy fails.
    writeFile(r.folder / *r.mediaFileName, "media v2");
    // A folder with the file's name makes the copy fail. Just removing the file would not do,
    // since a missing transcript is skipped. The copy goes media, Transcript.md, Transcript.txt,
    // so the failure falls in the middle and both sides of it can be checked.
    fs::remove(r.folder / "Transcript.md");
    fs::create_directories(r.folder / "Transcript.md" / "inside");
    writeFile(r.folder / "Transcript.txt", "txt v2");
    auto error = sync(r);
    ASSERT_TRUE(error);
    // The file system error reaches the caller with its own type and isn't turned into a
    // SyncError.
    EXPECT_THROW(std::rethrow_exception(error), fs::filesystem_error);

    EXPECT_EQ(readFile(destination / "2024-05-01 10.00 Zoom Meeting.m4a"), "media v2") << "copied before the failure";
    EXPECT_EQ(readFile(destination / "Transcript.md"), "md v1") << "the earlier copy stays";
    EXPECT_EQ(readFile(destination / "Transcript.txt"), "txt v1") << "files after the failure are not copied";
    EXPECT_THAT(namesIn(destination),
                UnorderedElementsAre("2024-05-01 10.00 Zoom Meeting.m4a", "Transcript.md", "Transcript.txt"))
        << "no temporary file is left behind";
}

TEST_F(DriveSyncTest, AFolderInTheWayIsAnErrorAndIsKept) {
    settings->driveRootPath.set((dir / "drive").string());
    auto r = makeRecording();
    const fs::path destination = dir / "drive" / "Murmelode" / "2024-05-01 10.00 Zoom Meeting";
    // Puts a folder with content where the copy wants to write a file. Replacing it would destroy
    // the user's notes.
    writeFile(destination / "Transcript.md" / "notes.txt", "mine");
    auto error = sync(r);
    ASSERT_TRUE(error);
    try {
        std::rethrow_exception(error);
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.code(), std::make_error_code(std::errc::is_a_directory));
    }
    EXPECT_EQ(readFile(destination / "Transcript.md" / "notes.txt"), "mine");
    // The media file was copied before the error, and Transcript.txt, which comes after it, was
    // not.
    EXPECT_THAT(namesIn(destination), UnorderedElementsAre("2024-05-01 10.00 Zoom Meeting.m4a", "Transcript.md"));
}

TEST_F(DriveSyncTest, ALinkAtTheTargetIsReplacedNotWrittenThrough) {
    settings->driveRootPath.set((dir / "drive").string());
    auto r = makeRecording();
    const fs::path destination = dir / "drive" / "Murmelode" / "2024-05-01 10.00 Zoom Meeting";
    fs::create_directories(destination);
    writeFile(dir / "elsewhere.txt", "untouched");
    // Opening the target for writing would follow this link and change the file outside the Drive
    // folder. The copy has to replace the link itself with a regular file.
    fs::create_symlink(dir / "elsewhere.txt", destination / "Transcript.txt");
    expectNoError(sync(r));
    EXPECT_FALSE(fs::is_symlink(destination / "Transcript.txt"));
    EXPECT_EQ(readFile(destination / "Transcript.txt"), "txt v1");
    EXPECT_EQ(readFile(dir / "elsewhere.txt"), "untouched");
}

TEST_F(DriveSyncTest, ARecordWithoutAFolderOfItsOwnIsRefused) {
    settings->driveRootPath.set((dir / "drive").string());
    // None of these paths ends in a usable folder name: the root has none, and ".." or "." would
    // place the files in a folder shared by other recordings. For example, "drive/Murmelode/.." is
    // the Drive folder itself.
    for (const fs::path& folder : {fs::path("/"), dir / "library" / "..", dir / "library" / "."}) {
        Recording r;
        r.folder = folder;
        r.mediaFileName = "x.m4a";
        auto error = sync(r);
        ASSERT_TRUE(error) << folder;
        EXPECT_THROW(std::rethrow_exception(error), fs::filesystem_error);
    }
    // The refusal comes before anything is created, including the Drive root.
    EXPECT_FALSE(fs::exists(dir / "drive"));
}

TEST_F(DriveSyncTest, OverlappingCopiesOfOneRecordingNeverMixTheirFiles) {
    settings->driveRootPath.set((dir / "drive").string());
    auto r = makeRecording();
    // One mebibyte makes each copy take long enough for the two threads to overlap in practice.
    const std::string media(1 << 20, 'm');
    writeFile(r.folder / *r.mediaFileName, media);
    auto plan = DriveSync::plan(r, *settings);
    ASSERT_TRUE(plan);
    // Both threads may count a failure at the same moment, so the counter is atomic.
    std::atomic<int> failures{0};
    auto copyMany = [&] {
        for (int i = 0; i < 15; ++i) {
            // An exception that left a thread function would end the whole process, so it is
            // counted here and checked after the join.
            try {
                DriveSync::copyFiles(*plan);
            } catch (...) {
                ++failures;
            }
        }
    };
    // Both threads read the same plan and write to the same destination names, 15 rounds each. A
    // temporary name shared between them could make one copy move or overwrite the other's
    // unfinished file.
    std::thread a(copyMany), b(copyMany);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    // The source doesn't change, so whichever copy finishes last must leave the complete content,
    // and no temporary files may remain beside it.
    EXPECT_EQ(readFile(plan->destination / *r.mediaFileName), media);
    EXPECT_THAT(namesIn(plan->destination),
                UnorderedElementsAre("2024-05-01 10.00 Zoom Meeting.m4a", "Transcript.md", "Transcript.txt"));
}

}  // namespace
}  // namespace murmelode
