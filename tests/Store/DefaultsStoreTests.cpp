/*
 * Pins down how a key-value settings store converts, layers and persists its values, and how the
 * XDG folders are resolved. The reading and registration cases use an in-memory store, so no file
 * is involved. The fixture cases run the JSON file store in a temporary folder: a set or remove
 * changes memory at once and the disk later, so a case must flush, or let the store go out of
 * scope, before it reads the file back. The fixture also collects log lines, because a file that
 * is set aside has to be announced and ordinary use has to stay silent.
 */
#include "Core/JsonCoding.h"
#include "Core/Log.h"
#include "Platform/Linux/JsonFileDefaultsStore.h"
#include "Platform/Linux/XdgDirectories.h"
#include "Store/TempFolder.h"
#include "support/MemoryDefaultsStore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace murmelode {
namespace {

using test::MemoryDefaultsStore;
using test::readFile;
using test::ScopedEnv;
using test::TempFolder;
using test::writeFile;
using json = nlohmann::json;

// One stored JSON value with what boolean() and integer() must make of it.
struct Reading {
    json value;
    bool boolean;
    std::int64_t integer;
};

// Numbers lose their fraction toward zero, so 2.9 gives 2 and -2.9 gives -2. Text is read as an
// integer from its leading part: "  +007" gives 7 and "12abc" gives 12. The two readings of text
// are separate rules: "YES" is true although its integer is 0, so a boolean cannot be derived from
// integer() alone. Objects and arrays read as false and 0.
TEST(DefaultsStoreReadings, CoerceWhatTheyFind) {
    const std::vector<Reading> cases = {
        {true, true, 1},
        {false, false, 0},
        {0, false, 0},
        {7, true, 7},
        {-3, true, -3},
        {2.9, true, 2},
        {-2.9, true, -2},
        {0.0, false, 0},
        {"YES", true, 0},
        {"yes", true, 0},
        {"true", true, 0},
        {"no", false, 0},
        {"  +007", true, 7},
        {"-0", false, 0},
        {"0", false, 0},
        {"12abc", true, 12},
        {"abc", false, 0},
        {"", false, 0},
        {json::object({{"a", "b"}}), false, 0},
        {json::array({1}), false, 0},
    };
    // Each row gets a fresh store, and the dumped value in the message tells which row failed.
    for (const auto& c : cases) {
        MemoryDefaultsStore store;
        store.set("k", c.value);
        EXPECT_EQ(store.boolean("k"), c.boolean) << c.value.dump();
        EXPECT_EQ(store.integer("k"), c.integer) << c.value.dump();
    }
    // A missing key reads as false and 0, just like text such as "abc"; string() does tell absence
    // apart, by returning nullopt.
    MemoryDefaultsStore empty;
    EXPECT_FALSE(empty.boolean("missing"));
    EXPECT_EQ(empty.integer("missing"), 0);
    EXPECT_EQ(empty.string("missing"), std::nullopt);
}

// string() and dictionary() do not convert: the number 5 is no text and "five" is no dictionary,
// so both give nullopt. number() does convert, with 0 for text that holds no number and 2.5 for
// "2.5", fraction kept.
TEST(DefaultsStoreReadings, TextAndDictionaryOnlyOfTheirOwnType) {
    MemoryDefaultsStore store;
    store.set("n", 5);
    store.set("s", "five");
    store.set("d", json::object({{"x", "y"}}));
    EXPECT_EQ(store.string("n"), std::nullopt);
    EXPECT_EQ(store.string("s"), "five");
    EXPECT_EQ(store.dictionary("s"), std::nullopt);
    // An ASSERT, because the next check dereferences the optional.
    ASSERT_TRUE(store.dictionary("d"));
    EXPECT_EQ(store.dictionary("d")->at("x"), "y");
    EXPECT_EQ(store.number("s"), 0);
    store.set("f", "2.5");
    EXPECT_EQ(store.number("f"), 2.5);
}

// Registered defaults form a layer below the user's values. Reads fall through to it, but
// hasUserValue, userValues and the write count must not see it, or defaults would end up stored as
// if the user had chosen them.
TEST(DefaultsStoreRegistration, SitsUnderTheUserValueAndIsNeverWritten) {
    MemoryDefaultsStore store;
    store.registerDefaults({{"flag", true}, {"rate", 15}});
    EXPECT_TRUE(store.boolean("flag"));
    EXPECT_EQ(store.integer("rate"), 15);
    EXPECT_FALSE(store.hasUserValue("flag"));
    EXPECT_EQ(store.writes(), 0);
    EXPECT_TRUE(store.userValues().empty());

    // The user's false has to hide the registered true, so a lookup must ask whether a user value
    // is present and not whether it is true.
    store.set("flag", false);
    EXPECT_FALSE(store.boolean("flag"));
    EXPECT_TRUE(store.hasUserValue("flag"));
    EXPECT_EQ(store.registeredValue("flag"), json(true));

    // Removing uncovers the registered value again, so the flag goes from false back to true.
    store.remove("flag");
    EXPECT_TRUE(store.boolean("flag"));
    // A null value removes, as it does in every backend.
    store.set("rate", 20);
    // The rate goes from 20 back to the registered 15, not to 0 and not to a stored null.
    store.set("rate", nullptr);
    EXPECT_EQ(store.integer("rate"), 15);
}

// Gives each case a folder of its own and a record of what was logged while it ran.
class JsonFileDefaults : public ::testing::Test {
protected:
    void SetUp() override {
        // The sink captures this, so TearDown has to take it out before the fixture is destroyed.
        Log::setSink([this](const std::string& line) { logLines.push_back(line); });
    }
    void TearDown() override { Log::setSink(nullptr); }

