/*
 * Drives the recording library from end to end: folders are created, records and transcripts
 * saved, the library reloaded and recordings moved to the trash. The fixture supplies a fixed
 * clock, locale and time zone, memory-backed settings and an executor that runs work when a case
 * tells it to, so folder names and the order of steps are predictable. Many cases compare three
 * things that can drift apart: the files on disk, the list in memory and the number of change
 * notifications. Failures are real ones, made with a file-size limit or with a file or folder in
 * the wrong place.
 */
#include "Async/ManualExecutor.h"
#include "Async/Spawn.h"
#include "Core/Formatters.h"
#include "Core/JsonCoding.h"
#include "Core/Log.h"
#include "Core/RecordingStore.h"
#include "Platform/Linux/FreedesktopTrash.h"
#include "Store/TempFolder.h"
#include "support/FakeTrash.h"
#include "support/FileSizeLimit.h"
#include "support/MemoryDefaultsStore.h"
#include "support/MemorySecretStore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <algorithm>

#include <functional>
#include <optional>
#include <set>

namespace murmelode {
namespace {

using test::FakeTrash;
using test::readFile;
using test::TempFolder;
using test::writeFile;
using json = nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 4 March 2025, 09:05:30.750 UTC.
const Date kStart = std::chrono::system_clock::from_time_t(1741079130) + 750ms;

using test::FileSizeLimit;

// Sets up a store over a library in a temporary folder and counts its change notifications.
class RecordingStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The formatters are set for the whole process and their clock reads now through this, so
        // TearDown has to reset them. With UTC and en_US fixed, folder names do not depend on the
        // machine.
        Formatters::setEnvironment(FormatterEnvironment{"en_US", "UTC", [this] { return now; }});
        settings = std::make_shared<AppSettings>(AppSettings::Collaborators{
            defaults, std::make_shared<test::MemorySecretStore>(), UserFolders{home(), dir / "Documents"}, "svc"});
        // Points the store at the temporary library, so a case does not touch the folders of the
        // user running it.
        settings->saveFolderPath.set(library().string());
        store = makeStore(trash);
        changes = store->observeRecordings([this] { ++notified; });
    }
    void TearDown() override {
        Formatters::setEnvironment(std::nullopt);
        Log::setSink(nullptr);
    }

    std::unique_ptr<RecordingStore> makeStore(std::shared_ptr<Trash> t) {
        // Stores made here share the settings, the clock and the executor; the trash alone
        // differs.
        return std::make_unique<RecordingStore>(
            settings, std::move(t), [this] { return now; }, executor);
    }
    fs::path home() const { return dir / "home"; }
    fs::path library() const { return dir / "Library"; }

    // A valid record file in library()/name.
    Recording writeRecord(const std::string& name, Date startedAt, const std::string& title = "T") {
        // Writes past the store, as another program would, so the record shows up in the list only
        // after a reload.
        Recording r;
        r.id = Uuid::generate();
        r.title = title;
        r.source = RecordingSource::inPerson;
        r.startedAt = startedAt;
        r.state = ProcessingState::ready;
        writeFile(library() / name / "recording.json", RecordingStore::encode(r));
        // Set after encoding: the folder is not among the keys of the file. A record's place is
        // where its file was found.
        r.folder = library() / name;
        return r;
    }

    // Runs a task to its end on the test's executor; gives its error text, if any.
    std::optional<std::string> run(Task<void> task) {
        // Held by shared pointers because a task that does not finish would still refer to them
        // after this method has returned.
        auto outcome = std::make_shared<std::optional<std::string>>();
        auto done = std::make_shared<bool>(false);
        // The lambda captures nothing and takes all it needs as parameters. Parameters are kept in
        // the coroutine's own frame, while captures live in the lambda object, which may be gone
        // when the coroutine resumes.
        auto wrapper = [](Task<void> t, std::shared_ptr<std::optional<std::string>> out,
                          std::shared_ptr<bool> finished) -> Task<void> {
            try {
                co_await std::move(t);
            } catch (const std::exception& e) {
                *out = e.what();
            }
            *finished = true;
        };
        spawn(executor, wrapper(std::move(task), outcome, done));
        executor->runUntilIdle(20);
        // A task that never ended would also return no error text, so its end is checked
        // separately.
        EXPECT_TRUE(*done);
        return *outcome;
    }

    TempFolder dir;
    // Cases move this forward to change what the store takes for the current time.
    Date now = kStart;
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    std::shared_ptr<test::MemoryDefaultsStore> defaults = std::make_shared<test::MemoryDefaultsStore>();
    std::shared_ptr<AppSettings> settings;
    std::shared_ptr<FakeTrash> trash = std::make_shared<FakeTrash>();
    std::unique_ptr<RecordingStore> store;
    // Declared after store and therefore destroyed before it.
    Connection changes;
    int notified = 0;
};

