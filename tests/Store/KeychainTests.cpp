/*
 * Checks the layer that keeps API keys per service and account on top of an exchangeable secret
 * store. The fixture puts a memory store below the keychain, so a case can plant items directly,
 * look at what is left, or make the store answer with a failure. The last case goes through the
 * process-wide instance, which answers as unavailable until a store is installed.
 */
#include "Core/Keychain.h"
#include "support/MemorySecretStore.h"

#include <gtest/gtest.h>

#include <vector>

namespace murmelode {
namespace {

using test::MemorySecretStore;

class KeychainTest : public ::testing::Test {
protected:
    // Shared with the keychain, so a case can see and change the same items from below. It must be
    // declared before keychain, which is built from it.
    std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
    Keychain keychain{store, "com.murmelode.Test"};
};

// nullopt means delete. Deleting what is not there must not leave an item behind.
TEST_F(KeychainTest, SettingNoneForAnAccountWithoutItemChangesNothing) {
    keychain.set(std::nullopt, "apikey.openAI");
    EXPECT_TRUE(store->items().empty());
    EXPECT_EQ(keychain.get("apikey.openAI", "com.murmelode.Test"), std::nullopt);
}

// An empty string is a value like others, unlike nullopt: one item exists and reads back as empty
// text, not as none.
TEST_F(KeychainTest, EmptyTextIsStoredAsAnEmptyItem) {
    keychain.set(std::string(), "apikey.openAI");
    ASSERT_EQ(store->items().size(), 1u);
    EXPECT_EQ(keychain.get("apikey.openAI", "com.murmelode.Test"), "");
}

// A store may hold several items for one service and account, so a set has to clear all of them;
// overwriting one would leave the other old key in place. Items of another service or another
// account must stay.
TEST_F(KeychainTest, ReplacingDeletesEveryEarlierItemAndRewritesTheLabel) {
    store->put("com.murmelode.Test", "apikey.deepgram", "old-1", "stale label");
    store->put("com.murmelode.Test", "apikey.deepgram", "old-2", "stale label");
    store->put("com.murmelode.Other", "apikey.deepgram", "theirs");
    store->put("com.murmelode.Test", "apikey.openAI", "untouched");
    keychain.set(std::string("first"), "apikey.deepgram");
    keychain.set(std::string("second"), "apikey.deepgram");

    int mine = 0;
    for (const auto& item : store->items()) {
        if (item.service == "com.murmelode.Test" && item.account == "apikey.deepgram") {
            ++mine;
            EXPECT_EQ(item.value, "second");
            // The label is written anew with each set, so "stale label" must not survive next to
            // the new value.
            EXPECT_EQ(item.label, "Murmelode \u2013 apikey.deepgram");
        }
    }
    EXPECT_EQ(mine, 1);
    EXPECT_EQ(keychain.get("apikey.deepgram", "com.murmelode.Other"), "theirs");
    EXPECT_EQ(keychain.get("apikey.openAI", "com.murmelode.Test"), "untouched");

    keychain.set(std::nullopt, "apikey.deepgram");
    EXPECT_EQ(keychain.get("apikey.deepgram", "com.murmelode.Test"), std::nullopt);
    // Left are the other service's item and the openAI one.
    EXPECT_EQ(store->items().size(), 2u);
}

TEST_F(KeychainTest, BytesThatAreNotUtf8ReadAsNone) {
    // The bytes ff and fe cannot occur in UTF-8, so the whole value reads as none instead of being
    // returned in part.
    store->put("com.murmelode.Test", "apikey.a", std::string("sk-\xff\xfe"));
    // Two bytes of a character that needs three.
    store->put("com.murmelode.Test", "apikey.b", std::string("\xe2\x82"));  // cut short
    store->put("com.murmelode.Test", "apikey.c", "\u05e9\u05dc\u05d5\u05dd");
    EXPECT_EQ(keychain.get("apikey.a", "com.murmelode.Test"), std::nullopt);
    EXPECT_EQ(keychain.get("apikey.b", "com.murmelode.Test"), std::nullopt);
    EXPECT_EQ(keychain.get("apikey.c", "com.murmelode.Test"), "\u05e9\u05dc\u05d5\u05dd");
}

// set() writes under the keychain's own service, while get() is told which service to search. A
// key found under one service must not answer for another.
TEST_F(KeychainTest, ReadsUnderAnotherServiceFindOnlyThatServicesItems) {
    keychain.set(std::string("mine"), "apikey.openAI");
    EXPECT_EQ(keychain.get("apikey.openAI", "app.murmelode.Murmelode"), std::nullopt);
    store->put("app.murmelode.Murmelode", "apikey.openAI", "earlier");
    EXPECT_EQ(keychain.get("apikey.openAI", "app.murmelode.Murmelode"), "earlier");
    EXPECT_EQ(keychain.get("apikey.openAI", "com.murmelode.Test"), "mine");
}

// Callers need to tell "there is no key" from "the store could not be asked". The outcome of set()
// and lookup() carries that difference; get() drops it and returns nullopt for both.
TEST_F(KeychainTest, EveryCallSaysWhatItCameToAndAFailedLookupIsNotNoItem) {
    store->put("com.murmelode.Test", "apikey.openAI", "stored");
    const std::vector<SecretOutcome> failures{SecretOutcome::unavailable(), SecretOutcome::locked(),
                                              SecretOutcome::failed("Cannot create an item in a locked collection")};
    for (const auto& failure : failures) {
        // Two of the failures are made without a text, so the kind's number keeps their traces
        // apart.
        SCOPED_TRACE(failure.detail + " " + std::to_string(int(failure.kind)));
        store->answerWith(failure);
        EXPECT_EQ(keychain.set(std::string("new"), "apikey.openAI"), failure);
        EXPECT_EQ(keychain.set(std::nullopt, "apikey.openAI"), failure);
        // The store has to work again before the read, or the check would see the failure and not
        // the stored value.
        store->answerWith(SecretOutcome::done());
        EXPECT_EQ(keychain.get("apikey.openAI", "com.murmelode.Test"), "stored") << "nothing was changed";
    }
    // A store that cannot be read answers so, with no value; no item is a done lookup.
    store->answerWith(SecretOutcome::locked());
    auto locked = keychain.lookup("apikey.openAI", "com.murmelode.Test");
    EXPECT_EQ(locked.outcome, SecretOutcome::locked());
    EXPECT_EQ(locked.value, std::nullopt);
    EXPECT_EQ(keychain.get("apikey.openAI", "com.murmelode.Test"), std::nullopt);
    store->answerWith(SecretOutcome::done());
    // A working store without a matching item: the outcome is ok and just the value is missing.
    auto none = keychain.lookup("apikey.deepgram", "com.murmelode.Test");
    EXPECT_TRUE(none.outcome.ok());
    EXPECT_EQ(none.value, std::nullopt);
    EXPECT_TRUE(keychain.set(std::string("sk"), "apikey.deepgram").ok());
    EXPECT_EQ(keychain.lookup("apikey.deepgram", "com.murmelode.Test").value, "sk");

    // The stand-in before a store is installed answers unavailable, never "no item".
    Keychain nowhere(std::make_shared<UnavailableSecretStore>(), "com.murmelode.Test");
    EXPECT_EQ(nowhere.lookup("apikey.openAI", "com.murmelode.Test").outcome, SecretOutcome::unavailable());
    EXPECT_EQ(nowhere.set(std::string("sk"), "apikey.openAI"), SecretOutcome::unavailable());
}

// The instance is shared by the whole process, so this case relies on no store being installed
// when it starts, and it takes its own out again at the end.
TEST(KeychainShared, IsUnavailableUntilAStoreIsInstalled) {
    EXPECT_EQ(Keychain::shared().get("apikey.openAI", Keychain::ownBundleService()), std::nullopt);
    // Without a store this call must simply return.
    Keychain::shared().set(std::string("dropped"), "apikey.openAI");
    EXPECT_EQ(Keychain::shared().ownService(), Keychain::ownBundleService());
    auto store = std::make_shared<MemorySecretStore>();
    Keychain::installShared(store);
    Keychain::shared().set(std::string("kept"), "apikey.openAI");
    EXPECT_EQ(Keychain::shared().get("apikey.openAI", Keychain::ownBundleService()), "kept");
    // Installing null brings back the unavailable state, so the "kept" value can no longer be
    // read.
    Keychain::installShared(nullptr);
    EXPECT_EQ(Keychain::shared().get("apikey.openAI", Keychain::ownBundleService()), std::nullopt);
}

}  // namespace
}  // namespace murmelode