    // Mirrors the naming rule of the store: the domain plus ".json", directly in the store's
    // folder.
    std::filesystem::path file(const std::string& domain = "com.example.App") const {
        return dir.path() / (domain + ".json");
    }
    // A directory iterator promises no order, so the names are sorted before they are compared
    // with a fixed list.
    std::vector<std::filesystem::path> entries() const {
        std::vector<std::filesystem::path> out;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }

    TempFolder dir;
    std::vector<std::string> logLines;
};

TEST_F(JsonFileDefaults, EverySetRewritesTheFileWithTypesKept) {
    auto folder = dir.path() / "murmelode" / "defaults";  // created on the first write
    {
        // The inner scope ends this store before a second one opens the same file, so what the
        // second one reads can only have come from the disk.
        JsonFileDefaultsStore store(folder, "com.example.App");
        EXPECT_EQ(store.file(), folder / "com.example.App.json");
        EXPECT_FALSE(std::filesystem::exists(store.file()));

        store.set("flag", true);
        ASSERT_TRUE(store.flush(10));
        EXPECT_EQ(json::parse(readFile(store.file())), json({{"flag", true}}));
        store.set("rate", 15);
        store.set("ratio", 1.5);
        store.set("name", "Me");
        store.set("models", json::object({{"openAI", "whisper-1"}}));
        ASSERT_TRUE(store.flush(10));
        // The five keys are flag, rate, ratio, name and models: a write puts out the whole state,
        // not just the latest set.
        EXPECT_EQ(json::parse(readFile(store.file())).size(), 5u);
        store.remove("name");
        ASSERT_TRUE(store.flush(10));
        EXPECT_FALSE(json::parse(readFile(store.file())).contains("name"));
    }
    JsonFileDefaultsStore again(folder, "com.example.App");
    auto rate = again.userValue("rate");
    ASSERT_TRUE(rate);
    // nlohmann::json treats 15 and 15.0 as equal, so the type is checked on its own; the
    // comparison alone would miss an integer that came back as a float.
    EXPECT_TRUE(rate->is_number_integer());
    EXPECT_EQ(*rate, 15);
    EXPECT_TRUE(again.userValue("ratio")->is_number_float());
    EXPECT_EQ(again.userValue("flag"), json(true));
    EXPECT_EQ(again.dictionary("models")->at("openAI"), "whisper-1");
    EXPECT_EQ(again.userValue("name"), std::nullopt);
    // No temporary files are left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
}

// The whole object is loaded and written back, so a key this program knows nothing about keeps its
// value, nested parts included. Writing known keys alone would lose the settings of another build.
TEST_F(JsonFileDefaults, UnknownKeysSurviveARewrite) {
    writeFile(file(), R"({"fromANewerBuild": {"nested": [1, 2.5, "x"]}, "flag": false})");
    JsonFileDefaultsStore store(dir.path(), "com.example.App");
    store.set("flag", true);
    ASSERT_TRUE(store.flush(10));
    auto saved = json::parse(readFile(file()));
    EXPECT_EQ(saved["fromANewerBuild"], json::parse(R"({"nested": [1, 2.5, "x"]})"));
    EXPECT_EQ(saved["flag"], true);
    EXPECT_TRUE(logLines.empty());
}

// The contents fail in different ways: broken syntax, valid JSON whose top level is no object, a
// byte that is not UTF-8, and nesting past the bound. In each case the store starts out empty, and
// the old bytes have to survive the first write under another name.
TEST_F(JsonFileDefaults, UnreadableFileIsSetAsideBeforeTheFirstWrite) {
    // A value nested 100,000 deep (about 200 KB) once overflowed the stack at every start.
    const std::string deep = "{\"a\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
    const std::vector<std::string> broken = {"{not json", "[1, 2]", "\"text\"", "", "{\"a\": \"\xff\"}", deep};
    for (const auto& content : broken) {
        // A new folder per content keeps the count of set-aside files at one for each round,
        // although the clock stands still.
        TempFolder local;
        logLines.clear();
        auto path = local.path() / "com.example.App.json";
        writeFile(path, content);
        // The clock supplies the time stamp in the set-aside name. The pattern below checks its
        // shape only, eight digits, a dash and six digits.
        auto clock = [] { return std::chrono::system_clock::from_time_t(1741079100); };
        JsonFileDefaultsStore store(local.path(), "com.example.App", clock);
        EXPECT_TRUE(store.userValues().empty());
        EXPECT_EQ(readFile(path), content) << "untouched until a write";

        // Two sets but one file set aside and one log line: the move belongs to the first write
        // and is not repeated for later sets.
        store.set("flag", true);
        store.set("other", 1);
        ASSERT_TRUE(store.flush(10));
        std::vector<std::filesystem::path> asides;
        for (const auto& e : std::filesystem::directory_iterator(local.path()))
            if (e.path().filename().string().starts_with("com.example.App.json.unreadable-"))
                asides.push_back(e.path());
        ASSERT_EQ(asides.size(), 1u) << content;
        EXPECT_EQ(readFile(asides[0]), content);
        EXPECT_THAT(asides[0].filename().string(),
                    ::testing::MatchesRegex(R"(com\.example\.App\.json\.unreadable-[0-9]{8}-[0-9]{6})"));
        EXPECT_EQ(json::parse(readFile(path)), json({{"flag", true}, {"other", 1}}));
        ASSERT_EQ(logLines.size(), 1u);
        // The log line carries the full path, which is how a user can find the old settings again.
        EXPECT_THAT(logLines[0], ::testing::HasSubstr(asides[0].string()));
    }
}

TEST_F(JsonFileDefaults, NestingIsReadUpToTheBound) {
    // The top-level object counts as one level, so maxNesting - 1 arrays inside it reach the bound
    // exactly and must still be read.
    const int levels = JsonCoding::maxNesting - 1;  // inside the top-level object
    const std::string value = std::string(levels, '[') + "7" + std::string(levels, ']');
    writeFile(file(), "{\"fromANewerBuild\": " + value + "}");
    JsonFileDefaultsStore store(dir.path(), "com.example.App");
    EXPECT_EQ(store.userValue("fromANewerBuild"), json::parse(value));
    // The store's own domain can be asked for by name as well and shows the one key of the file.
    EXPECT_EQ(store.persistentDomain("com.example.App")->size(), 1u);

    // One level more and the other domain reads as absent.
    writeFile(file("com.example.Deeper"), "{\"x\": [" + value + "]}");
    // The extra bracket makes the depth maxNesting + 1. For a domain that is only being read this
    // means nullopt, with nothing logged.
    EXPECT_EQ(store.persistentDomain("com.example.Deeper"), std::nullopt);
    EXPECT_TRUE(logLines.empty());
}

// Both rounds use the same fixed time, so the second file would get the name of the first. The
// store has to find a free name instead of renaming over the earlier one.
TEST_F(JsonFileDefaults, SetAsideNeverReplacesAnEarlierOne) {
    auto clock = [] { return std::chrono::system_clock::from_time_t(1741079100); };
    // There is no flush here: the store going out of scope at the end of the round writes what is
    // pending, so the set-aside file exists before the next round puts broken text in place.
    for (int round = 0; round < 2; ++round) {
        writeFile(file(), "broken " + std::to_string(round));
        JsonFileDefaultsStore store(dir.path(), "com.example.App", clock);
        store.set("k", round);
    }
    int asides = 0;
    // Matches ".unreadable-" anywhere in the name, since nothing here fixes how the second name
    // differs from the first.
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().filename().string().find(".unreadable-") != std::string::npos) ++asides;
    EXPECT_EQ(asides, 2);
}

