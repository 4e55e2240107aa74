/*
 * Runs Updater against a local HTTP server, with a recording notifier and an executor the tests
 * turn by hand. The fixture builds the collaborators; a test scripts /feed.json, creates an
 * updater, lets the executor run and compares posts, events and request counts. An updater with a
 * feed and automatic checks on makes its first check at launch, so tests run the executor until
 * idle before they ask for more. Days pass only through advanceBy, which takes seconds.
 */
#include "Control/Updater.h"

#include "Async/ManualExecutor.h"
#include "Async/Spawn.h"
#include "Control/Notifier.h"
#include "Core/AppInfo.h"
#include "Core/Log.h"
#include "support/MemoryDefaultsStore.h"
#include "support/ProviderServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <utility>
#include <vector>

namespace murmelode {
namespace {

using test::ProviderServer;
using test::ScriptedResponse;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

class RecordingNotifier : public Notifier {
public:
    std::vector<std::pair<std::string, std::string>> posts;
    void setUp() override {}
    void post(const std::string& title, const std::string& body) override { posts.emplace_back(title, body); }
};

// Wraps the check so that a test can tell a finished one from one still suspended. The coroutine
// writes through done at its end, so the flag must outlive it.
Task<void> runCheck(std::shared_ptr<Updater> updater, bool userInitiated, bool* done) {
    co_await Updater::check(updater, userInitiated);
    *done = true;
}

class UpdaterTest : public ::testing::Test {
protected:
    UpdaterTest() {
        // The sink is static and would outlast the fixture, so the destructor takes it out again.
        Log::setSink([](const std::string&) {});
    }
    ~UpdaterTest() override { Log::setSink(nullptr); }

    // Each call returns a new set that shares the fixture's store, notifier and executor, so a
    // second updater in the same test sees the settings the first one saved. The version is fixed
    // because the expected messages quote it.
    Updater::Collaborators collaborators(std::optional<std::string> feed) {
        Updater::Collaborators c;
        c.defaults = defaults;
        c.notifier = notifier;
        // The callback holds the fixture itself and records the call in events, where its order
        // against other effects can be checked.
        c.activateApplication = [this] { events.push_back("activate"); };
        c.feedAddress = std::move(feed);
        c.currentVersion = "1.4.2";
        c.executor = executor;
        return c;
    }
    std::string feed() const { return server.baseAddress() + "/feed.json"; }
    void serve(nlohmann::json document) { server.script("GET", "/feed.json", ScriptedResponse::json(document)); }

    // The assertions leave only this helper when they fail; the calling test goes on.
    void check(const std::shared_ptr<Updater>& updater, bool userInitiated) {
        bool done = false;
        spawn(executor, runCheck(updater, userInitiated, &done));
        ASSERT_TRUE(executor->runUntilIdle());
        ASSERT_TRUE(done);
    }