// The folder name stops at the minute. The start times 09:05:30, 09:05:50 and 09:05:55 fall into
// the same one, so the second and third recordings get the numbers 2 and 3. Another source has
// another name and begins without a number.
TEST_F(RecordingStoreTest, RecordingsOfOneMinuteGetNumberedFolders) {
    auto first = store->create(RecordingSource::zoom, false);
    now += 20s;
    auto second = store->create(RecordingSource::zoom, true);
    now += 5s;
    auto third = store->create(RecordingSource::zoom, false);
    auto other = store->create(RecordingSource::inPerson, false);

    EXPECT_EQ(first.folder, library() / "2025-03-04 09-05 Zoom Meeting");
    EXPECT_EQ(second.folder, library() / "2025-03-04 09-05 Zoom Meeting 2");
    EXPECT_EQ(third.folder, library() / "2025-03-04 09-05 Zoom Meeting 3");
    EXPECT_EQ(other.folder, library() / "2025-03-04 09-05 In-Person Meeting");
    for (const auto& r : {first, second, third, other}) {
        EXPECT_TRUE(fs::is_directory(r.folder / "Source"));
        EXPECT_TRUE(fs::is_regular_file(r.folder / "recording.json"));
    }
    ASSERT_EQ(store->recordings().size(), 4u);
    // The newest entry comes first. The last two were created at the same instant, so here it is
    // the order of creation that puts the later one in front.
    EXPECT_EQ(store->recordings()[0].id, other.id);
    EXPECT_EQ(store->recordings()[3].id, first.id);
    EXPECT_EQ(notified, 4);
}

TEST_F(RecordingStoreTest, AnythingAtACandidateNameMakesItTaken) {
    const std::string base = "2025-03-04 09-05 Online Meeting";
    writeFile(library() / base, "a plain file");
    // The link leads nowhere, and a check that follows links would report the name as free. The
    // store has to look at the link itself.
    fs::create_symlink(dir / "nowhere", library() / (base + " 2"));
    fs::create_directories(library() / (base + " 3"));
    auto r = store->create(RecordingSource::systemAudio, false);
    // The plain name, 2 and 3 are all taken, by a file, a dangling link and an empty folder, so
    // the search goes on to 4.
    EXPECT_EQ(r.folder, library() / (base + " 4"));
    EXPECT_EQ(readFile(library() / base), "a plain file");
    EXPECT_TRUE(fs::is_symlink(library() / (base + " 2")));
    EXPECT_TRUE(fs::is_empty(library() / (base + " 3")));
}

// Fixes the file format of a new record. Fields without a value, such as lastError and
// driveSyncedAt, are left out of the file.
TEST_F(RecordingStoreTest, TheFirstRecordHoldsExactlyTenKeys) {
    auto r = store->create(RecordingSource::systemAudio, true);
    auto saved = json::parse(readFile(r.folder / "recording.json"));
    std::set<std::string> keys;
    for (const auto& [key, value] : saved.items()) keys.insert(key);
    EXPECT_EQ(keys, (std::set<std::string>{"duration", "hasMeetingTrack", "hasMicrophoneTrack", "hasVideo", "id",
                                           "source", "startedAt", "state", "title", "transcriptState"}));
    EXPECT_EQ(saved["duration"], 0);
    EXPECT_EQ(saved["hasVideo"], true);
    EXPECT_EQ(saved["hasMeetingTrack"], false);
    EXPECT_EQ(saved["hasMicrophoneTrack"], false);
    EXPECT_EQ(saved["id"], r.id.string());
    EXPECT_EQ(saved["source"], "systemAudio");
    // The start lies 750 ms past the second. The file keeps whole seconds and cuts the rest off,
    // so it says 30 and not 31.
    EXPECT_EQ(saved["startedAt"], "2025-03-04T09:05:30Z");
    EXPECT_EQ(saved["state"], "recording");
    EXPECT_EQ(saved["transcriptState"], "none");
    const std::string title = saved["title"];
    EXPECT_EQ(title, "Online Meeting \u2013 " + Formatters::shortDate(kStart));
    EXPECT_THAT(title, ::testing::StartsWith("Online Meeting \u2013 "));
    EXPECT_EQ(r.title, title);
    // The record handed back still has the fraction, so it differs from the same record after a
    // reload.
    EXPECT_EQ(r.startedAt, kStart);
    EXPECT_EQ(r.state, ProcessingState::recording);
    EXPECT_EQ(r.transcriptState, TranscriptState::none);
    // The file is the store's pretty-printed, key-sorted form.
    EXPECT_EQ(readFile(r.folder / "recording.json"), RecordingStore::encode(r));
}

// A tilde stands for the home folder alone or before a slash; "~other/x" is taken as it is. Asking
// for the folder merely computes a path, while reload and create also make it, parents included.
TEST_F(RecordingStoreTest, TheSaveFolderSettingIsExpandedAndCreatedOnDemand) {
    struct Case {
        std::string setting;
        fs::path expected;
    };
    const std::vector<Case> cases = {
        {"~/Recordings", home() / "Recordings"},
        {"~", home()},
        {"", dir / "Documents" / "Murmelode"},
        {(dir / "Elsewhere").string(), dir / "Elsewhere"},
        {"~other/x", "~other/x"},  // only "~" and "~/…" are the home folder
    };
    for (const auto& c : cases) {
        // The setting is changed on a live store, so saveFolder() has to work from the current
        // value each time.
        settings->saveFolderPath.set(c.setting);
        EXPECT_EQ(store->saveFolder(), c.expected) << c.setting;
    }
    settings->saveFolderPath.set("~/Recordings");
    store->reload();
    EXPECT_TRUE(fs::is_directory(home() / "Recordings"));
    // Neither Later nor Deeper exists, so create has to make both before the recording folder.
    settings->saveFolderPath.set("~/Later/Deeper");
    auto r = store->create(RecordingSource::zoom, false);
    EXPECT_EQ(r.folder.parent_path(), home() / "Later" / "Deeper");
}