TEST_F(JsonFileDefaults, AFolderInThePlaceOfTheFileIsSetAsideToo) {
    // A file cannot be renamed over a folder, so without moving the folder away first each write
    // would fail. The subfolder makes sure it is not empty.
    std::filesystem::create_directories(file() / "inside");
    JsonFileDefaultsStore store(dir.path(), "com.example.App");
    store.set("k", "v");
    ASSERT_TRUE(store.flush(10));
    EXPECT_EQ(json::parse(readFile(file())), json({{"k", "v"}}));
    EXPECT_EQ(logLines.size(), 1u);
}

// A missing file is the normal first start: no set-aside file and no log line may come from it.
TEST_F(JsonFileDefaults, AMissingFileNeedsNoSettingAside) {
    JsonFileDefaultsStore store(dir.path(), "com.example.App");
    store.set("k", 1);
    ASSERT_TRUE(store.flush(10));
    EXPECT_EQ(entries(), std::vector<std::filesystem::path>{"com.example.App.json"});
    EXPECT_TRUE(logLines.empty());
}

// JSON has no form for NaN or infinity, and nlohmann::json would write them as null, which in this
// store means removal. The set therefore throws and leaves memory as it was. The second value
// hides infinity in an array, so the check has to go into nested values.
TEST_F(JsonFileDefaults, NonFiniteNumbersAreRefused) {
    JsonFileDefaultsStore store(dir.path(), "com.example.App");
    EXPECT_THROW(store.set("x", std::numeric_limits<double>::quiet_NaN()), std::invalid_argument);
    EXPECT_THROW(store.set("x", json::array({1.0, std::numeric_limits<double>::infinity()})), std::invalid_argument);
    EXPECT_FALSE(store.hasUserValue("x"));
    EXPECT_FALSE(std::filesystem::exists(file()));
}

