#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace murmelode {

// Generic-password items keyed by service and account. Nothing is reported: a read
// that fails gives none, a write that fails is dropped. Implementations are
// thread-safe and never keep or log the values in the clear.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The value bytes of one item of (service, account), or none.
    virtual std::optional<std::string> find(std::string_view service, std::string_view account) = 0;
    // Deletes every item of (service, account).
    virtual void clear(std::string_view service, std::string_view account) = 0;
    // Adds one item with these attributes, label and value bytes.
    virtual void add(std::string_view service, std::string_view account, std::string_view label,
                     std::string_view value) = 0;
};

// Reads give none and writes are dropped: what the program uses until a real store
// is installed, and where no secret store is available at all.
class UnavailableSecretStore final : public SecretStore {
public:
    std::optional<std::string> find(std::string_view, std::string_view) override { return std::nullopt; }
    void clear(std::string_view, std::string_view) override {}
    void add(std::string_view, std::string_view, std::string_view, std::string_view) override {}
};

}  // namespace murmelode
