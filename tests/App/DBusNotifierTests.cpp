/*
 * Runs DBusNotifier against a fake notification server on a private bus and checks what arrives,
 * in which order, and what happens when nobody answers. The notifier works on the test's thread
 * and needs its event loop, while the fake server answers from a thread of its own. Tests
 * therefore post, then either pump events until the server has enough notifications or call
 * waitForDelivery, and only then compare.
 */
#include "App/DBusNotifier.h"
#include "Core/Log.h"
#include "FakeNotificationServer.h"
#include "PrivateBus.h"
#include "support/QtTestApp.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace murmelode;
using murmelode::test::FakeNotificationServer;

namespace {

class DBusNotifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::qtTestApp();
        bus = std::make_unique<test::PrivateBus>();
        // Skipping leaves client and notifier null. TearDown still runs after a skip, and
        // resetting null pointers does nothing.
        if (!bus->isRunning()) GTEST_SKIP() << "dbus-daemon could not be started";
        client = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(bus->address(), "notifier-client"));
        ASSERT_TRUE(client->isConnected());
        notifier = std::make_unique<DBusNotifier>(*client);
    }
    void TearDown() override {
        // The order matters: the objects that hold the connection go first, then the named
        // connection is closed. If it stayed open, the next test's connectToBus would return it,
        // still tied to the old bus.
        notifier.reset();
        client.reset();
        QDBusConnection::disconnectFromBus("notifier-client");
    }

    // The client's replies are handled by this thread's event loop.
    bool pumpUntil(FakeNotificationServer& server, std::size_t count, double seconds = 5.0) {
        QElapsedTimer clock;
        clock.start();
        // Alternates 10 ms of event handling with a wait of 5 ms for the server. Waiting alone
        // would not do, since the notifier needs its answer about capabilities before it sends a
        // notification.
        while (server.notifications().size() < count && clock.elapsed() < seconds * 1000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            server.waitFor(count, 0.005);
        }
        // Counts once more, so a notification that arrives just as the time runs out is still
        // accepted.
        return server.notifications().size() >= count;
    }

    // Always takes the full time, which suits a check that something does not arrive.
    void pumpFor(double seconds) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < seconds * 1000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    std::unique_ptr<test::PrivateBus> bus;
    std::unique_ptr<QDBusConnection> client;
    std::unique_ptr<DBusNotifier> notifier;
};

// Mixes tags, a bare ampersand, an entity that is already escaped and characters outside ASCII, so
// a missing, doubled or badly encoded step changes the text.
const std::string trickyBody = "<b>Stand-up</b> & “Q3 plan” – 12 min <a href=\"x\">link</a> > 5 &amp; …";

TEST_F(DBusNotifierTest, WithoutBodyMarkupSummaryAndBodyArriveVerbatim) {
    FakeNotificationServer server(bus->address(), {"body", "actions"});
    ASSERT_TRUE(server.isRegistered());
    notifier->setUp();
    notifier->post("Recording saved", trickyBody);
    ASSERT_TRUE(pumpUntil(server, 1));
    auto n = server.notifications().at(0);
    // The eight arguments in order: name, replaced id, icon, summary, body, the list of actions,
    // the hints and the time-out. A hint or number sent with another D-Bus type would show up
    // here.
    EXPECT_EQ(n.signature, "susssasa{sv}i");
    EXPECT_EQ(n.appName, "Murmelode");
    EXPECT_EQ(n.replacesId, 0u);
    EXPECT_EQ(n.summary, "Recording saved");
    EXPECT_EQ(n.body.toStdString(), trickyBody);
    // The installed icon and desktop entry, both named by the application identifier.
    EXPECT_EQ(n.appIcon, "com.murmelode.Murmelode");
    EXPECT_EQ(n.hints, (QVariantMap{{"desktop-entry", QString("com.murmelode.Murmelode")}}));
    // Nothing else: no actions, sound or other hints; the server's own time-out.
    EXPECT_TRUE(n.actions.isEmpty());
    EXPECT_EQ(n.expireTimeout, -1);
}