// persistentDomain looks up another domain's file in the same folder. A missing file, a broken one
// and an unacceptable name all give nullopt.
TEST_F(JsonFileDefaults, OtherDomainsAreReadFromTheirOwnFiles) {
    writeFile(file("com.example.Old"), R"({"provider": "openAI", "videoFrameRate": 30})");
    writeFile(file("com.example.Broken"), "{");
    JsonFileDefaultsStore store(dir.path(), "com.example.App");
    auto old = store.persistentDomain("com.example.Old");
    ASSERT_TRUE(old);
    EXPECT_EQ(old->at("provider"), "openAI");
    EXPECT_EQ(old->at("videoFrameRate"), 30);
    EXPECT_EQ(store.persistentDomain("com.example.Missing"), std::nullopt);
    EXPECT_EQ(store.persistentDomain("com.example.Broken"), std::nullopt);
    // A domain becomes part of a file name, so a slash or a leading dot is refused; otherwise
    // "../com.example.Old" would point outside the folder. Reading answers nullopt, while
    // constructing a store throws.
    for (std::string_view bad : {"", "../com.example.Old", "a/b", ".hidden"}) {
        EXPECT_EQ(store.persistentDomain(bad), std::nullopt) << bad;
        EXPECT_THROW(JsonFileDefaultsStore(dir.path(), std::string(bad)), std::invalid_argument) << bad;
    }
    // Reading another domain never writes it.
    EXPECT_EQ(readFile(file("com.example.Broken")), "{");
}