// Fails once before the recording folder can exist and once after. The second failure is the
// harder one, since the new folder has to be removed again.
TEST_F(RecordingStoreTest, AFailedCreateLeavesNothingBehind) {
    // A plain file where a parent folder is needed, so the library cannot be made.
    writeFile(dir / "blocker", "x");
    settings->saveFolderPath.set((dir / "blocker" / "lib").string());
    EXPECT_THROW(store->create(RecordingSource::zoom, false), std::system_error);
    EXPECT_TRUE(store->recordings().empty());

    settings->saveFolderPath.set(library().string());
    fs::create_directories(library());
    {
        FileSizeLimit limit(16);  // recording.json can't be written
        EXPECT_THROW(store->create(RecordingSource::zoom, false), std::system_error);
    }
    // The folder was made before its record failed to write. Left behind, it would be an empty
    // recording folder that no list shows.
    EXPECT_TRUE(fs::is_empty(library()));
    EXPECT_TRUE(store->recordings().empty());
    // Neither failure changed the list, so observers must hear nothing.
    EXPECT_EQ(notified, 0);
}

// Each step of create has its own sentence, with the path in quotes and the system's reason at the
// end, because this text is what the caller can pass on.
TEST_F(RecordingStoreTest, CreateFailuresAreSentencesOfOursWithTheSystemsReason) {
    const std::string folderName = "2025-03-04 09-05 Zoom Meeting";
    // A library whose path leaves no room for the recording folder's name.
    fs::path deep = dir / "deep";
    while (deep.string().size() < 3800) deep /= std::string(200, 'd');
    // Brings the path to exactly 4080 characters: the length so far, a slash and the filler. Linux
    // allows 4096 with the closing null, so the library itself fits, but a slash and the 29
    // characters of the recording folder's name make 4110.
    deep /= std::string(4080 - deep.string().size() - 1, 'e');
    struct Case {
        const char* name;
        fs::path library;
        std::function<std::string()> expected;
        // Infinity means the case runs without a limit.
        rlim_t sizeLimit = RLIM_INFINITY;
    };
    const Case cases[] = {
        {"library under a plain file", dir / "blocker" / "lib",
         [&] {
             return "Couldn't create the library folder \u201C" + (dir / "blocker" / "lib").string() +
                    "\u201D: Not a directory";
         }},
        {"recording folder name too long", deep,
         [&] {
             return "Couldn't create the recording folder \u201C" + (deep / folderName).string() +
                    "\u201D: File name too long";
         }},
        {"record file can't be written", library(),
         [&] {
             return "Couldn't write the recording file \u201C" + (library() / folderName / "recording.json").string() +
                    "\u201D: File too large";
         },
         16},
    };
    // Written before a limit is in force, and needed by the first case.
    writeFile(dir / "blocker", "x");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings->saveFolderPath.set(c.library.string());
        std::optional<FileSizeLimit> limit;
        if (c.sizeLimit != RLIM_INFINITY) limit.emplace(c.sizeLimit);
        try {
            store->create(RecordingSource::zoom, false);
            ADD_FAILURE() << "created";
        } catch (const std::system_error& e) {
            // Lifts the limit first, because reporting a failed check may itself write to a file.
            limit.reset();
            EXPECT_EQ(e.what(), c.expected());
            // std::filesystem's own exception is a system_error too, so the catch would accept it;
            // this makes sure its raw text does not get through.
            EXPECT_THAT(e.what(), ::testing::Not(::testing::HasSubstr("filesystem error")));
        }
        EXPECT_TRUE(store->recordings().empty());
    }
}

// Writing and reading must agree on the largest record. If save wrote more than reload accepts,
// the recording would disappear from the list at the next reload.
TEST_F(RecordingStoreTest, WhatSaveWritesReloadReadsBack) {
    auto r = store->create(RecordingSource::inPerson, false);
    // A provider's long error text once made the recording vanish at the next reload.
    r.lastError = std::string(1100 * 1024, 'e');
    store->save(r);
    store->reload();
    ASSERT_EQ(store->recordings().size(), 1u);
    EXPECT_EQ(store->recordings()[0].lastError, r.lastError);

    // A record too large to be read back is not written: the last readable one stays.
    auto tooLarge = r;
    // The text alone has the maximum size, so with the other fields around it the file would
    // exceed it.
    tooLarge.lastError = std::string(RecordingStore::maxRecordFileSize, 'x');
    store->save(tooLarge);
    // save() takes the change into the list even though the file stays as it was, so memory and
    // disk differ until the reload below brings the earlier text back.
    EXPECT_EQ(store->recordings()[0].lastError, tooLarge.lastError) << "the list still takes it";
    store->reload();
    ASSERT_EQ(store->recordings().size(), 1u);
    EXPECT_EQ(store->recordings()[0].lastError, r.lastError);
}

