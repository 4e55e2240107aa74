/*
 * Checks the steps of copying a recording to Google Drive: finding the Drive folder, planning
 * which files go where, and copying them. The finding and planning functions are called directly
 * and their results compared. A copy usually runs through the fixture's sync(), which spawns it on
 * a manual executor, runs that until idle and returns the exception, if there was one. For the
 * fixture's tests HOME points into a temporary folder and the settings live in memory, so what is
 * found depends on what the test puts there.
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

// The task is taken by value, so this coroutine's frame owns the copy while it waits. Both
// outcomes set done, which tells a copy that never ended from one that ended without error. The
// pointed-to variables must outlive the coroutine.
Task<void> awaitCopy(Task<void> copy, std::exception_ptr* error, bool* done) {
    try {
        co_await std::move(copy);
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
}

// Lists one level, folders as well as files, so a leftover temporary file would show up in a
// comparison. The set makes the unspecified listing order irrelevant. A missing folder throws.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

class DriveSyncTest : public ::testing::Test {
protected:
    DriveSyncTest() : home_("HOME", (dir / "home").string()) {
        // The home folder must exist even when a test puts nothing in it: listing a missing folder
        // throws, and WithoutARootNothingIsTouched expects an empty one.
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
        // recording.json, transcript.json and the track under Source are there to show that a copy
        // leaves them out. The folder name is fixed, so a second call in one test writes into the
        // same folder.
        Recording r;
        r.id = Uuid::generate();
        r.title = "Weekly";
        r.folder = dir / "library" / "2024-05-01 10.00 Zoom Meeting";
        r.mediaFileName = "2024-05-01 10.00 Zoom Meeting.m4a";
        writeFile(r.folder / *r.mediaFileName, "media v1");
        writeFile(r.folder / "recording.json", "{}");
        writeFile(r.folder / "Source" / "meeting-audio.m4a", "track");
        if (withTranscript) {
            writeFile(r.folder / "transcript.json", "{}");
            writeFile(r.folder / "Transcript.md", "md v1");
            writeFile(r.folder / "Transcript.txt", "txt v1");
        }
        return r;
    }

    // Runs one copy to its end on the test's executor; the error it threw, if any.
    std::exception_ptr sync(const Recording& recording) {
        std::exception_ptr error;
        bool done = false;
        // The coroutine holds the addresses of error and done, so the executor has to run until it
        // is idle before these locals go out of scope.
        spawn(executor, awaitCopy(DriveSync::sync(recording, *settings, executor), &error, &done));
        EXPECT_TRUE(executor->runUntilIdle());
        EXPECT_TRUE(done);
        return error;
    }

    void expectNoError(const std::exception_ptr& error) {
        if (!error) return;
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "copy failed: " << e.what();
        }
    }

    // Members are built in this order and destroyed in reverse. dir has to stay above home_, whose
    // initialiser reads it, and so it also outlives home_.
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
    // The English and the Hebrew name each win over the Spanish one, even though the Spanish
    // folder is made first. An entry with none of the known names, such as one holding only
    // "Shared drives", is itself the root.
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
        fs::remove_all(cloudStorage());
        const fs::path entry = cloudStorage() / "GoogleDrive-a@example.com";
        fs::create_directories(entry);
        for (const auto& sub : c.subfolders) fs::create_directories(entry / sub);
        // The empty expectation is handled apart because entry / "" would add a trailing
        // separator, and such a path does not compare equal to entry.
        EXPECT_THAT(DriveSync::detectedRoots(), ElementsAre(c.expected.empty() ? entry : entry / c.expected));
    }
}

TEST_F(DriveSyncTest, DetectedRootsFollowTheListingAndIgnoreOtherEntries) {
    EXPECT_TRUE(DriveSync::detectedRoots().empty()) << "no CloudStorage folder";

    // The name has to begin with GoogleDrive in exactly this case, with no dot before it. The
    // plain file with that prefix is expected in the result too, as itself.
    fs::create_directories(cloudStorage() / "GoogleDrive-a" / "My Drive");
    fs::create_directories(cloudStorage() / "GoogleDrive-b" / "Mi unidad");
    fs::create_directories(cloudStorage() / "OneDrive-Personal" / "My Drive");
    fs::create_directories(cloudStorage() / "googledrive-lower" / "My Drive");
    fs::create_directories(cloudStorage() / ".GoogleDrive-hidden");
    writeFile(cloudStorage() / "GoogleDrive-file", "not a folder");

    std::vector<fs::path> expected;
    // Directory order is unspecified, so the expected list is gathered from a listing of the same
    // folder. resolvedRoot then takes whichever root comes first.
    for (const auto& entry : fs::directory_iterator(cloudStorage())) {
        const auto name = entry.path().filename().string();
        if (name == "GoogleDrive-a") expected.push_back(entry.path() / "My Drive");
        if (name == "GoogleDrive-b") expected.push_back(entry.path() / "Mi unidad");
        if (name == "GoogleDrive-file") expected.push_back(entry.path());
    }
    EXPECT_EQ(DriveSync::detectedRoots(), expected);
    EXPECT_EQ(DriveSync::resolvedRoot(*settings), expected.front());
}

// A line of /proc/self/mountinfo for a mount of this type and source at this point
// (escaped as the kernel escapes it).
std::string mountLine(int id, const std::string& point, const std::string& type, const std::string& source) {
    // Up to the dash stand id, parent id, device, root, mount point, options and optional tags;
    // type, source and further options follow it. mountLine(1, "/mnt/a", "fuse.rclone", "gdrive:")
    // begins "1 25 0:41 / /mnt/a rw" and goes on after the tags with "- fuse.rclone gdrive:".
    return std::to_string(id) + " 25 0:" + std::to_string(40 + id) + " / " + point +
           " rw,nosuid,nodev,relatime shared:" + std::to_string(id) + " - " + type + " " + source +
           " rw,user_id=1000,group_id=1000\n";
}

TEST(DriveMounts, DriveClientsAreFoundInTheMountTableInItsOrder) {
    // The sections try the reading rules. [work drive] ends its lines with CR LF and has no spaces
    // round the equals sign, yet counts as a drive remote. [crypt] lies on top of gdrive, but its
    // own type decides. [commented] is part of a comment, and [typeless] mentions a type only
    // inside the value of token.
    const std::string config =
        "# rclone config\n"
        "[gdrive]\n"
        "type = drive\n"
        "scope = drive\n"
        "\n"
        "[work drive]\r\n"
        "type=drive\r\n"
        "[backup]\n"
        "type = s3\n"
        "[crypt]\n"
        "type = crypt\n"
        "remote = gdrive:secret\n"
        "; [commented]\n"
        "[typeless]\n"
        "token = {\"type\": \"drive\"}\n";
    struct Case {
        const char* name;
        std::string table;
        std::vector<std::string> expected;
    };
    const std::string home = "/home/ada";
    // A source names its remote up to the first comma or colon, so gdrive:Team/Notes and
    // gdrive,shared_with_me: both lead to [gdrive]. After a leading colon comes the storage type
    // itself, matched as a whole, so :drivex: is refused. An ocamlfuse mount is known by its file
    // system type, whatever its source. \040 is a space in octal and is undone in mount point and
    // source alike. Any number of optional fields, even none, may precede the dash, so its
    // position is not fixed.
    const std::vector<Case> cases{
        {"a drive remote", mountLine(1, home + "/gdrive", "fuse.rclone", "gdrive:"), {home + "/gdrive"}},
        {"a drive remote's folder, a space escaped",
         mountLine(1, home + "/Google\\040Drive", "fuse.rclone", "gdrive:Team/Notes"),
         {home + "/Google Drive"}},
        {"a remote whose name holds a space", mountLine(1, "/mnt/w", "fuse.rclone", "work\\040drive:"), {"/mnt/w"}},
        {"a remote with a connection string",
         mountLine(1, "/mnt/c", "fuse.rclone", "gdrive,shared_with_me:"),
         {"/mnt/c"}},
        {"an on-the-fly drive remote", mountLine(1, "/mnt/f", "fuse.rclone", ":drive:"), {"/mnt/f"}},
        {"an on-the-fly drive remote with options",
         mountLine(1, "/mnt/o", "fuse.rclone", ":drive,scope=drive:x"),
         {"/mnt/o"}},
        {"google-drive-ocamlfuse",
         mountLine(1, "/mnt/ocaml", "fuse.google-drive-ocamlfuse", "google-drive-ocamlfuse"),
         {"/mnt/ocaml"}},
        {"other remotes and file systems",
         mountLine(1, "/mnt/s3", "fuse.rclone", "backup:bucket") + mountLine(2, "/mnt/x", "fuse.rclone", "crypt:") +
             mountLine(3, "/mnt/u", "fuse.rclone", "unknown:") + mountLine(4, "/mnt/t", "fuse.rclone", "typeless:") +
             mountLine(5, "/mnt/d", "fuse.rclone", ":drivex:") + mountLine(6, "/mnt/e", "fuse.rclone", ":s3:") +
             mountLine(7, "/mnt/ssh", "fuse.sshfs", "gdrive:") + mountLine(8, "/", "ext4", "/dev/sda1") +
             mountLine(9, "/mnt/g", "fuse.rclone", "commented:"),
         {}},
        {"the table's order",
         mountLine(1, "/mnt/b", "fuse.google-drive-ocamlfuse", "x") + mountLine(2, "/", "ext4", "/dev/sda1") +
             mountLine(3, "/mnt/a", "fuse.rclone", "gdrive:"),
         {"/mnt/b", "/mnt/a"}},
        {"optional fields before the separator",
         "36 35 98:0 / /mnt/m rw,noatime master:1 propagate_from:2 - fuse.rclone gdrive: rw\n",
         {"/mnt/m"}},
        {"no optional fields", "36 35 98:0 / /mnt/n rw - fuse.rclone gdrive: rw\n", {"/mnt/n"}},
        {"cut-off and odd lines",
         "36 35 98:0 / /mnt/cut rw - fuse.rclone\n36 35\n\n- - - - - - - fuse.rclone gdrive:\n"
         "36 35 98:0 / relative rw - fuse.rclone gdrive: rw\n",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<fs::path> expected(c.expected.begin(), c.expected.end());
        EXPECT_EQ(DriveSync::driveMounts(c.table, config), expected);
    }

    // An encrypted configuration names no remote; on-the-fly and ocamlfuse mounts need none.
    const std::string encrypted = "# Encrypted rclone configuration File\n\nRCLONE_ENCRYPT_V0:\nWm9vb3Bz...\n";
    const std::string table = mountLine(1, "/mnt/a", "fuse.rclone", "gdrive:") +
                              mountLine(2, "/mnt/f", "fuse.rclone", ":drive:") +
                              mountLine(3, "/mnt/o", "fuse.google-drive-ocamlfuse", "x");
    // /mnt/a is dropped: without a readable [gdrive] section its type is unknown, and an unknown
    // remote is left out rather than guessed.
    EXPECT_EQ(DriveSync::driveMounts(table, encrypted), (std::vector<fs::path>{"/mnt/f", "/mnt/o"}));
    EXPECT_EQ(DriveSync::driveMounts(table, ""), (std::vector<fs::path>{"/mnt/f", "/mnt/o"}));
}

TEST_F(DriveSyncTest, TheRcloneConfigurationIsWhereRcloneLooks) {
    // Both variables come before the home folder in the search, so a value inherited from the
    // shell would change the results.
    ScopedEnv noXdg("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv noExplicit("RCLONE_CONFIG", std::nullopt);
    EXPECT_EQ(DriveSync::rcloneConfigPath(home()), home() / ".rclone.conf") << "nothing there yet";
    writeFile(home() / ".config" / "rclone" / "rclone.conf", "[gdrive]\ntype = drive\n");
    EXPECT_EQ(DriveSync::rcloneConfigPath(home()), home() / ".config" / "rclone" / "rclone.conf");
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", (dir / "xdg").string());
        // XDG_CONFIG_HOME replaces ~/.config and does not add to it: the file written there above
        // is now passed over, and the fallback name in the home folder is returned.
        EXPECT_EQ(DriveSync::rcloneConfigPath(home()), home() / ".rclone.conf") << "no rclone.conf under it";
        writeFile(dir / "xdg" / "rclone" / "rclone.conf", "");
        EXPECT_EQ(DriveSync::rcloneConfigPath(home()), dir / "xdg" / "rclone" / "rclone.conf");
        // RCLONE_CONFIG wins over the other places and is taken as given, without a check that the
        // file exists: elsewhere.conf is never created here.
        ScopedEnv explicitFile("RCLONE_CONFIG", (dir / "elsewhere.conf").string());
        EXPECT_EQ(DriveSync::rcloneConfigPath(home()), dir / "elsewhere.conf");
    }
}

TEST_F(DriveSyncTest, LinuxDriveMountsComeAfterTheMacPlacesNamedAfterThemselves) {
    ScopedEnv noExplicit("RCLONE_CONFIG", std::nullopt);
    ScopedEnv xdg("XDG_CONFIG_HOME", (dir / "config").string());
    writeFile(dir / "config" / "rclone" / "rclone.conf", "[gdrive]\ntype = drive\n[pics]\ntype = s3\n");
    fs::create_directories(cloudStorage() / "GoogleDrive-ada@example.com" / "My Drive");
    const fs::path mountDir = home() / "Google Drive";
    const fs::path table = dir / "mountinfo";
    // Mount points that do not exist: nothing is looked up inside or at a mount.
    writeFile(table, mountLine(1, "/", "ext4", "/dev/sda1") +
                         mountLine(2, (home() / "Google\\040Drive").string(), "fuse.rclone", "gdrive:") +
                         mountLine(3, "/mnt/pics", "fuse.rclone", "pics:") +
                         mountLine(4, "/media/ocaml", "fuse.google-drive-ocamlfuse", "google-drive-ocamlfuse") +
                         mountLine(5, (home() / "Google\\040Drive").string(), "fuse.rclone", "gdrive:"));
    // The two table lines for the Google Drive folder give one entry, at the place of the first.
    // pics is an s3 remote and is left out. A CloudStorage root is named after its account folder,
    // not after My Drive, and a mount after its last path component.
    const auto drives = DriveSync::detectedDrives(home(), table);
    EXPECT_THAT(drives, ElementsAre(DriveSync::DetectedRoot{cloudStorage() / "GoogleDrive-ada@example.com" / "My Drive",
                                                            "GoogleDrive-ada@example.com"},
                                    DriveSync::DetectedRoot{mountDir, "Google Drive"},
                                    DriveSync::DetectedRoot{"/media/ocaml", "ocaml"}));
    // Without a mount table (or with one that holds no Drive) only the Mac places are left.
    EXPECT_EQ(DriveSync::detectedDrives(home(), dir / "missing").size(), 1u);
}

TEST_F(DriveSyncTest, ResolvedRootTrimsTheSettingAndFallsBackToDetection) {
    EXPECT_EQ(DriveSync::resolvedRoot(*settings), std::nullopt);
    // Blank goes beyond ASCII here: U+3000 is the ideographic space. Trimmed to nothing, the
    // setting counts as unset and detection takes over, which finds nothing yet.
    settings->driveRootPath.set(" \t\u3000");
    EXPECT_EQ(DriveSync::resolvedRoot(*settings), std::nullopt) << "a blank setting counts as empty";

    fs::create_directories(cloudStorage() / "GoogleDrive-a" / "Mi unidad");
    EXPECT_EQ(DriveSync::resolvedRoot(*settings), cloudStorage() / "GoogleDrive-a" / "Mi unidad");

    // Spaces and tabs are cut at the ends, U+00A0 and U+2003 among them, but a newline stays and ~
    // is not expanded. The set path wins over the detected folder, although nothing here creates
    // it.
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
    // Joining an absolute path with the / operator discards the left side, which would give
    // /Murmelode. The leading separator has to go so that the result stays under /drive. A
    // subfolder that is blank after trimming adds no level.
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
    // filename() of a path that ends in a separator is empty, so the folder's name has to be found
    // in spite of it; otherwise the destination would be /drive itself.
    r.folder = dir / "library" / "2024-05-01 10.00 Zoom Meeting/";
    settings->driveSubfolder.set("");
    EXPECT_EQ(DriveSync::plan(r, *settings)->destination, fs::path("/drive/2024-05-01 10.00 Zoom Meeting"));
}

TEST_F(DriveSyncTest, FileListFollowsTheSettingsAndTakesOnlyPlainMediaNames) {
    settings->driveRootPath.set("/drive");
    Recording r;
    r.folder = "/lib/Rec";
    struct Case {
        bool media, transcript;
        std::optional<std::string> mediaFileName;
        std::vector<fs::path> files;
    };
    // A media name is used only if it is one plain component. A separator, the names . and .., an
    // empty name or an embedded NUL drops the media without an error, while ..Rec.m4a is an
    // ordinary name. The NUL case passes its length, 3, or the string would end at the a.
    // Transcripts are listed without being looked for, as nothing here creates /lib/Rec.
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
    // The fixture made an empty home, so an empty listing shows that not even a folder was created
    // there before the error.
    EXPECT_TRUE(namesIn(home()).empty());
}

TEST_F(DriveSyncTest, CopiesTheThreeFilesAndNothingElseIntoTheDetectedDrive) {
    const fs::path myDrive = cloudStorage() / "GoogleDrive-a" / "Mi unidad";
    fs::create_directories(myDrive);
    settings->driveSubfolder.set(" Murmelode ");
    auto r = makeRecording();
    expectNoError(sync(r));
    const fs::path destination = myDrive / "Murmelode" / "2024-05-01 10.00 Zoom Meeting";
    EXPECT_THAT(namesIn(destination),
                UnorderedElementsAre("2024-05-01 10.00 Zoom Meeting.m4a", "Transcript.md", "Transcript.txt"));
    EXPECT_EQ(readFile(destination / "Transcript.md"), "md v1");

    // The second copy replaces each file and leaves one of each, plus what was there.
    writeFile(r.folder / *r.mediaFileName, "media v2");
    writeFile(r.folder / "Transcript.md", "md v2");
    writeFile(r.folder / "Transcript.txt", "txt v2");
    // This name is in no plan. A copy adds and replaces but does not mirror, so a file it does not
    // know must survive.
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
    EXPECT_EQ(settings->driveSubfolder(), "Murmelode");
    settings->driveRootPath.set((dir / "not" / "there" / "yet").string());
    // The plan still lists both transcript files, since the setting asks for them, and the copy
    // passes over a source that is missing. The root does not exist either, so the copy has to
    // create the whole chain of folders.
    auto r = makeRecording(false);
    expectNoError(sync(r));
    EXPECT_THAT(namesIn(dir / "not" / "there" / "yet" / "Murmelode" / "2024-05-01 10.00 Zoom Meeting"),
                ElementsAre("2024-05-01 10.00 Zoom Meeting.m4a"));
}

TEST_F(DriveSyncTest, NothingToCopyStillMakesTheFolder) {
    settings->driveRootPath.set((dir / "drive").string());
    settings->driveIncludeTranscript.set(false);
    auto r = makeRecording();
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
    fs::remove(r.folder / "Transcript.md");
    // A missing transcript would just be skipped, so a folder takes its name to make the copy
    // fail. Files go in plan order, media, Transcript.md, Transcript.txt, which puts the failure
    // between the other two: the media is already v2 and the text still v1.
    fs::create_directories(r.folder / "Transcript.md" / "inside");
    writeFile(r.folder / "Transcript.txt", "txt v2");
    auto error = sync(r);
    ASSERT_TRUE(error);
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
    writeFile(destination / "Transcript.md" / "notes.txt", "mine");
    auto error = sync(r);
    ASSERT_TRUE(error);
    try {
        std::rethrow_exception(error);
    } catch (const fs::filesystem_error& e) {
        // Two error_code values are equal only if their categories match too, so the error has to
        // carry the generic category that make_error_code gives, not just the same number.
        EXPECT_EQ(e.code(), std::make_error_code(std::errc::is_a_directory));
    }
    EXPECT_EQ(readFile(destination / "Transcript.md" / "notes.txt"), "mine");
    EXPECT_THAT(namesIn(destination), UnorderedElementsAre("2024-05-01 10.00 Zoom Meeting.m4a", "Transcript.md"));
}

TEST_F(DriveSyncTest, ALinkAtTheTargetIsReplacedNotWrittenThrough) {
    settings->driveRootPath.set((dir / "drive").string());
    auto r = makeRecording();
    const fs::path destination = dir / "drive" / "Murmelode" / "2024-05-01 10.00 Zoom Meeting";
    fs::create_directories(destination);
    writeFile(dir / "elsewhere.txt", "untouched");
    // Opening the target for writing would follow the link and overwrite elsewhere.txt. The copy
    // has to take the link's place instead and leave alone what it points to.
    fs::create_symlink(dir / "elsewhere.txt", destination / "Transcript.txt");
    expectNoError(sync(r));
    EXPECT_FALSE(fs::is_symlink(destination / "Transcript.txt"));
    EXPECT_EQ(readFile(destination / "Transcript.txt"), "txt v1");
    EXPECT_EQ(readFile(dir / "elsewhere.txt"), "untouched");
}

TEST_F(DriveSyncTest, ARecordWithoutAFolderOfItsOwnIsRefused) {
    settings->driveRootPath.set((dir / "drive").string());
    // None of these paths ends in a name of its own. Joined to the base folder, .. would lead from
    // drive/Murmelode up to drive, and . would put the files straight into the shared subfolder.
    for (const fs::path& folder : {fs::path("/"), dir / "library" / "..", dir / "library" / "."}) {
        Recording r;
        r.folder = folder;
        r.mediaFileName = "x.m4a";
        auto error = sync(r);
        ASSERT_TRUE(error) << folder;
        EXPECT_THROW(std::rethrow_exception(error), fs::filesystem_error);
    }
    EXPECT_FALSE(fs::exists(dir / "drive"));
}

TEST_F(DriveSyncTest, OverlappingCopiesOfOneRecordingNeverMixTheirFiles) {
    settings->driveRootPath.set((dir / "drive").string());
    auto r = makeRecording();
    const std::string media(1 << 20, 'm');
    writeFile(r.folder / *r.mediaFileName, media);
    auto plan = DriveSync::plan(r, *settings);
    ASSERT_TRUE(plan);
    std::atomic<int> failures{0};
    auto copyMany = [&] {
        for (int i = 0; i < 15; ++i) {
            try {
                DriveSync::copyFiles(*plan);
            } catch (...) {
                // An exception that left a thread's function would end the whole program, so it is
                // counted instead, in an atomic because both threads may add to it.
                ++failures;
            }
        }
    };
    std::thread a(copyMany), b(copyMany);
    // Both threads use plan and failures by reference, so they must have ended before the checks
    // read the results.
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    // Thirty copies have gone to one destination by now. Two writers sharing a temporary file
    // could have left a damaged file or a fourth name behind.
    EXPECT_EQ(readFile(plan->destination / *r.mediaFileName), media);
    EXPECT_THAT(namesIn(plan->destination),
                UnorderedElementsAre("2024-05-01 10.00 Zoom Meeting.m4a", "Transcript.md", "Transcript.txt"));
}

}  // namespace
}  // namespace murmelode