TEST_F(JsonFileDefaults, SetsReturnAtOnceAndTheWriterPutsTheLatestStateOnDisk) {
    // A long coalescing time: nothing can reach the disk before the flush asks for it.
    JsonFileDefaultsStore store(dir.path(), "com.example.App", nullptr, 30);
    const auto begun = std::chrono::steady_clock::now();
    // 200 sets of one key with lengths from 1 to 200; just the last one has to show up on disk.
    for (int i = 1; i <= 200; ++i) store.set("model", std::string(std::size_t(i), 'x'));
    store.set("flag", true);
    // Removing a key that was never set must neither fail nor leave a trace in the file.
    store.remove("gone");
    store.set("flag", false);
    // Five seconds is generous for a slow machine, yet well below the coalescing time of 30, so a
    // set that waited for the writer would be caught.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(5));
    EXPECT_FALSE(std::filesystem::exists(file())) << "a set waited for the disk";
    EXPECT_EQ(store.userValue("model"), json(std::string(200, 'x'))) << "reads see the sets at once";

    ASSERT_TRUE(store.flush(10));
    EXPECT_EQ(json::parse(readFile(file())), json({{"model", std::string(200, 'x')}, {"flag", false}}));
    // With nothing pending, a flush succeeds even when it is given no time at all.
    EXPECT_TRUE(store.flush(0)) << "nothing left";
    EXPECT_EQ(entries(), std::vector<std::filesystem::path>{"com.example.App.json"});

    // Sets after a write go out with the next one; the earlier values stay.
    store.set("later", 1);
    ASSERT_TRUE(store.flush(10));
    // The three keys are model, flag and later.
    EXPECT_EQ(json::parse(readFile(file())).size(), 3u);
    EXPECT_TRUE(logLines.empty());
}

TEST_F(JsonFileDefaults, EveryStoreIsWrittenWhenTheProgramQuitsOrAStoreGoes) {
    auto other = dir.path() / "other";
    {
        // Two stores with different folders and domains are alive together, so flushAll has to
        // reach more than the latest one.
        JsonFileDefaultsStore store(dir.path(), "com.example.App", nullptr, 30);
        JsonFileDefaultsStore updater(other, "com.example.App.Updater", nullptr, 30);
        store.set("a", 1);
        updater.set("b", 2);
        // What quitting does, across the stores of the process.
        EXPECT_TRUE(JsonFileDefaultsStore::flushAll(10));
        EXPECT_EQ(json::parse(readFile(file())), json({{"a", 1}}));
        EXPECT_EQ(json::parse(readFile(other / "com.example.App.Updater.json")), json({{"b", 2}}));

        // A store that goes writes what is left without waiting out its coalescing.
        store.set("a", 3);
        updater.set("b", 4);
    }
    EXPECT_EQ(json::parse(readFile(file())), json({{"a", 3}}));
    EXPECT_EQ(json::parse(readFile(other / "com.example.App.Updater.json")), json({{"b", 4}}));
    // Both stores are gone by now. flushAll must no longer count them, and having nothing to do is
    // a success.
    EXPECT_TRUE(JsonFileDefaultsStore::flushAll(1)) << "no store is left to flush";
}

