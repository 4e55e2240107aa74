/*
 * Fetches a version feed, compares it with the running version and reports the outcome as a
 * notification. create() starts the first check and a timer that re-arms itself; timer, launch and
 * user checks all run through check(), where a flag decides whether failures and "up to date" are
 * reported. The network request and parsing happen off the main thread. The shared instance is
 * built on first use, so configureShared() has to come before shared().
 */
#include "Control/Updater.h"

#include "Async/OffMain.h"
#include "Async/Spawn.h"
#include "BuildInfo.h"
#include "Control/Notifier.h"
#include "Core/AppInfo.h"
#include "Core/DefaultsStore.h"
#include "Core/Log.h"
#include "Transcription/Http.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <mutex>
#include <stdexcept>

namespace murmelode {

namespace {

// The mutex guards both other members.
struct SharedState {
    std::mutex mutex;
    std::function<Updater::Collaborators()> make;
    std::shared_ptr<Updater> instance;
};

SharedState& sharedState() {
    static auto* state = new SharedState();
    return *state;
}

constexpr std::string_view feedName = "Murmelode update feed";

// The number at the front of one dot-separated part.
unsigned long long leadingNumber(std::string_view part) {
    // "12beta" gives 12; "beta" and an empty part give 0.
    unsigned long long value = 0;
    for (char c : part) {
        if (!std::isdigit(static_cast<unsigned char>(c))) break;
        value = value * 10 + static_cast<unsigned long long>(c - '0');
    }
    return value;
}

// Takes the first part off the front of rest: "1.4.2" returns "1" and leaves "4.2". Without a dot
// the whole text is returned and rest becomes empty, which ends the loop in compareVersions().
std::string_view nextPart(std::string_view& rest) {
    const auto dot = rest.find('.');
    std::string_view part = rest.substr(0, dot);
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    return part;
}

}  // namespace

std::shared_ptr<Updater> Updater::create(Collaborators collaborators) {
    // The check and the timer need shared ownership of the updater, which does not exist yet
    // inside the constructor, so they are started here.
    auto updater = std::make_shared<Updater>(Token{}, std::move(collaborators));
    if (!updater->feedAddress_.empty()) {
        if (updater->automaticallyChecks_) spawn(updater->executor_, check(updater, false));
        // Scheduled even when automatic checks are off: the flag is tested at each tick, so
        // turning it on later works without a restart.
        updater->scheduleDailyCheck();
    }
    return updater;
}

Updater::Updater(Token, Collaborators c)
    : defaults_(std::move(c.defaults)),
      notifier_(std::move(c.notifier)),
      activateApplication_(std::move(c.activateApplication)),
      feedAddress_(c.feedAddress.value_or(MURMELODE_UPDATE_FEED)),
      currentVersion_(c.currentVersion.empty() ? AppInfo::version() : c.currentVersion),
      http_(c.http),
      executor_(c.executor ? std::move(c.executor) : mainExecutor()),
      checkInterval_(c.checkInterval) {
    if (defaults_) {
        // Registered before the read below, so a store without a saved choice answers true.
        defaults_->registerDefaults({{std::string(automaticallyChecksKey), true}});
        automaticallyChecks_ = defaults_->boolean(automaticallyChecksKey);
    }
}

Updater::~Updater() { dailyTimer_.cancel(); }

std::shared_ptr<Updater> Updater::shared() {
    auto& state = sharedState();
    std::function<Collaborators()> make;
    {
        std::lock_guard lock(state.mutex);
        if (state.instance) return state.instance;
        if (!state.make) throw std::logic_error("Updater::shared() used before configureShared()");
        make = state.make;
    }
    // Runs without the lock, so the collaborator factory may itself use the shared state without
    // deadlocking. The instance is therefore tested again below, and the first one stored wins.
    auto updater = create(make());
    std::lock_guard lock(state.mutex);
    if (!state.instance) state.instance = std::move(updater);
    return state.instance;
}

void Updater::configureShared(std::function<Collaborators()> makeCollaborators) {
    auto& state = sharedState();
    std::lock_guard lock(state.mutex);
    state.make = std::move(makeCollaborators);
}

void Updater::setAutomaticallyChecks(bool value) {
    automaticallyChecks_ = value;
    if (defaults_) defaults_->set(automaticallyChecksKey, value);
    automaticallyChecksChanged_.emit();
}

void Updater::checkForUpdates() {
    if (activateApplication_) activateApplication_();
    spawn(executor_, check(shared_from_this(), true));
}

Updater::FeedEntry Updater::parseFeed(const nlohmann::json& document) {
    if (!document.is_object()) throw std::runtime_error("The update feed is not a JSON object.");
    auto version = document.find("version");
    if (version == document.end() || !version->is_string() || version->get<std::string>().empty())
        throw std::runtime_error("The update feed names no version.");
    FeedEntry entry;
    entry.version = version->get<std::string>();
    // A missing or non-text address is no error; the entry's address stays empty and the
    // notification leaves it out.
    if (auto address = document.find("address"); address != document.end() && address->is_string())
        entry.address = address->get<std::string>();
    return entry;
}

// Example: "1.10" against "1.9" compares 1 with 1, then 10 with 9, and returns 1. "1.2" against
// "1.2.0" returns 0, because the missing part reads as 0.
int Updater::compareVersions(std::string_view a, std::string_view b) {
    while (!a.empty() || !b.empty()) {
        const auto x = leadingNumber(nextPart(a));
        const auto y = leadingNumber(nextPart(b));
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

Task<void> Updater::check(std::shared_ptr<Updater> self, bool userInitiated) {
    if (self->feedAddress_.empty()) {
        if (userInitiated)
            self->post("Murmelode is updated by your system",
                       "Updates for Murmelode come with your system's package manager.");
        co_return;
    }
    HttpRequest request;
    request.url = self->feedAddress_;
    request.headers = {{"Accept", "application/json"}};
    request.timeoutInterval = 60;
    // A plain pointer that the updater does not own: the session must outlive any running check.
    HttpSession* http = self->http_;
    FeedEntry entry;
    try {
        // The job works on copies of the request and the pointer, not on the updater. Parsing
        // happens inside it, so a malformed feed ends in the same handler as a network failure.
        entry = co_await offMain(self->executor_, [request, http] {
            const auto document =
                http ? http->send(request, std::nullopt, feedName) : Http::send(request, std::nullopt, feedName);
            return parseFeed(document);
        });
    } catch (const std::exception& e) {
        Log::line(std::string("update check failed: ") + e.what());
        if (userInitiated) self->post("Couldn't check for updates", e.what());
        co_return;
    }
    // Strictly newer only: an equal or older feed version stays silent unless the user asked.
    if (compareVersions(entry.version, self->currentVersion_) > 0) {
        std::string body =
            "Murmelode " + entry.version + " is available. You have version " + self->currentVersion_ + ".";
        if (!entry.address.empty()) body += " Get it at " + entry.address;
        self->post("Update available", body);
    } else if (userInitiated) {
        self->post("Murmelode is up to date", "Version " + self->currentVersion_ + " is the newest version.");
    }
}

void Updater::scheduleDailyCheck() {
    // Weak, so that a pending timer does not keep the updater alive.
    std::weak_ptr<Updater> weak = weak_from_this();
    dailyTimer_ = executor_->postAfter(checkInterval_, [weak] {
        auto self = weak.lock();
        if (!self) return;
        if (self->automaticallyChecks_) spawn(self->executor_, check(self, false));
        // Each timer fires once, so the next one is set here, whether or not this tick checked.
        self->scheduleDailyCheck();
    });
}

void Updater::post(const std::string& title, const std::string& body) {
    if (notifier_) notifier_->post(title, body);
}

}  // namespace murmelode
