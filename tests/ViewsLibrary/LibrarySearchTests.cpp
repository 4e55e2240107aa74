#include "Views/Library/LibrarySearch.h"
#include "ViewsLibrary/LibraryFixture.h"

#include <gmock/gmock.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

using namespace murmelode;
using namespace murmelode::test;
using murmelode::Library::LibrarySearch;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

class LibrarySearchTest : public LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        standup = add("Standup", RecordingSource::inPerson);  // no transcript
        budget = add("Weekly budget review");
        store->saveTranscript(transcriptOf({segment(0, "Speaker 1", "We should ship the release on Thursday."),
                                            segment(5, "Speaker 2", "The budget for next quarter looks fine.")},
                                           {{"Speaker 1", "  Dana Levi\t"}}),
                              budget);
        cafe = add("Café planning", RecordingSource::systemAudio);
        store->saveTranscript(transcriptOf({segment(0, std::nullopt, "Migrate the SERVERS this weekend.")}), cafe);
        broken = add("Retro");
        writeFile(broken.folder / "transcript.json", "{\"engine\": 1}");
    }

    // The search's answer once its check of the transcript files ran to its end.
    std::vector<Recording> filter(const std::vector<Recording>& recordings, std::string_view query) {
        search.setRecordings(recordings);
        search.setQuery(query);
        search.start();
        EXPECT_TRUE(executor->runUntilIdle(30));
        EXPECT_TRUE(search.isSettled()) << query;
        return search.results();
    }

    Recording standup, budget, cafe, broken;
    LibrarySearch search{executor, std::string("en_US")};
};