// Years 1 and 9999 are both valid in the file. A 64-bit count of nanoseconds from 1970 ends in the
// year 2262, so dates held that way would wrap and be written back changed.
TEST_F(RecordingStoreTest, FarAwayDatesReadAsWrittenAndARenameLeavesThemUnchanged) {
    auto r = writeRecord("zero date", kStart, "Zero");
    auto text = json::parse(readFile(r.folder / "recording.json"));
    // Changed in the JSON text, so the date reaches the store by way of the parser.
    text["driveSyncedAt"] = "0001-01-01T00:00:00Z";
    writeFile(r.folder / "recording.json", text.dump());
    auto late = writeRecord("far future", kStart, "Late");
    text = json::parse(readFile(late.folder / "recording.json"));
    text["startedAt"] = "9999-12-31T23:59:59Z";
    writeFile(late.folder / "recording.json", text.dump());

    store->reload();
    ASSERT_EQ(store->recordings().size(), 2u);
    // The start in the year 9999 sorts as the newest; a wrapped date could have landed at the
    // other end.
    EXPECT_EQ(store->recordings()[0].title, "Late");
    EXPECT_EQ(iso8601String(store->recordings()[0].startedAt), "9999-12-31T23:59:59Z");
    EXPECT_EQ(store->recordings()[1].title, "Zero");
    ASSERT_TRUE(store->recordings()[1].driveSyncedAt);
    EXPECT_EQ(iso8601String(*store->recordings()[1].driveSyncedAt), "0001-01-01T00:00:00Z");

    // A rename writes the whole record again: the dates the user did not touch stay.
    for (const std::string title : {"Late", "Zero"}) {
        SCOPED_TRACE(title);
        auto it = std::find_if(store->recordings().begin(), store->recordings().end(),
                               [&](const Recording& x) { return x.title == title; });
        ASSERT_NE(it, store->recordings().end());
        // A copy, since save() changes the list that the iterator points into.
        Recording renamed = *it;
        renamed.title = title + " renamed";
        store->save(renamed);
        const auto written = json::parse(readFile(renamed.folder / "recording.json"));
        EXPECT_EQ(written["title"], title + " renamed");
        if (title == "Late") {
            EXPECT_EQ(written["startedAt"], "9999-12-31T23:59:59Z");
        } else {
            EXPECT_EQ(written["driveSyncedAt"], "0001-01-01T00:00:00Z");
            // The start of this record was an ordinary one and has to come through the rewrite as
            // well, in whole seconds.
            EXPECT_EQ(written["startedAt"], iso8601String(kStart));
        }
    }
    store->reload();
    ASSERT_EQ(store->recordings().size(), 2u);
    EXPECT_EQ(store->recordings()[0].title, "Late renamed");  // still the newest
    EXPECT_EQ(iso8601String(store->recordings()[0].startedAt), "9999-12-31T23:59:59Z");
}

// One folder for each reason to skip an entry, next to two good ones. A bad entry must not stop
// the reload, must not be reported as a recording and must not be repaired or removed.
TEST_F(RecordingStoreTest, ReloadSkipsHiddenAndBrokenEntriesAndLeavesThemAlone) {
    auto older = writeRecord("older", kStart - 3600s, "Older");
    auto newer = writeRecord("newer", kStart, "Newer");
    // A valid record with the latest start time: if hidden folders were read, it would stand first
    // in the list.
    writeRecord(".hidden", kStart + 10s);

    auto validText = readFile(newer.folder / "recording.json");
    auto withoutHasVideo = json::parse(validText);
    // A required key is missing, so the whole record is refused and no default is filled in.
    withoutHasVideo.erase("hasVideo");
    auto capitalSource = json::parse(validText);
    // Source names are matched with their case: "Zoom" is not a known one.
    capitalSource["source"] = "Zoom";
    writeFile(library() / "no hasVideo" / "recording.json", withoutHasVideo.dump());
    writeFile(library() / "bad source" / "recording.json", capitalSource.dump());
    writeFile(library() / "broken" / "recording.json", "{\"id\": ");
    writeFile(library() / "empty" / "recording.json", "");
    fs::create_directories(library() / "folder instead" / "recording.json");
    // Cuts off the closing brace and adds a long field and a new brace. The text stays valid JSON,
    // so the size is the one reason to skip it.
    writeFile(library() / "huge" / "recording.json", validText.substr(0, validText.size() - 2) + ", \"pad\": \"" +
                                                         std::string(RecordingStore::maxRecordFileSize, 'x') + "\"}");
    fs::create_directories(library() / "pipe");
    // Opening a pipe for reading waits until someone writes to it. A reload that opened this
    // without looking at its type would hang.
    ASSERT_EQ(::mkfifo((library() / "pipe" / "recording.json").c_str(), 0600), 0);
    fs::create_directories(library() / "no record");
    // A valid record, but as a file at the top of the library and not inside a folder.
    writeFile(library() / "a plain file", validText);

    // Regular files only, because reading the pipe here would block the test itself.
    std::map<fs::path, std::string> before;
    for (const auto& e : fs::recursive_directory_iterator(library()))
        if (e.is_regular_file()) before[e.path()] = readFile(e.path());

    store->reload();
    ASSERT_EQ(store->recordings().size(), 2u);
    EXPECT_EQ(store->recordings()[0].title, "Newer");
    EXPECT_EQ(store->recordings()[0].folder, library() / "newer");
    EXPECT_EQ(store->recordings()[1].id, older.id);
    // A reload announces itself once, however many recordings it found.
    EXPECT_EQ(notified, 1);

    std::map<fs::path, std::string> after;
    for (const auto& e : fs::recursive_directory_iterator(library()))
        if (e.is_regular_file()) after[e.path()] = readFile(e.path());
    // Compares names and contents, so a deleted, added or rewritten file would be noticed.
    EXPECT_EQ(before, after);
    EXPECT_TRUE(fs::is_fifo(library() / "pipe" / "recording.json"));
}