TEST_F(DBusNotifierTest, WithBodyMarkupTheBodyIsEscapedAndTheSummaryLeftAlone) {
    FakeNotificationServer server(bus->address(), {"body", "body-markup", "body-hyperlinks"});
    ASSERT_TRUE(server.isRegistered());
    // There is no setUp() call in this test, so post has to learn about body-markup without it.
    notifier->post("Couldn't save <recording> & more", trickyBody);
    ASSERT_TRUE(pumpUntil(server, 1));
    auto n = server.notifications().at(0);
    EXPECT_EQ(n.summary, "Couldn't save <recording> & more");
    // The existing entity &amp; becomes &amp;amp; so that the server displays it as it was typed.
    // Quotation marks stay as they are.
    EXPECT_EQ(n.body.toStdString(),
              "&lt;b&gt;Stand-up&lt;/b&gt; &amp; “Q3 plan” – 12 min &lt;a href=\"x\"&gt;link&lt;/a&gt; &gt; 5 "
              "&amp;amp; …");
}

TEST_F(DBusNotifierTest, EscapingCoversExactlyTheMarkupCharacters) {
    struct Case {
        QString in;
        QString out;
    };
    // Each markup character is escaped exactly once: < gives &lt; and not &amp;lt;, which would
    // happen if ampersands were replaced after the angle brackets.
    const Case cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"&", "&amp;"},
        {"&amp;", "&amp;amp;"},
        {"<>", "&lt;&gt;"},
        {"\"quotes\" and 'apostrophes'", "\"quotes\" and 'apostrophes'"},
        {"line\nbreak", "line\nbreak"},
        {"שלום & “x”", "שלום &amp; “x”"},
    };
    for (const auto& c : cases) EXPECT_EQ(DBusNotifier::escapeMarkup(c.in), c.out) << c.in.toStdString();
}

TEST_F(DBusNotifierTest, TwoEqualPostsMakeTwoNotificationsAndAnEmptyBodyStaysEmpty) {
    FakeNotificationServer server(bus->address(), {"body", "body-markup"});
    ASSERT_TRUE(server.isRegistered());
    notifier->post("Transcript ready", "Weekly sync");
    notifier->post("Transcript ready", "Weekly sync");
    notifier->post("Nothing was recorded", "");
    ASSERT_TRUE(pumpUntil(server, 3));
    auto all = server.notifications();
    ASSERT_EQ(all.size(), 3u);
    for (const auto& n : all) EXPECT_EQ(n.replacesId, 0u) << "a post never replaces an earlier notification";
    EXPECT_NE(all[0].id, all[1].id);
    EXPECT_EQ(all[0].body, "Weekly sync");
    EXPECT_EQ(all[1].body, "Weekly sync");
    // In the order posted.
    EXPECT_EQ(all[2].summary, "Nothing was recorded");
    EXPECT_EQ(all[2].body, "");
}

TEST_F(DBusNotifierTest, PostingNeverWaitsForTheServer) {
    FakeNotificationServer server(bus->address(), {"body"});
    ASSERT_TRUE(server.isRegistered());
    // The fake server holds back only its capability answers, so the posts below wait inside the
    // notifier for that first reply.
    server.holdAnswers(true);
    QElapsedTimer clock;
    clock.start();
    notifier->post("Recording saved", "one");
    notifier->post("Recording saved", "two");
    EXPECT_LT(clock.elapsed(), 500);
    pumpFor(0.2);
    // Pumping gave the notifier time to send, so a count of 0 shows that it waits for the
    // capabilities and does not guess them.
    EXPECT_EQ(server.notifications().size(), 0u);
    server.holdAnswers(false);
    ASSERT_TRUE(pumpUntil(server, 2));
    auto all = server.notifications();
    EXPECT_EQ(all[0].body, "one");
    EXPECT_EQ(all[1].body, "two");
}

