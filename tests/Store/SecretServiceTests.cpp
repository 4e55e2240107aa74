/*
 * Checks SecretServiceStore, and the Keychain, AppSettings and LegacyMigration code above it,
 * against a live keyring on the session bus. The fixture tests write through a Keychain, let the
 * store finish its pending writes, then look at the keyring directly with libsecret to see what
 * was really stored. The back-off tests instead point the bus address at a dead or hanging bus and
 * count connection attempts and log lines. They depend on process-wide state, the bus connection
 * and the environment, so they skip themselves once a flag says the process has already used the
 * bus.
 */
#include "Core/AppSettings.h"
#include "Core/Keychain.h"
#include "Core/LegacyMigration.h"
#include "Core/Log.h"
#include "Core/Uuid.h"
#include "Platform/Linux/SecretServiceStore.h"
#include "Store/TempFolder.h"
#include "support/MemoryDefaultsStore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace murmelode {
namespace {

using test::ScopedEnv;
using test::TempFolder;

// Any value of the first variable counts as available, even an empty one. With
// MURMELODE_TEST_SERVICES set to exactly "1", a missing keyring records a failure before returning
// false, so the skip that follows can't hide it.
bool secretServiceAvailable() {
    if (std::getenv("MURMELODE_TEST_SECRET_SERVICE")) return true;
    if (const char* all = std::getenv("MURMELODE_TEST_SERVICES"); all && std::string(all) == "1") {
        ADD_FAILURE() << "MURMELODE_TEST_SERVICES=1 but no Secret Service was started";
    }
    return false;
}

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper function it
// would end the helper and let the test run on.
#define REQUIRE_SECRET_SERVICE()                                                                \
    do {                                                                                        \
        if (!secretServiceAvailable()) GTEST_SKIP() << "no Secret Service on this session bus"; \
    } while (0)

// Plain copies of an item's data, so they stay valid after the libsecret objects are released.
struct StoredItem {
    std::string label;
    std::string value;
};

// What the keyring really holds for (service, account), read around our own code.
std::vector<StoredItem> itemsInKeyring(const std::string& service, const std::string& account) {
    // Zero-initialised, so the attribute entry after the two set here has a null name, which is
    // how libsecret finds the end of the list.
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = SecretServiceStore::schemaName;
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    GHashTable* attributes =
        secret_attributes_build(&schema, "service", service.c_str(), "account", account.c_str(), nullptr);
    GError* error = nullptr;
    // SECRET_SEARCH_ALL matters most: without it at most one match comes back and leftover
    // duplicates would go unnoticed. LOAD_SECRETS fetches the values along with the items, as
    // secret_item_get_secret below doesn't fetch them itself.
    GList* items = secret_service_search_sync(
        nullptr, &schema, attributes,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
        &error);
    // Released before the error check so that both ways out free it.
    g_hash_table_unref(attributes);
    std::vector<StoredItem> out;
    // The recorded failure keeps a broken search from passing as an empty keyring in tests that
    // expect no items.
    if (error) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return out;
    }
    for (GList* l = items; l; l = l->next) {
        auto* item = SECRET_ITEM(l->data);
        StoredItem stored;
        gchar* label = secret_item_get_label(item);
        stored.label = label ? label : "";
        g_free(label);
        // Null when the secret wasn't loaded, for instance because the item is still locked; the
        // value then stays empty.
        if (SecretValue* value = secret_item_get_secret(item)) {
            gsize length = 0;
            const gchar* bytes = secret_value_get(value, &length);
            // Copied by length, so a zero byte within the secret doesn't cut it short.
            stored.value.assign(bytes, length);
            secret_value_unref(value);
        }
        out.push_back(stored);
    }
    g_list_free_full(items, g_object_unref);
    return out;
}

// Set once this process has talked to the bus: GLib keeps that connection.
bool busUsedInThisProcess = false;

// GoogleTest builds a new fixture for each test, so each gets its own service name, store and
// keychain.
class SecretServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!secretServiceAvailable()) GTEST_SKIP() << "no Secret Service on this session bus";
        // Set after the skip, so a run without a keyring doesn't make the back-off tests skip for
        // this reason.
        busUsedInThisProcess = true;
    }
    // A service name of this test alone, so runs never see each other's items.
    const std::string service = "com.murmelode.Test." + Uuid::generate().string();
    std::shared_ptr<SecretServiceStore> store = std::make_shared<SecretServiceStore>();
    // Initialised from the two members above, so it has to stay declared after them.
    Keychain keychain{store, service};
};