// With equal start times the sort has to keep the order in which the directory was listed.
// Otherwise entries could change places between reloads and count as a changed list.
TEST_F(RecordingStoreTest, EqualStartTimesKeepTheListingOrder) {
    for (const char* name : {"a", "b", "c", "d"}) writeRecord(name, kStart, name);
    writeRecord("later", kStart + 1s, "later");
    // The file system's order need not be alphabetical, so the expected order is taken from a
    // listing made here.
    std::vector<std::string> listing;
    for (const auto& e : fs::directory_iterator(library()))
        if (e.path().filename() != "later") listing.push_back(e.path().filename().string());

    store->reload();
    ASSERT_EQ(store->recordings().size(), 5u);
    EXPECT_EQ(store->recordings()[0].title, "later");
    for (std::size_t i = 0; i < listing.size(); ++i) EXPECT_EQ(store->recordings()[i + 1].title, listing[i]);
}

TEST_F(RecordingStoreTest, ReloadOfALargeLibraryWithSkippedEntriesEqualsAOneByOneScan) {
    // Enough folders to be read on several threads, start times that repeat so
    // that the listing's order decides, and entries to skip among them.
    for (int i = 0; i < 600; ++i) {
        const std::string name = "rec " + std::to_string(i);
        // Out of every ten folders four are to be skipped: a cut-off record, a folder without one,
        // a hidden folder and a folder in place of the record file.
        switch (i % 10) {
            case 3: writeFile(library() / name / "recording.json", "{\"id\": "); break;
            case 5: fs::create_directories(library() / name); break;
            case 7: writeRecord("." + name, kStart); break;
            case 8: fs::create_directories(library() / name / "recording.json"); break;
            // i % 13 gives 13 different start times for 360 records, so many of them are equal.
            default: writeRecord(name, kStart - std::chrono::minutes(i % 13), name); break;
        }
    }
    writeFile(library() / "a plain file", "{}");

    // The same rules, one entry after the other.
    std::vector<Recording> expected;
    for (const auto& e : fs::directory_iterator(library())) {
        const auto name = e.path().filename().string();
        const auto file = e.path() / "recording.json";
        // The same first two tests as for a reload: not hidden, and a regular file under the
        // record's name.
        if (name.front() == '.' || !fs::is_regular_file(file)) continue;
        auto record = RecordingStore::decodeRecording(readFile(file));
        if (!record) continue;
        record->folder = e.path();
        expected.push_back(*record);
    }
    // The sort is stable, so records with the same start stay in listing order.
    std::stable_sort(expected.begin(), expected.end(),
                     [](const Recording& a, const Recording& b) { return a.startedAt > b.startedAt; });
    // 600 folders less 4 out of every 10. This guards the scan itself, as an empty expectation
    // would prove little.
    ASSERT_EQ(expected.size(), 360u);

    store->reload();
    // Compares whole records and their order, so a result that depended on which thread finished
    // first would show up.
    EXPECT_EQ(store->recordings(), expected);
    store->reload();
    EXPECT_EQ(store->recordings(), expected);
    // The second reload gave the same list, so it must not count as a change.
    EXPECT_EQ(notified, 1);
}

// The new list is compared with the old one. An unchanged reload stays silent; a title edited on
// disk and a folder that is gone each count once.
TEST_F(RecordingStoreTest, ReloadNotifiesOnlyWhenTheListChanged) {
    auto r = writeRecord("one", kStart);
    store->reload();
    store->reload();
    EXPECT_EQ(notified, 1);
    r.title = "Renamed elsewhere";
    writeFile(r.folder / "recording.json", RecordingStore::encode(r));
    store->reload();
    EXPECT_EQ(notified, 2);
    fs::remove_all(r.folder);
    store->reload();
    EXPECT_EQ(notified, 3);
    EXPECT_TRUE(store->recordings().empty());
}

TEST_F(RecordingStoreTest, SaveReplacesInPlaceOrPutsANewRecordFirst) {
    std::vector<Recording> made;
    for (int i = 0; i < 4; ++i) {
        // Distinct start times, so the order in the list is certain.
        now += 1s;
        made.push_back(store->create(RecordingSource::inPerson, false));
    }
    // Newest first: made[3], made[2], made[1], made[0].
    auto third = store->recordings()[2];
    ASSERT_EQ(third.id, made[1].id);
    third.title = "Renamed";
    third.duration = 12.5;
    int before = notified;
    store->save(third);
    // One save, one notification; the entry keeps its index instead of moving to the front.
    EXPECT_EQ(notified, before + 1);
    EXPECT_EQ(store->recordings()[2].title, "Renamed");
    EXPECT_EQ(store->recordings().size(), 4u);
    EXPECT_EQ(RecordingStore::decodeRecording(readFile(third.folder / "recording.json"))->title, "Renamed");

    store->save(third);  // unchanged, but every save announces itself
    EXPECT_EQ(notified, before + 2);

    Recording fresh = third;
    // The same folder but a new id. Entries are told apart by id, so this is a further entry in
    // front, and it pushes the third recording from index 2 to 3.
    fresh.id = Uuid::generate();
    store->save(fresh);
    EXPECT_EQ(store->recordings()[0].id, fresh.id);
    EXPECT_EQ(store->recordings()[3].id, third.id);
    EXPECT_EQ(store->recording(third.id)->title, "Renamed");
    EXPECT_EQ(store->recording(Uuid::generate()), std::nullopt);
}

