#pragma once

#include "Core/SecretStore.h"

#include <functional>
#include <memory>

namespace murmelode {

// Generic-password items in the freedesktop Secret Service (libsecret), under a schema
// with the string attributes "service" and "account", in the default collection.
//
// Every call runs on one worker thread of the store's own, in order, and the caller
// waits for its answer. A locked collection is unlocked by the service's own prompt,
// which is waited for as long as it takes; a prompt dismissed or one that cannot be
// shown answers locked. When no Secret Service can be reached, calls answer
// unavailable, and that answer is kept for `backOffSeconds`, so a keyring that starts
// later is found then. A service that doesn't
// open a session within `connectSeconds` (a hung bus activation) counts as unreachable.
// Values never go to a log, a file or a command line.
class SecretServiceStore final : public SecretStore {
public:
    using Clock = std::function<double()>;  // monotonic seconds

    static constexpr const char* schemaName = "com.murmelode.Password";

    explicit SecretServiceStore(Clock clock = nullptr, double backOffSeconds = 60.0, double connectSeconds = 5.0);
    ~SecretServiceStore() override;
    SecretServiceStore(const SecretServiceStore&) = delete;
    SecretServiceStore& operator=(const SecretServiceStore&) = delete;

    SecretLookup find(std::string_view service, std::string_view account) override;
    SecretOutcome clear(std::string_view service, std::string_view account) override;
    SecretOutcome add(std::string_view service, std::string_view account, std::string_view label,
                      std::string_view value) override;

    // Waits up to `timeoutSeconds` for the calls other threads have under way; true
    // when none is left.
    bool waitForWrites(double timeoutSeconds);
    // Whether the service was found unreachable within the back-off time.
    bool isBackingOff() const;
    // How often the store has tried to reach the service.
    int connectionAttempts() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace murmelode