TEST_F(DBusNotifierTest, WaitingForDeliveryLetsPostsMadeJustBeforeQuittingArrive) {
    FakeNotificationServer server(bus->address(), {"body"});
    ASSERT_TRUE(server.isRegistered());
    notifier->post("Recording saved", "Weekly sync – 12 min");
    notifier->post("Transcript ready", "Weekly sync");
    // No events have been handled since the posts, so neither can have completed and the count is
    // exactly 2.
    EXPECT_EQ(notifier->pendingPosts(), 2);
    EXPECT_TRUE(notifier->waitForDelivery(5.0));
    EXPECT_EQ(notifier->pendingPosts(), 0);
    EXPECT_EQ(server.notifications().size(), 2u);

    // A server that never answers costs at most the time given.
    server.holdAnswers(true);
    // Only capability queries are held, so this post can stay pending only because the notifier
    // asks again after the earlier deliveries.
    notifier->post("Recording saved", "held");
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(notifier->waitForDelivery(0.3));
    EXPECT_LT(clock.elapsed(), 2000);
    server.holdAnswers(false);
    // Running out of time did not drop the post: once the server answers, the same post is
    // completed.
    EXPECT_TRUE(notifier->waitForDelivery(5.0));
}

TEST_F(DBusNotifierTest, WithoutAServerPostsAreDroppedQuietly) {
    QElapsedTimer clock;
    clock.start();
    notifier->post("Recording saved", "nobody listens");
    EXPECT_TRUE(notifier->waitForDelivery(5.0)) << "a failed post counts as done";
    EXPECT_LT(clock.elapsed(), 2000);
    // A server that appears later gets later posts.
    FakeNotificationServer server(bus->address(), {"body"});
    ASSERT_TRUE(server.isRegistered());
    // The failed post leaves nothing behind that blocks later ones; the notifier finds the new
    // server over the same connection.
    notifier->post("Recording saved", "now someone does");
    ASSERT_TRUE(pumpUntil(server, 1));
    EXPECT_EQ(server.notifications().size(), 1u);
    EXPECT_EQ(server.notifications()[0].body, "now someone does");

    // A connection that is not connected drops posts too.
    DBusNotifier offline(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), "offline"));
    offline.post("Recording saved", "dropped");
    QDBusConnection::disconnectFromBus("offline");
}

TEST_F(DBusNotifierTest, APostThatCannotBeDeliveredIsLoggedWithItsText) {
    std::vector<std::string> lines;
    // The sink keeps a reference to lines, so it may be used only while lines exists.
    Log::setSink([&lines](const std::string& line) { lines.push_back(line); });
    struct Case {
        const char* name;
        std::function<void()> post;
        std::string title;
        std::string body;
    };
    DBusNotifier offline(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), "offline"));
    const Case cases[] = {
        {"no notification server", [this] { notifier->post("Couldn't start recording", "No microphone – “USB”"); },
         "Couldn't start recording", "No microphone – “USB”"},
        {"no bus", [&offline] { offline.post("Recording saved", "Weekly sync"); }, "Recording saved", "Weekly sync"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        c.post();
        // Waits on the connected notifier in both cases. For the offline one nothing is pending
        // here, so its line has to be logged by the time post returns.
        EXPECT_TRUE(notifier->waitForDelivery(5.0));
        // One failed post gives exactly one line, and title and body are both looked for in it.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(c.title), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(c.body), std::string::npos) << lines[0];
    }
    QDBusConnection::disconnectFromBus("offline");

    // A delivered one is not logged.
    FakeNotificationServer server(bus->address(), {"body"});
    ASSERT_TRUE(server.isRegistered());
    lines.clear();
    notifier->post("Transcript ready", "Weekly sync");
    ASSERT_TRUE(pumpUntil(server, 1));
    EXPECT_TRUE(notifier->waitForDelivery(5.0));
    EXPECT_TRUE(lines.empty());
    Log::setSink(nullptr);
}

}  // namespace
