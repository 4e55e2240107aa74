#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace murmelode {

// What one call to a secret store came to.
struct SecretOutcome {
    enum class Kind {
        done,         // stored, deleted or looked up (a lookup may still find no item)
        unavailable,  // no secret store answers on this desktop
        locked,       // the keyring is locked and was not unlocked
        failed,       // the store answered with an error of its own (`detail`)
    };

    Kind kind = Kind::done;
    std::string detail;  // the store's own error text; never holds a secret

    bool ok() const { return kind == Kind::done; }
    bool operator==(const SecretOutcome&) const = default;

    static SecretOutcome done() { return {}; }
    static SecretOutcome unavailable() { return {Kind::unavailable, {}}; }
    static SecretOutcome locked() { return {Kind::locked, {}}; }
    static SecretOutcome failed(std::string detail) { return {Kind::failed, std::move(detail)}; }
};

// A lookup's answer: the outcome, and the value bytes when an item was found.
struct SecretLookup {
    SecretOutcome outcome;
    std::optional<std::string> value;
};

// Generic-password items keyed by service and account. Every call says what it came
// to; a lookup that could not be made is told apart from one that found no item.
// Calls may wait for the keyring (an unlock prompt): call them off the main thread.
// Implementations are thread-safe and never keep or log the values in the clear.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The value bytes of one item of (service, account), or none.
    virtual SecretLookup find(std::string_view service, std::string_view account) = 0;
    // Deletes every item of (service, account); done also when there was none.
    virtual SecretOutcome clear(std::string_view service, std::string_view account) = 0;
    // Adds one item with these attributes, label and value bytes.
    virtual SecretOutcome add(std::string_view service, std::string_view account, std::string_view label,
                              std::string_view value) = 0;
};

// Every call answers unavailable: what the program uses until a real store is
// installed, and where no secret store is available at all.
class UnavailableSecretStore final : public SecretStore {
public:
    SecretLookup find(std::string_view, std::string_view) override { return {SecretOutcome::unavailable(), {}}; }
    SecretOutcome clear(std::string_view, std::string_view) override { return SecretOutcome::unavailable(); }
    SecretOutcome add(std::string_view, std::string_view, std::string_view, std::string_view) override {
        return SecretOutcome::unavailable();
    }
};

}  // namespace murmelode