// A process killed outright while it sets a value over and over, as typing does,
// leaves a file that reads, with every value that was written before.
TEST_F(JsonFileDefaults, AKillDuringTypingLeavesAReadableFileWithTheEarlierValues) {
    // The rounds differ in how long the typing goes on before the kill: at least 0, 21 and 42 ms,
    // so the signal lands at different moments of the writing.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        TempFolder local;
        const auto path = local.path() / "com.example.App.json";
        // Through this pipe the child reports that "earlier" has been flushed. Without that signal
        // the kill could come before the value was ever due on disk.
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            // Built after the fork, in the child: fork copies only the calling thread, so a thread
            // started by a store in the parent would not run here.
            JsonFileDefaultsStore store(local.path(), "com.example.App");
            store.set("earlier", "kept");
            // _exit ends the child without running the exit handlers it inherited from the test
            // program.
            if (!store.flush(10)) ::_exit(2);
            char byte = 1;
            if (::write(ready[1], &byte, 1) != 1) ::_exit(3);
            // Runs until the kill. The lengths rise from 2 to 5000 and then start again at 1, so
            // the file grows and at times shrinks; a file overwritten in place could then be
            // caught half new and half old.
            for (std::size_t i = 1;; ++i) {
                store.set("typed", std::string(1 + i % 5000, 'x'));
                ::usleep(500);
            }
        }
        ::close(ready[1]);
        char byte = 0;
        // If the child gave up early, its end of the pipe closes and read returns 0. That works
        // because the parent has closed its own writing end first.
        ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the child's first write failed";
        ::close(ready[0]);
        // Killed once the typing is being written.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        bool typing = false;
        while (!typing && std::chrono::steady_clock::now() < deadline) {
            // The file is read while the child keeps replacing it. A result that does not parse
            // merely counts as not yet typed here; the strict check comes after the kill.
            auto parsed = JsonCoding::read(readFile(path));
            typing = parsed && parsed->is_object() && parsed->contains("typed");
            if (!typing) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        for (int i = 0; i < round * 7; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(3));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // Checked after the kill and the wait, so a failure here does not leave a child running.
        ASSERT_TRUE(typing) << "no typing reached the disk";
        // The child must have died from the signal and not by one of its own exits.
        ASSERT_TRUE(WIFSIGNALED(status));

        auto parsed = JsonCoding::read(readFile(path));
        ASSERT_TRUE(parsed && parsed->is_object()) << readFile(path);
        EXPECT_EQ(parsed->value("earlier", ""), "kept");
        const std::string typed = parsed->value("typed", "");
        EXPECT_FALSE(typed.empty());
        // Any length is fine, as it depends on the moment of the kill, but the value has to be one
        // that was set: nothing but x.
        EXPECT_EQ(typed.find_first_not_of('x'), std::string::npos);
        // Nothing but the file (a temporary one may be left by the write that was cut short).
        for (const auto& e : std::filesystem::directory_iterator(local.path())) {
            const auto name = e.path().filename().string();
            EXPECT_TRUE(name == "com.example.App.json" || name.starts_with(".")) << name;
        }
    }
}

// The text of a user-dirs file and the folder it should give, or nullopt when it holds no usable
// entry.
struct UserDirsCase {
    std::string text;
    std::optional<std::string> expected;
};

