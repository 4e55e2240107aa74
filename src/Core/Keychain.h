#pragma once

#include "Core/SecretStore.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace murmelode {

// Get and set of the API-key items over a SecretStore. Holds no state but the store
// and the application's own service name (its bundle identifier).
class Keychain {
public:
    explicit Keychain(std::shared_ptr<SecretStore> store, std::string ownService = ownBundleService());

    // The item's text under (service, account); none on any failure or when the
    // stored bytes are not valid UTF-8.
    std::optional<std::string> get(std::string_view account, std::string_view service) const;
    // The same lookup with its outcome: a keyring that could not be read is not
    // "no item". Bytes that are not valid UTF-8 read as no item.
    SecretLookup lookup(std::string_view account, std::string_view service) const;
    // Deletes every item of the account under the own service, then adds the value
    // (when there is one). Answers the first step that did not succeed, else done.
    SecretOutcome set(const std::optional<std::string>& value, std::string_view account) const;

    const std::string& ownService() const { return ownService_; }
    const std::shared_ptr<SecretStore>& store() const { return store_; }

    // "Murmelode – " followed by the account.
    static std::string label(std::string_view account);
    static std::string ownBundleService();

    // The process-wide keychain over the installed store (an unavailable store until
    // one is installed at start-up).
    static Keychain shared();
    static void installShared(std::shared_ptr<SecretStore> store);

private:
    std::shared_ptr<SecretStore> store_;
    std::string ownService_;
};

}  // namespace murmelode