// save() does not throw. When the file cannot be written, the list still takes the change, so the
// user's edit stays visible.
TEST_F(RecordingStoreTest, SaveNeverCreatesAFolderButStillUpdatesTheList) {
    auto r = store->create(RecordingSource::zoom, false);
    fs::remove_all(r.folder);
    r.title = "Gone";
    store->save(r);
    // The folder was deleted from outside. Making it again would bring back a recording that
    // someone removed.
    EXPECT_FALSE(fs::exists(r.folder));
    EXPECT_EQ(store->recordings()[0].title, "Gone");

    Recording unset;
    unset.id = Uuid::generate();
    // A record without a folder points at the root, so an unguarded save would aim at
    // /recording.json.
    ASSERT_EQ(unset.folder, fs::path("/"));
    // The machine may happen to have such a file, so the state before and after is compared.
    bool rootHadOne = fs::exists("/recording.json");
    store->save(unset);
    EXPECT_EQ(fs::exists("/recording.json"), rootHadOne);
    EXPECT_EQ(store->recordings()[0].id, unset.id);

    auto kept = store->create(RecordingSource::zoom, false);
    auto original = readFile(kept.folder / "recording.json");
    kept.title = "Not written";
    {
        FileSizeLimit limit(16);
        store->save(kept);
    }
    // The failed write must not cut the old file short: it keeps its former bytes while the list
    // shows the new title.
    EXPECT_EQ(readFile(kept.folder / "recording.json"), original);
    EXPECT_EQ(store->recordings()[0].title, "Not written");
}

// The strict counterpart of save(): on failure it throws, and the list, the notifications and the
// old file stay as they were. A caller can therefore show the error without undoing anything.
TEST_F(RecordingStoreTest, ACheckedSaveChangesTheListOnlyWhenTheFileWasWritten) {
    struct Case {
        const char* what;
        // Null in the first case, which uses a file-size limit instead of damaging the folder.
        std::function<void(const Recording&)> breakIt;
        std::errc reason;
    };
    const Case cases[] = {
        {"file-size limit", nullptr, std::errc::file_too_large},
        {"folder deleted from outside", [](const Recording& r) { fs::remove_all(r.folder); },
         std::errc::no_such_file_or_directory},
        {"folder replaced by a file",
         [](const Recording& r) {
             fs::remove_all(r.folder);
             writeFile(r.folder, "not a folder");
         },
         std::errc::no_such_file_or_directory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = store->create(RecordingSource::zoom, false);
        const std::string before =
            fs::is_regular_file(r.folder / "recording.json") ? readFile(r.folder / "recording.json") : std::string();
        // Runs after the old text was read, since it may remove the file.
        if (c.breakIt) c.breakIt(r);
        const int notifiedBefore = notified;
        auto renamed = r;
        renamed.title = "Renamed";
        try {
            // Lives inside the try block, so it is already lifted when the handler runs its
            // checks.
            std::optional<FileSizeLimit> limit;
            if (!c.breakIt) limit.emplace(16);
            store->saveChecked(renamed);
            ADD_FAILURE() << "no error";
        } catch (const std::system_error& e) {
            // A folder replaced by a file is expected to give the same code as a missing folder,
            // not "not a directory".
            EXPECT_EQ(e.code(), std::make_error_code(c.reason));
            EXPECT_THAT(std::string(e.what()), ::testing::HasSubstr("recording.json"));
        }
        // The list still has the old title, which is the difference from save().
        EXPECT_EQ(store->recording(r.id)->title, r.title);
        EXPECT_EQ(notified, notifiedBefore);
        if (!c.breakIt) EXPECT_EQ(readFile(r.folder / "recording.json"), before);
        if (c.breakIt) EXPECT_FALSE(fs::is_directory(r.folder));
        // No temporary file is left behind.
        if (fs::is_directory(r.folder))
            for (const auto& entry : fs::directory_iterator(r.folder))
                EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
    }

    // Written: in the list, in place.
    auto r = store->create(RecordingSource::zoom, false);
    r.title = "Saved";
    store->saveChecked(r);
    EXPECT_EQ(store->recordings()[0].title, "Saved");
    // The reload proves that the title came from the file and not just from memory.
    store->reload();
    EXPECT_EQ(store->recording(r.id)->title, "Saved");
}

// Two segments chosen to differ: one has a speaker with a given name, the other has no speaker,
// starts after more than an hour (3725 s is 1:02:05) and holds right-to-left text.
Transcript sampleTranscript() {
    Transcript t;
    t.engine = "Deepgram";
    t.model = "nova-3";
    t.createdAt = kStart;
    TranscriptSegment a;
    a.start = 1;
    a.end = 2;
    a.speaker = "Speaker 1";
    a.text = "Hello";
    TranscriptSegment b;
    b.start = 3725;
    b.end = 3727;
    b.text = "\u05e9\u05dc\u05d5\u05dd";
    t.segments = {a, b};
    t.speakerNames = {{"Speaker 1", "Dana"}};
    return t;
}

// A transcript goes out as three files: JSON that is read back, and Markdown and plain text for
// people.
TEST_F(RecordingStoreTest, TranscriptFilesAreWrittenAndReadBack) {
    auto r = store->create(RecordingSource::zoom, false);
    EXPECT_EQ(RecordingStore::loadTranscript(r), std::nullopt);
    auto t = sampleTranscript();
    int before = notified;
    store->saveTranscript(t, r);
    // Writing a transcript leaves the list alone. The state in the record stays at none too, so
    // marking it is up to the caller, with a save of its own.
    EXPECT_EQ(notified, before);
    EXPECT_EQ(readFile(r.folder / "transcript.json"), RecordingStore::encode(t));
    EXPECT_EQ(readFile(r.folder / "Transcript.md"), t.markdown(r));
    EXPECT_EQ(readFile(r.folder / "Transcript.txt"), t.plainText(true));
    // Second 1 becomes 00:01, and "Speaker 1" appears under the given name Dana.
    EXPECT_THAT(readFile(r.folder / "Transcript.txt"), ::testing::StartsWith("[00:01] Dana: Hello"));
    auto loaded = RecordingStore::loadTranscript(r);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->segments, t.segments);
    EXPECT_EQ(loaded->speakerNames, t.speakerNames);
    EXPECT_EQ(store->recording(r.id)->transcriptState, TranscriptState::none);

    // Valid JSON with required fields missing reads as no transcript.
    writeFile(r.folder / "transcript.json", "{\"engine\": \"x\"}");
    EXPECT_EQ(RecordingStore::loadTranscript(r), std::nullopt);
    fs::remove(r.folder / "transcript.json");
    // As with records, a pipe in the file's place must give an answer and not a wait.
    ASSERT_EQ(::mkfifo((r.folder / "transcript.json").c_str(), 0600), 0);
    EXPECT_EQ(RecordingStore::loadTranscript(r), std::nullopt);
}