TEST_F(LibrarySearchTest, TitlesTranscriptsAndGivenSpeakerNames) {
    struct Row {
        const char* query;
        std::vector<std::string> found;
    };
    const std::vector<Row> rows = {
        // Blank queries keep everything, newest first.
        {"", {"Retro", "Café planning", "Weekly budget review", "Standup"}},
        {" \t  ", {"Retro", "Café planning", "Weekly budget review", "Standup"}},
        {"  standup\t", {"Standup"}},
        {"WEEKLY", {"Weekly budget review"}},
        // Only in a transcript, in any letter case.
        {"thursday", {"Weekly budget review"}},
        {"servers this", {"Café planning"}},
        // The rendered text shows a named speaker under the given name, not the label.
        {"dana levi", {"Weekly budget review"}},
        {"Speaker 1", {}},
        {"speaker 2: the budget", {"Weekly budget review"}},
        // Diacritics count.
        {"CAFÉ", {"Café planning"}},
        {"cafe", {}},
        // A broken transcript takes part in no search, its title still does.
        {"engine", {}},
        {"retro", {"Retro"}},
        {"nothing like this", {}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(titles(filter(store->recordings(), row.query)), row.found) << "query: " << row.query;
}

TEST_F(LibrarySearchTest, EachSearchFollowsTheTranscriptFilesOnDisk) {
    EXPECT_THAT(titles(filter(store->recordings(), "quarter")), ElementsAre("Weekly budget review"));
    EXPECT_EQ(search.filesReadByLastCheck(), 3u);  // every title missed; three transcript files exist
    EXPECT_THAT(titles(filter(store->recordings(), "weekend")), ElementsAre("Café planning"));
    EXPECT_EQ(search.filesReadByLastCheck(), 0u);  // nothing changed on disk

    // Rewritten through the store (a new file), and a speaker renamed.
    store->saveTranscript(
        transcriptOf({segment(0, "Speaker 1", "Hiring plan for the autumn.")}, {{"Speaker 1", "Noa"}}), budget);
    EXPECT_THAT(filter(store->recordings(), "quarter"), IsEmpty());
    EXPECT_EQ(search.filesReadByLastCheck(), 1u);
    EXPECT_THAT(titles(filter(store->recordings(), "noa: hiring")), ElementsAre("Weekly budget review"));

    // Rewritten in place to the same size with its old modification time: the change
    // time still tells.
    auto path = cafe.folder / "transcript.json";
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    auto text = readFile(path);
    auto at = text.find("SERVERS");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 7, "CLIENTS");
    {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(0);
        f << text;
    }
    timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_THAT(titles(filter(store->recordings(), "clients")), ElementsAre("Café planning"));
    EXPECT_THAT(filter(store->recordings(), "servers"), IsEmpty());

    // A transcript removed: found by its title only.
    fs::remove(path);
    EXPECT_THAT(filter(store->recordings(), "clients"), IsEmpty());
    EXPECT_THAT(titles(filter(store->recordings(), "planning")), ElementsAre("Café planning"));
    // A file that becomes valid is read again.
    writeFile(broken.folder / "transcript.json", readFile(budget.folder / "transcript.json"));
    EXPECT_THAT(titles(filter(store->recordings(), "autumn")), ElementsAre("Retro", "Weekly budget review"));
}

TEST_F(LibrarySearchTest, TitlesMatchAtOnceAndTranscriptsFillInInTheStoresOrder) {
    // Order: Retro, Café planning, Weekly budget review, Standup. "we" is in one
    // title, and in the transcripts of Café planning ("weekend") and the review.
    search.setRecordings(store->recordings());
    search.setQuery("we");
    EXPECT_THAT(titles(search.results()), ElementsAre("Weekly budget review"));
    EXPECT_FALSE(search.isSettled());  // not started: no file is read yet
    search.start();
    EXPECT_THAT(titles(search.results()), ElementsAre("Weekly budget review"));
    ASSERT_TRUE(executor->runUntilIdle(30));
    EXPECT_TRUE(search.isSettled());
    EXPECT_THAT(titles(search.results()), ElementsAre("Café planning", "Weekly budget review"));

    // Typing on: what matched stays listed until the check has looked again.
    search.setQuery("weekend");
    EXPECT_FALSE(search.isSettled());
    EXPECT_THAT(titles(search.results()), ElementsAre("Café planning", "Weekly budget review"));
    ASSERT_TRUE(executor->runUntilIdle(30));
    EXPECT_THAT(titles(search.results()), ElementsAre("Café planning"));
    // An unrelated query starts from its titles.
    search.setQuery("thursday");
    EXPECT_THAT(search.results(), IsEmpty());
    ASSERT_TRUE(executor->runUntilIdle(30));
    EXPECT_THAT(titles(search.results()), ElementsAre("Weekly budget review"));

    // A check replaced before it finished settles nothing; the last query's does.
    search.setQuery("servers");
    search.setQuery("quarter");
    ASSERT_TRUE(executor->runUntilIdle(30));
    EXPECT_TRUE(search.isSettled());
    EXPECT_THAT(titles(search.results()), ElementsAre("Weekly budget review"));

    // A saved transcript: the standing query keeps its rows until the new text is checked.
    store->saveTranscript(transcriptOf({segment(0, "Speaker 1", "Nothing about money.")}), budget);
    search.refresh();
    EXPECT_FALSE(search.isSettled());
    EXPECT_THAT(titles(search.results()), ElementsAre("Weekly budget review"));
    ASSERT_TRUE(executor->runUntilIdle(30));
    EXPECT_THAT(search.results(), IsEmpty());
    EXPECT_EQ(search.filesReadByLastCheck(), 1u);

    // A blank query is settled at once, whatever the files hold.
    search.setQuery("  ");
    EXPECT_TRUE(search.isSettled());
    EXPECT_EQ(search.results().size(), 4u);
}

TEST_F(LibrarySearchTest, ASearchDestroyedWhileItsCheckRunsDropsTheAnswer) {
    {
        LibrarySearch gone(executor, std::string("en_US"));
        gone.setRecordings(store->recordings());
        gone.setQuery("thursday");
        gone.start();
    }
    EXPECT_TRUE(executor->runUntilIdle(30));  // the batches find no search to hand to
}

TEST(LibrarySearchKey, LetterCaseByTheLocale) {
    using Library::searchKey;
    EXPECT_EQ(searchKey("STRASSE Straße", "de_DE"), searchKey("strasse strasse", "de_DE"));
    EXPECT_EQ(searchKey("I", "en_US"), "i");
    EXPECT_EQ(searchKey("I", "tr_TR"), "ı");
    EXPECT_EQ(searchKey("İ", "tr"), "i");
    // Composed and decomposed forms are the same text.
    EXPECT_EQ(searchKey("Cafe\u0301", "en_US"), searchKey("CAFÉ", "en_US"));
    EXPECT_NE(searchKey("cafe", "en_US"), searchKey("café", "en_US"));
}

}  // namespace
