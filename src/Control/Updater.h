#pragma once

#include "Async/Executor.h"
#include "Async/Signal.h"
#include "Async/Task.h"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace murmelode {

class DefaultsStore;
class HttpSession;
class Notifier;

// Looks for newer versions of the program. When the build names an update feed
// (a small JSON document {"version": "…", "address": "…"}), it is fetched at
// launch and once a day while automatic checks are on, and whenever the user
// asks; the user hears of a newer version through a notification (a check the
// user asked for also reports that the version is current, or why it failed).
// Without a feed, updates come with the system's package manager and checking
// says so. Nothing is downloaded or installed. Main thread only.
class Updater : public std::enable_shared_from_this<Updater> {
    struct Token {};

public:
    struct Collaborators {
        // The updater's own store for the automatic-check flag; none: kept in memory.
        std::shared_ptr<DefaultsStore> defaults;
        std::shared_ptr<Notifier> notifier;
        // Brings the application to the front.
        std::function<void()> activateApplication;
        // none: the build's feed (empty unless configured).
        std::optional<std::string> feedAddress;
        // empty: the version this program was built as.
        std::string currentVersion;
        // none: the shared client.
        HttpSession* http = nullptr;
        std::shared_ptr<Executor> executor;  // none: mainExecutor()
        double checkInterval = 24 * 60 * 60;
    };

    // Creates the updater and starts it: the first automatic check runs at once.
    static std::shared_ptr<Updater> create(Collaborators collaborators);
    Updater(Token, Collaborators collaborators);
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // The program's one updater, created and started on first use from what
    // configureShared was given. Throws std::logic_error when nothing was.
    static std::shared_ptr<Updater> shared();
    static void configureShared(std::function<Collaborators()> makeCollaborators);

    // Persisted under this key; on until the user turns it off.
    static constexpr std::string_view automaticallyChecksKey = "automaticallyChecks";

    bool automaticallyChecks() const { return automaticallyChecks_; }
    // Stores the flag and always notifies, changed or not.
    void setAutomaticallyChecks(bool value);
    [[nodiscard]] Connection observeAutomaticallyChecks(std::function<void()> slot) {
        return automaticallyChecksChanged_.connect(std::move(slot));
    }

    // The user's check: brings the application to the front, then checks.
    void checkForUpdates();

    const std::string& feedAddress() const { return feedAddress_; }
    const std::string& currentVersion() const { return currentVersion_; }

    struct FeedEntry {
        std::string version;
        std::string address;  // may be empty
    };
    // Throws std::runtime_error when the document has no version text.
    static FeedEntry parseFeed(const nlohmann::json& document);
    // Dot-separated numbers compared one by one, missing ones counting as zero;
    // anything after a number's digits is ignored. Negative, zero or positive.
    static int compareVersions(std::string_view a, std::string_view b);

    // One check, complete with its notification.
    static Task<void> check(std::shared_ptr<Updater> self, bool userInitiated);

private:
    void scheduleDailyCheck();
    void post(const std::string& title, const std::string& body);

    std::shared_ptr<DefaultsStore> defaults_;
    std::shared_ptr<Notifier> notifier_;
    std::function<void()> activateApplication_;
    std::string feedAddress_;
    std::string currentVersion_;
    HttpSession* http_;
    std::shared_ptr<Executor> executor_;
    double checkInterval_;
    TimerHandle dailyTimer_;
    bool automaticallyChecks_ = true;
    Signal<> automaticallyChecksChanged_;
};

}  // namespace murmelode