TEST_F(RecordingStoreTest, ATranscriptJsonThatCannotBeWrittenIsReported) {
    auto r = store->create(RecordingSource::zoom, false);
    // A folder in its place fails the write as a full disk would.
    fs::create_directories(r.folder / "transcript.json" / "inside");
    auto t = sampleTranscript();
    try {
        // The error about the JSON file comes after the other two were tried, so a reader still
        // finds the text.
        store->saveTranscript(t, r);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(std::string(e.what()), ::testing::StartsWith("Couldn't save the transcript: "));
    }
    // The renderings are written all the same; the record is untouched.
    EXPECT_EQ(readFile(r.folder / "Transcript.md"), t.markdown(r));
    EXPECT_EQ(readFile(r.folder / "Transcript.txt"), t.plainText(true));
    EXPECT_EQ(RecordingStore::loadTranscript(r), std::nullopt);
    EXPECT_EQ(store->recording(r.id)->transcriptState, TranscriptState::none);
}

TEST_F(RecordingStoreTest, TranscriptWritesReportEachFileThatFailed) {
    auto r = store->create(RecordingSource::zoom, false);
    auto t = sampleTranscript();
    EXPECT_TRUE(store->writeTranscriptFiles(t, r).empty());
    // Compares the encoded forms, so each field that is written takes part.
    EXPECT_EQ(RecordingStore::encode(*RecordingStore::loadTranscript(r)), RecordingStore::encode(t));

    // A folder in a rendering's place fails that file alone.
    fs::remove(r.folder / "Transcript.md");
    fs::create_directories(r.folder / "Transcript.md" / "inside");
    t.speakerNames["Speaker 1"] = "Lee";
    // With true, the renderings are written only if transcript.json was. Here it was, so the new
    // name reaches the JSON and the text file, and the Markdown file is the single failure.
    auto failures = store->writeTranscriptFiles(t, r, true);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].file, "Transcript.md");
    EXPECT_TRUE(failures[0].reason);
    EXPECT_EQ(RecordingStore::loadTranscript(r)->speakerNames.at("Speaker 1"), "Lee");
    EXPECT_EQ(readFile(r.folder / "Transcript.txt"), t.plainText(true));
    // Leaves no Transcript.md at all, so a later check can tell whether the next write made one.
    fs::remove_all(r.folder / "Transcript.md");

    // Past a file-size limit every file fails; with the renderings following the
    // transcript, they are not touched once it failed.
    const std::string txt = readFile(r.folder / "Transcript.txt");
    auto renamed = t;
    renamed.speakerNames["Speaker 1"] = "Kim";
    {
        FileSizeLimit limit(16);
        failures = store->writeTranscriptFiles(renamed, r, true);
    }
    // One failure and not three: after transcript.json failed, the other files were not tried.
    // They would otherwise carry the name Kim while the transcript still says Lee.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].file, "transcript.json");
    EXPECT_EQ(failures[0].reason, std::make_error_code(std::errc::file_too_large));
    EXPECT_EQ(RecordingStore::encode(*RecordingStore::loadTranscript(r)), RecordingStore::encode(t));
    EXPECT_EQ(readFile(r.folder / "Transcript.txt"), txt);
    EXPECT_FALSE(fs::exists(r.folder / "Transcript.md"));
    {
        FileSizeLimit limit(16);
        // The same limit without the flag: all three files are tried, and each reports its own
        // failure.
        failures = store->writeTranscriptFiles(renamed, r);
    }
    EXPECT_EQ(failures.size(), 3u);

    // A folder deleted from outside: one failure, nothing created.
    fs::remove_all(r.folder);
    failures = store->writeTranscriptFiles(t, r);
    // Without a folder there is one reason for all files, so it is reported once.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].reason, std::make_error_code(std::errc::no_such_file_or_directory));
    EXPECT_FALSE(fs::exists(r.folder));
}

TEST_F(RecordingStoreTest, TranscriptsGoNowhereForAVanishedOrUnsetFolder) {
    auto r = store->create(RecordingSource::zoom, false);
    fs::remove_all(r.folder);
    // Unlike a failed write of the JSON file, a missing folder is passed over without an
    // exception, which would end this test.
    store->saveTranscript(sampleTranscript(), r);
    EXPECT_FALSE(fs::exists(r.folder));

    Recording unset;
    bool rootHadOne = fs::exists("/Transcript.md");
    store->saveTranscript(sampleTranscript(), unset);
    EXPECT_EQ(fs::exists("/Transcript.md"), rootHadOne);
}