TEST_F(SecretServiceTest, KeychainReplacesDeletesAndReadsBack) {
    const std::string account = "apikey.openAI";
    // Deleting an account that was never stored must be harmless.
    keychain.set(std::nullopt, account);
    EXPECT_EQ(keychain.get(account, service), std::nullopt);

    keychain.set(std::string("first"), account);
    keychain.set(std::string("second \u00e9"), account);
    EXPECT_EQ(keychain.get(account, service), "second \u00e9");
    // The search goes around the store, so writes still under way must reach the keyring first.
    ASSERT_TRUE(store->waitForWrites(10));
    auto items = itemsInKeyring(service, account);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].value, "second \u00e9");
    EXPECT_EQ(items[0].label, "Murmelode \u2013 apikey.openAI");

    // An empty string is a stored value and reads back as "", whereas nullopt removes the item.
    keychain.set(std::string(), account);
    EXPECT_EQ(keychain.get(account, service), "");

    keychain.set(std::nullopt, account);
    EXPECT_EQ(keychain.get(account, service), std::nullopt);
    ASSERT_TRUE(store->waitForWrites(10));
    EXPECT_TRUE(itemsInKeyring(service, account).empty());
    EXPECT_FALSE(store->isBackingOff());
}

TEST_F(SecretServiceTest, EveryDuplicateItemIsClearedBeforeTheNewOne) {
    const std::string account = "apikey.deepgram";
    // Two items under the same attributes, as another program might leave them.
    store->add(service, account, "stray 1", "one");
    store->add(service, account, "stray 2", "two");
    // Clearing just one of the two strays would leave two items here, not one.
    keychain.set(std::string("mine"), account);
    ASSERT_TRUE(store->waitForWrites(10));
    auto items = itemsInKeyring(service, account);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].value, "mine");
    keychain.set(std::nullopt, account);
}

TEST_F(SecretServiceTest, BytesThatAreNotUtf8ReadAsNone) {
    // The byte 0xFF never occurs in UTF-8. The explicit length is needed to carry the zero byte,
    // where a plain C string would end.
    store->add(service, "apikey.assemblyAI", "raw", std::string("sk-\xff\x00z", 5));
    // The store hands back raw bytes unchanged; turning invalid text into nullopt happens in
    // Keychain.
    EXPECT_EQ(store->find(service, "apikey.assemblyAI").value, std::string("sk-\xff\x00z", 5));
    EXPECT_EQ(keychain.get("apikey.assemblyAI", service), std::nullopt);
    keychain.set(std::nullopt, "apikey.assemblyAI");
}

TEST_F(SecretServiceTest, OtherServicesItemsAreApartFromOurs) {
    const std::string earlier = service + ".earlier";
    Keychain theirs(store, earlier);
    theirs.set(std::string("earlier-key"), "apikey.elevenLabs");
    EXPECT_EQ(keychain.get("apikey.elevenLabs", service), std::nullopt);
    EXPECT_EQ(keychain.get("apikey.elevenLabs", earlier), "earlier-key");
    // Both keychains share one store and account name, so only the service name keeps this delete
    // away from the other item.
    keychain.set(std::nullopt, "apikey.elevenLabs");
    EXPECT_EQ(keychain.get("apikey.elevenLabs", earlier), "earlier-key");
    theirs.set(std::nullopt, "apikey.elevenLabs");
}

TEST_F(SecretServiceTest, SetApiKeyTrimsDeletesAndReplaces) {
    TempFolder dir;
    AppSettings settings(
        {std::make_shared<test::MemoryDefaultsStore>(), store, UserFolders{dir.path(), dir / "Documents"}, service});
    settings.setAPIKey("\t sk-live-123 \r\n", TranscriptionProvider::deepgram);
    EXPECT_EQ(settings.keychain().get("apikey.deepgram", service), "sk-live-123");
    settings.setAPIKey("sk-live-456", TranscriptionProvider::deepgram);
    EXPECT_EQ(settings.keychain().get("apikey.deepgram", service), "sk-live-456");
    ASSERT_TRUE(store->waitForWrites(10));
    EXPECT_EQ(itemsInKeyring(service, "apikey.deepgram").size(), 1u);
    // Whitespace alone trims to nothing, and that deletes the key instead of storing an empty one
    // as Keychain::set would.
    settings.setAPIKey(" \n \t", TranscriptionProvider::deepgram);
    EXPECT_EQ(settings.keychain().get("apikey.deepgram", service), std::nullopt);
    ASSERT_TRUE(store->waitForWrites(10));
    EXPECT_TRUE(itemsInKeyring(service, "apikey.deepgram").empty());
}