    ProviderServer server;
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    std::shared_ptr<test::MemoryDefaultsStore> defaults = std::make_shared<test::MemoryDefaultsStore>();
    std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
    std::vector<std::string> events;
};

TEST_F(UpdaterTest, ALoopbackFeedWithANewerVersionIsReportedAtLaunch) {
    // The second number decides: 10 is above 4, although 1.10.0 would sort before 1.4.2 as text.
    serve({{"version", "1.10.0"}, {"address", "https://murmelode.example/download"}});
    auto updater = Updater::create(collaborators(feed()));
    // The launch check is queued by create and does its work only while the executor runs.
    ASSERT_TRUE(executor->runUntilIdle());
    ASSERT_EQ(server.requestCount(), 1u);
    const auto request = server.requests().front();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/feed.json");
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_THAT(notifier->posts, ElementsAre(Pair("Update available",
                                                  "Murmelode 1.10.0 is available. You have version 1.4.2. Get it "
                                                  "at https://murmelode.example/download")));
}

TEST_F(UpdaterTest, WhatEachCheckSaysAboutTheFeed) {
    // Holds the posts expected from the launch check and from a check the user asked for. The two
    // differ except for a newer version: a 503, for example, is silent at launch and reported with
    // the server's own text when asked.
    struct Case {
        const char* name;
        ScriptedResponse response;
        std::vector<std::pair<std::string, std::string>> automatic, user;
    };
    const std::vector<Case> cases{
        {"same version",
         ScriptedResponse::json({{"version", "1.4.2"}, {"address", "https://x.example/"}}),
         {},
         {{"Murmelode is up to date", "Version 1.4.2 is the newest version."}}},
        {"older version",
         ScriptedResponse::json({{"version", "1.4.1"}}),
         {},
         {{"Murmelode is up to date", "Version 1.4.2 is the newest version."}}},
        {"newer without an address",
         ScriptedResponse::json({{"version", "2"}}),
         {{"Update available", "Murmelode 2 is available. You have version 1.4.2."}},
         {{"Update available", "Murmelode 2 is available. You have version 1.4.2."}}},
        {"no version",
         ScriptedResponse::json({{"address", "https://x.example/"}}),
         {},
         {{"Couldn't check for updates", "The update feed names no version."}}},
        {"not an object",
         ScriptedResponse::json(nlohmann::json::array({"2.0"})),
         {},
         {{"Couldn't check for updates", "The update feed is not a JSON object."}}},
        {"server error",
         ScriptedResponse::json({{"error", "down for maintenance"}}, 503),
         {},
         {{"Couldn't check for updates", "Murmelode update feed error 503: down for maintenance"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One scripted response answers both requests of the case, the launch check and the
        // user's.
        server.script("GET", "/feed.json", c.response);
        notifier->posts.clear();
        auto updater = Updater::create(collaborators(feed()));
        ASSERT_TRUE(executor->runUntilIdle());
        EXPECT_EQ(notifier->posts, c.automatic) << "at launch";
        // Cleared between the two checks so that each list is compared by itself.
        notifier->posts.clear();
        check(updater, true);
        EXPECT_EQ(notifier->posts, c.user) << "asked by the user";
    }
}

TEST_F(UpdaterTest, AnUnreachableFeedIsReportedOnlyWhenTheUserAsked) {
    auto updater = Updater::create(
        collaborators("http://127.0.0.1:" + std::to_string(ProviderServer::closedPort()) + "/feed.json"));
    ASSERT_TRUE(executor->runUntilIdle());
    // The launch check has failed by now, and its failure must leave no post.
    EXPECT_THAT(notifier->posts, IsEmpty());
    check(updater, true);
    ASSERT_EQ(notifier->posts.size(), 1u);
    // Only the title is compared; the wording of the connection error is left open.
    EXPECT_EQ(notifier->posts[0].first, "Couldn't check for updates");
}

TEST_F(UpdaterTest, WithoutAFeedChecksSayThePackageManagerUpdates) {
    auto updater = Updater::create(collaborators(""));
    ASSERT_TRUE(executor->runUntilIdle());
    // Three days pass without a post, where an updater with a feed would have checked daily.
    executor->advanceBy(3 * 86400);
    EXPECT_THAT(notifier->posts, IsEmpty()) << "nothing is checked by itself";
    updater->checkForUpdates();
    ASSERT_TRUE(executor->runUntilIdle());
    EXPECT_THAT(events, ElementsAre("activate"));
    EXPECT_THAT(notifier->posts, ElementsAre(Pair("Murmelode is updated by your system",
                                                  "Updates for Murmelode come with your system's package manager.")));
    // Counted at the end, so neither the three days nor the user's check may have reached the
    // server.
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(Updater::create(collaborators(std::nullopt))->feedAddress(), "") << "the build names no feed";
}

TEST_F(UpdaterTest, TheUsersCheckBringsTheApplicationForwardFirst) {
    serve({{"version", "1.4.2"}});
    auto updater = Updater::create(collaborators(feed()));
    ASSERT_TRUE(executor->runUntilIdle());
    auto c = collaborators(feed());
    updater->checkForUpdates();
    // Checked before the executor runs again: activation happens inside the call, while the
    // request count is still the 1 from launch.
    EXPECT_THAT(events, ElementsAre("activate"));
    EXPECT_EQ(server.requestCount(), 1u) << "the check runs on a later turn";
    ASSERT_TRUE(executor->runUntilIdle());
    EXPECT_EQ(server.requestCount(), 2u);
    EXPECT_THAT(notifier->posts, ElementsAre(Pair("Murmelode is up to date", "Version 1.4.2 is the newest version.")));
}

TEST_F(UpdaterTest, AutomaticChecksRunDailyOnlyWhileOn) {
    serve({{"version", "1.4.2"}});
    auto updater = Updater::create(collaborators(feed()));
    ASSERT_TRUE(executor->runUntilIdle());
    EXPECT_EQ(server.requestCount(), 1u);
    // One second short of a day leaves the count at 1, and the next second makes it 2.
    executor->advanceBy(86400 - 1);
    EXPECT_EQ(server.requestCount(), 1u);
    executor->advanceBy(1);
    EXPECT_EQ(server.requestCount(), 2u);
    updater->setAutomaticallyChecks(false);
    // Two days with the switch off add nothing. One day after switching it on again the count is
    // 3, so switching on makes no extra check of its own.
    executor->advanceBy(2 * 86400);
    EXPECT_EQ(server.requestCount(), 2u);
    updater->setAutomaticallyChecks(true);
    executor->advanceBy(86400);
    EXPECT_EQ(server.requestCount(), 3u);
    EXPECT_THAT(notifier->posts, IsEmpty()) << "automatic checks stay quiet about a current version";

    // With the only strong reference dropped, the updater must go at once. A timer that owned it
    // would keep it alive and add a fourth request a day later.
    std::weak_ptr<Updater> weak = updater;
    updater.reset();
    EXPECT_TRUE(weak.expired()) << "the daily timer does not keep it";
    executor->advanceBy(86400);
    EXPECT_EQ(server.requestCount(), 3u);
}

TEST_F(UpdaterTest, TheAutomaticCheckFlagIsKeptAndAlwaysNotifies) {
    serve({{"version", "1.4.2"}});
    auto updater = Updater::create(collaborators(feed()));
    ASSERT_TRUE(executor->runUntilIdle());
    EXPECT_TRUE(updater->automaticallyChecks()) << "on by default";
    // The default is not written to the store, so a saved value always comes from a call to the
    // setter.
    EXPECT_FALSE(defaults->hasUserValue(Updater::automaticallyChecksKey));

    int notified = 0;
    auto connection = updater->observeAutomaticallyChecks([&] { ++notified; });
    updater->setAutomaticallyChecks(true);
    EXPECT_EQ(notified, 1) << "setting the current value still notifies";
    updater->setAutomaticallyChecks(false);
    updater->setAutomaticallyChecks(false);
    // One notification for true and one for each of the two calls with false, the repeated one
    // included.
    EXPECT_EQ(notified, 3);
    EXPECT_FALSE(updater->automaticallyChecks());
    EXPECT_EQ(defaults->userValue(Updater::automaticallyChecksKey), nlohmann::json(false));

    // A later run reads it back and makes no check at launch.
    auto again = Updater::create(collaborators(feed()));
    ASSERT_TRUE(executor->runUntilIdle());
    EXPECT_FALSE(again->automaticallyChecks());
    // The single request is the first updater's launch check; the second updater reads false and
    // makes none.
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(UpdaterTest, TheSharedUpdaterStartsOnFirstUse) {
    serve({{"version", "1.4.2"}});
    // Holds only if nothing in the process has configured the shared updater earlier.
    EXPECT_THROW(Updater::shared(), std::logic_error);
    int made = 0;
    Updater::configureShared([this, &made] {
        ++made;
        return collaborators(feed());
    });
    EXPECT_TRUE(Updater::shared()->automaticallyChecks());
    EXPECT_EQ(Updater::shared(), Updater::shared());
    // Three calls to shared have run the factory once, so later calls reuse the same updater.
    EXPECT_EQ(made, 1);
    ASSERT_TRUE(executor->runUntilIdle());
    EXPECT_EQ(server.requestCount(), 1u) << "the updater runs from its first use";
}

TEST(UpdaterVersionTest, VersionsCompareNumberByNumber) {
    // A missing number counts as zero, so 1.4 equals 1.4.0 but is below 1.4.0.1. Numbers are
    // compared by value, so 2 is below 10. Text after a number is ignored, which makes 1.5-beta
    // equal 1.5, and v2 comes out below 1.
    const std::vector<std::tuple<std::string, std::string, int>> cases{
        {"1.10.0", "1.9.9", 1},  {"1.4.2", "1.4.2", 0}, {"1.4", "1.4.0", 0},    {"1.4.0.1", "1.4", 1},
        {"0.9", "1.0", -1},      {"2", "10", -1},       {"1.5-beta", "1.5", 0}, {"", "0", 0},
        {"1.2.3", "1.2.10", -1}, {"v2", "1", -1},
    };
    for (const auto& [a, b, expected] : cases) {
        EXPECT_EQ(Updater::compareVersions(a, b), expected) << a << " vs " << b;
        // Swapping the two sides must flip the sign, which also covers the opposite order of each
        // case.
        EXPECT_EQ(Updater::compareVersions(b, a), -expected) << b << " vs " << a;
    }
    // No version is set here, so the updater has to fall back to the application's own.
    EXPECT_EQ(Updater::create([] {
                  Updater::Collaborators c;
                  c.feedAddress = "";
                  c.executor = std::make_shared<ManualExecutor>();
                  return c;
              }())
                  ->currentVersion(),
              AppInfo::version());
}

}  // namespace
}  // namespace murmelode