TEST_F(RecordingStoreTest, DeleteMovesTheFolderToARealTrash) {
    auto homeTrash = dir / "data" / "Trash";
    // A real trash folder inside the temporary one, so the layout on disk can be checked without
    // touching the user's trash.
    auto realStore = makeStore(std::make_shared<FreedesktopTrash>(homeTrash));
    auto r = realStore->create(RecordingSource::zoom, false);
    writeFile(r.folder / "Source" / "microphone.m4a", "audio");
    auto other = realStore->create(RecordingSource::inPerson, false);

    // The entry leaves the list during the call, while the folder moves only when the returned
    // task runs.
    auto task = realStore->deleteRecordingAndWait(r);
    ASSERT_EQ(realStore->recordings().size(), 1u);  // gone at once
    EXPECT_EQ(realStore->recordings()[0].id, other.id);
    EXPECT_TRUE(fs::exists(r.folder));  // the move waits for the task

    // The task is moved in because it can be run once.
    EXPECT_EQ(run(std::move(task)), std::nullopt);
    EXPECT_FALSE(fs::exists(r.folder));
    const std::string name = r.folder.filename().string();
    EXPECT_EQ(readFile(homeTrash / "files" / name / "Source" / "microphone.m4a"), "audio");
    auto info = readFile(homeTrash / "info" / (name + ".trashinfo"));
    // The info file stores the path with %20 for each space, while the folder under files keeps
    // its plain name.
    EXPECT_THAT(info, ::testing::MatchesRegex("\\[Trash Info\\]\nPath=/.*/Library/2025-03-04%2009-05%20Zoom%20Meeting\n"
                                              "DeletionDate=[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\n"));

    // The fire-and-forget form gets there too.
    realStore->deleteRecording(other);
    EXPECT_TRUE(realStore->recordings().empty());
    executor->runUntilIdle(20);
    EXPECT_FALSE(fs::exists(other.folder));
    EXPECT_TRUE(fs::exists(homeTrash / "info" / (other.folder.filename().string() + ".trashinfo")));
    // The library is empty now but must not be removed along with its last recording.
    EXPECT_TRUE(fs::is_directory(library()));
}

// The waiting form hands the error to its caller and logs nothing; the other form has no one to
// tell, so it logs. In both cases the entry has left the list and the folder is still in place.
TEST_F(RecordingStoreTest, AFailedMoveIsReportedOnlyToTheWaiterAndTheRecordComesBack) {
    std::vector<std::string> logLines;
    Log::setSink([&](const std::string& line) { logLines.push_back(line); });
    trash->failWith("the volume has no trash");
    auto a = store->create(RecordingSource::zoom, false);
    auto b = store->create(RecordingSource::zoom, false);

    int before = notified;
    auto task = store->deleteRecordingAndWait(a);
    EXPECT_EQ(notified, before + 1);
    EXPECT_EQ(run(std::move(task)), "the volume has no trash");

    store->deleteRecording(b);
    EXPECT_TRUE(store->recordings().empty());
    executor->runUntilIdle(20);
    // One line for two failures: it belongs to b, as the caller already had the error for a.
    ASSERT_EQ(logLines.size(), 1u);
    EXPECT_THAT(logLines[0], ::testing::HasSubstr("the volume has no trash"));
    // The fake trash lists attempts, failed ones included.
    EXPECT_EQ(trash->moved(), (std::vector<fs::path>{a.folder, b.folder}));

    // Nothing was deleted for good: both are listed again.
    store->reload();
    // The entries return through the reload, which finds the two untouched folders.
    EXPECT_EQ(store->recordings().size(), 2u);
}

// A record's folder decides what is moved, so a wrong one could take the whole library or the home
// folder along. Different spellings of the same places have to be caught, so comparing the text of
// the paths is not enough.
TEST_F(RecordingStoreTest, TheLibraryHomeAndRootAreNeverTrashed) {
    fs::create_directories(library());
    fs::create_directories(home());
    auto r = store->create(RecordingSource::zoom, false);
    // dir.path() and home() / ".." are the same folder, the one that holds both the library and
    // the home folder.
    std::vector<fs::path> refused = {
        "/", "", library(), library().string() + "/", library() / ".." / "Library", home(), dir.path(), home() / ".."};
    for (const auto& folder : refused) {
        Recording bad = r;
        bad.folder = folder;
        EXPECT_FALSE(store->mayTrash(folder)) << folder;
        // The refusal must hold in both ways of deleting and not just in mayTrash(): here as an
        // error for the waiter, below without any move.
        auto error = run(store->deleteRecordingAndWait(bad));
        EXPECT_TRUE(error) << folder;
        store->deleteRecording(bad);
        executor->runUntilIdle(20);
    }
    EXPECT_TRUE(trash->moved().empty());
    // An ordinary recording folder inside the library is still allowed, so the rule does not
    // simply refuse everything.
    EXPECT_TRUE(store->mayTrash(r.folder));
    // A link that leads to the library counts as the library.
    fs::create_symlink(library(), dir / "link-to-library");
    // The dot after the link makes the path go through it, and it ends in the library itself.
    EXPECT_FALSE(store->mayTrash(dir / "link-to-library" / "."));
    EXPECT_TRUE(fs::is_directory(library()));
}

}  // namespace
}  // namespace murmelode