TEST_F(SecretServiceTest, MigrationCopiesAnEarlierServicesKeys) {
    // A fixed name, unlike the fixture's random one, so the keyring may already hold a real item
    // under it.
    const std::string earlier(LegacyMigration::formerBundleId);
    Keychain theirs(store, earlier);
    const std::string account = "apikey.openAI";
    auto before = theirs.get(account, earlier);  // keep whatever the keyring held
    theirs.set(std::string("from-the-former-build"), account);

    auto defaults = std::make_shared<test::MemoryDefaultsStore>();
    LegacyMigration::migrate(earlier, *defaults, keychain);
    EXPECT_EQ(keychain.get(account, service), "from-the-former-build");
    // Migration copies: the source item must still be there afterwards.
    EXPECT_EQ(theirs.get(account, earlier), "from-the-former-build");

    // Puts back the earlier value, or deletes the item if there was none. The checks above are
    // EXPECTs, so this runs even when they fail.
    theirs.set(before, account);
    keychain.set(std::nullopt, account);
}

// Starts with the bus unreachable, so it needs a process of its own (as under ctest).
TEST(SecretServiceBackOff, AnUnreachableServiceIsRememberedForAWhile) {
    REQUIRE_SECRET_SERVICE();
    if (busUsedInThisProcess) GTEST_SKIP() << "this process already holds a bus connection";
    const char* realBus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_TRUE(realBus);
    const std::string real = realBus;
    const std::string service = "com.murmelode.Test." + Uuid::generate().string();
    std::vector<std::string> logLines;
    Log::setSink([&](const std::string& line) { logLines.push_back(line); });

    // A clock the test moves by hand, so the back-off of 60 can run out without sleeping.
    std::atomic<double> now{1000};
    auto store = std::make_shared<SecretServiceStore>([&] { return now.load(); }, 60);
    Keychain keychain(store, service);
    {
        ScopedEnv dead("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/murmelode-bus");
        EXPECT_EQ(keychain.get("apikey.openAI", service), std::nullopt);
        EXPECT_TRUE(store->isBackingOff());
        EXPECT_EQ(store->connectionAttempts(), 1);

        // What migration does: eight reads, a few writes, none of them tries again.
        TempFolder dir;
        auto defaults = std::make_shared<test::MemoryDefaultsStore>();
        AppSettings settings({defaults, store, UserFolders{dir.path(), dir / "Documents"}, service});
        settings.setAPIKey("sk-dropped", TranscriptionProvider::openAI);
        // Dropped writes must not stay pending, or this wait would run out.
        EXPECT_TRUE(store->waitForWrites(10));
        EXPECT_EQ(store->connectionAttempts(), 1);
        EXPECT_TRUE(defaults->boolean(LegacyMigration::marker(LegacyMigration::formerBundleId)));
    }
    // One line for the whole outage, however many reads and writes met it.
    ASSERT_EQ(logLines.size(), 1u);
    EXPECT_THAT(logLines[0], ::testing::HasSubstr("Secret Service is not reachable"));
    EXPECT_THAT(logLines[0], ::testing::Not(::testing::HasSubstr("sk-dropped")));

    // The keyring is there now, but the answer is kept until the back-off ends.
    auto other = std::make_shared<SecretServiceStore>();
    // A second store has no back-off of its own and connects at once, now that the real bus
    // address is restored.
    Keychain(other, service).set(std::string("sk-later"), "apikey.openAI");
    ASSERT_TRUE(other->waitForWrites(10));
    EXPECT_EQ(keychain.get("apikey.openAI", service), std::nullopt);
    // The back-off began at 1000 and lasts 60: 1059 is still inside it, and 1061, two further on,
    // is past its end.
    now = now + 59;
    EXPECT_EQ(keychain.get("apikey.openAI", service), std::nullopt);
    EXPECT_EQ(store->connectionAttempts(), 1);
    now = now + 2;
    EXPECT_FALSE(store->isBackingOff());
    // The next read makes the second attempt. Getting "sk-later" also shows that the write dropped
    // earlier wasn't replayed.
    EXPECT_EQ(keychain.get("apikey.openAI", service), "sk-later");
    EXPECT_EQ(store->connectionAttempts(), 2);

    keychain.set(std::nullopt, "apikey.openAI");
    ASSERT_TRUE(store->waitForWrites(10));
    Log::setSink(nullptr);
}