// A value must be quoted and either absolute or begin with $HOME as a whole word, so "$HOMEWORK/x"
// is refused. A trailing slash is dropped and \" becomes a quote. Of several usable lines the last
// one wins, but an unusable line does not cancel an earlier good one: "/kept" followed by "bad"
// stays "/kept".
TEST(XdgDirectories, UserDirsEntries) {
    const std::vector<UserDirsCase> cases = {
        {"XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n", "/home/u/Docs"},
        {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", "/home/u/Dokumente"},
        {"XDG_DOCUMENTS_DIR=\"/srv/papers/\"", "/srv/papers"},
        {"  XDG_DOCUMENTS_DIR = \"$HOME/My \\\"Docs\\\"\"\n", "/home/u/My \"Docs\""},
        {"XDG_DOCUMENTS_DIR=\"$HOME\"\n", "/home/u"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/\"\n", "/home/u"},
        {"XDG_DOCUMENTS_DIR=\"Documents\"\n", std::nullopt},
        {"XDG_DOCUMENTS_DIR=\"$HOMEWORK/x\"\n", std::nullopt},
        {"XDG_DOCUMENTS_DIR=\"$HOME/unclosed\n", std::nullopt},
        {"XDG_DOCUMENTS_DIRS=\"/wrong\"\n", std::nullopt},
        {"#XDG_DOCUMENTS_DIR=\"/commented\"\n", std::nullopt},
        {"XDG_DOCUMENTS_DIR=\"/first\"\nXDG_DOCUMENTS_DIR=\"/second\"\n", "/second"},
        {"XDG_DOCUMENTS_DIR=\"/kept\"\nXDG_DOCUMENTS_DIR=\"bad\"\n", "/kept"},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        // The home folder is passed in, so $HOME in the text becomes /home/u whatever the
        // environment says.
        auto found = Xdg::userDirsEntry(c.text, "XDG_DOCUMENTS_DIR", "/home/u");
        if (c.expected) {
            ASSERT_TRUE(found) << c.text;
            EXPECT_EQ(found->string(), *c.expected) << c.text;
        } else {
            EXPECT_EQ(found, std::nullopt) << c.text;
        }
    }
}

TEST(XdgDirectories, FoldersFollowTheEnvironment) {
    TempFolder dir;
    auto home = dir / "home";
    // This folder is not created first: the defaults are worked out from the name alone.
    ScopedEnv h("HOME", home.string());
    {
        ScopedEnv c("XDG_CONFIG_HOME", std::nullopt);
        // The XDG rules call for absolute paths, so a relative value counts as unset and the
        // default under the home folder is used.
        ScopedEnv d("XDG_DATA_HOME", "relative/is/ignored");
        EXPECT_EQ(Xdg::configHome(), home / ".config");
        EXPECT_EQ(Xdg::dataHome(), home / ".local" / "share");
        EXPECT_EQ(Xdg::documentsDirectory(), home / "Documents");
        EXPECT_EQ(JsonFileDefaultsStore::defaultFolder(), home / ".config" / "murmelode" / "defaults");
    }
    ScopedEnv c("XDG_CONFIG_HOME", (dir / "cfg").string());
    ScopedEnv d("XDG_DATA_HOME", (dir / "data").string());
    EXPECT_EQ(Xdg::dataHome(), dir / "data");
    // The configuration folder has no user-dirs.dirs yet, so the answer is still the default in
    // the home folder.
    EXPECT_EQ(Xdg::documentsDirectory(), home / "Documents");
    writeFile(dir / "cfg" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Papiere\"\n");
    // The answer changes as soon as the file exists, so the lookup must not keep an earlier
    // result.
    EXPECT_EQ(Xdg::documentsDirectory(), home / "Papiere");
    auto folders = Xdg::userFolders();
    EXPECT_EQ(folders.home, home);
    EXPECT_EQ(folders.documents, home / "Papiere");
}

}  // namespace
}  // namespace murmelode