// A bus of our own whose keyring activation never completes: the daemon starts a
// program that never takes the name.
class HangingKeyringBus {
public:
    HangingKeyringBus() {
        std::filesystem::create_directories(dir_ / "services");
        // The shell records its process id and then execs sleep, which keeps that id, so the
        // destructor can find the sleeper. The temporary stream closes at the end of the
        // statement, so the file is complete before the daemon starts.
        std::ofstream(dir_ / "services" / "org.freedesktop.secrets.service")
            << "[D-BUS Service]\nName=org.freedesktop.secrets\nExec=/bin/sh -c 'echo $$ >"
            << (dir_ / "child.pid").string() << "; exec /bin/sleep 30 </dev/null >/dev/null 2>&1'\n";
        // The start time-out is in milliseconds, so the daemon would wait 60 s and doesn't give up
        // during the test.
        std::ofstream(dir_ / "bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:path="
            << (dir_ / "bus").string() << "</listen><servicedir>" << (dir_ / "services").string()
            << "</servicedir><limit name=\"service_start_timeout\">60000</limit>"
               "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/><allow "
               "eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
               "</busconfig>\n";
        // Built before the fork, so the child has nothing to allocate before exec.
        const std::string config = "--config-file=" + (dir_ / "bus.conf").string();
        pid_ = ::fork();
        // With --nofork the daemon keeps the process id held in pid_. If exec fails, _exit leaves
        // without running the exit handlers copied from the test process.
        if (pid_ == 0) {
            ::execl("/usr/bin/dbus-daemon", "dbus-daemon", "--nofork", config.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // The socket file shows that the daemon is listening; this waits about 5 s at most (200
        // times 25 ms).
        for (int i = 0; i < 200 && !std::filesystem::exists(dir_ / "bus"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ~HangingKeyringBus() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        // The would-be keyring the daemon started.
        pid_t child = 0;
        // Without a pid file child stays 0, and kill with 0 would signal the test's whole process
        // group. The sleeper is the daemon's child, not ours, so there is no waitpid for it. The
        // folder still exists because members are destroyed after this body.
        if (std::ifstream(dir_ / "child.pid") >> child; child > 0) ::kill(child, SIGTERM);
    }
    bool ready() const { return pid_ > 0 && std::filesystem::exists(dir_ / "bus"); }
    std::string address() const { return "unix:path=" + (dir_ / "bus").string(); }

private:
    test::TempFolder dir_;
    pid_t pid_ = -1;
};

// Points the process's session bus elsewhere, so it needs a process of its own.
TEST(SecretServiceBackOff, AHungKeyringActivationCountsAsUnreachable) {
    // No keyring is required here, as the test brings its own bus.
    if (busUsedInThisProcess) GTEST_SKIP() << "this process already holds a bus connection";
    if (!std::filesystem::exists("/usr/bin/dbus-daemon")) GTEST_SKIP() << "no dbus-daemon";
    busUsedInThisProcess = true;
    HangingKeyringBus bus;
    ASSERT_TRUE(bus.ready());
    // Declared after the bus, so the old address is restored before the daemon is stopped.
    ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", bus.address());
    std::vector<std::string> logLines;
    Log::setSink([&](const std::string& line) { logLines.push_back(line); });

    // The last argument bounds the wait for the service. The limit of 8 s below leaves room for a
    // slow machine yet stays well under 25 s.
    auto store = std::make_shared<SecretServiceStore>(nullptr, 60, 0.5);
    Keychain keychain(store, "com.murmelode.Test." + Uuid::generate().string());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(keychain.get("apikey.openAI", keychain.ownService()), std::nullopt);
    // Without the bound this waits for the bus call's own time-out (25 s).
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
    EXPECT_TRUE(store->isBackingOff());
    // A different account, yet no new attempt: the back-off covers the store as a whole.
    EXPECT_EQ(keychain.get("apikey.deepgram", keychain.ownService()), std::nullopt);
    EXPECT_EQ(store->connectionAttempts(), 1);
    // The sink refers to the local logLines, so it is detached before the assertion below can
    // leave the function.
    Log::setSink(nullptr);
    ASSERT_EQ(logLines.size(), 1u);
    EXPECT_THAT(logLines[0], ::testing::HasSubstr("Secret Service is not reachable"));
}

}  // namespace
}  // namespace murmelode
