/*
 * Answers at once from a cached result while at most one background walk refreshes it.
 * isMutedInZoom() hands out latest_ and spawns walk(), which runs readMuteState() through offMain
 * and stores the outcome with its finishing time and generation. Nothing here repeats by itself:
 * the cache stays fresh only while callers keep asking, and a first call has no answer yet.
 */
#include "Recording/ZoomMuteObserver.h"

#include "Async/OffMain.h"
#include "Async/Spawn.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <string_view>

namespace murmelode {

namespace {

// The root locale keeps the result independent of the user's language. Under Turkish rules the "I"
// in "AUDIO" would become a dotless i and the comparisons below would miss.
std::string lowercased(const std::string& s) {
    auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

}  // namespace

std::shared_ptr<ZoomMuteObserver> ZoomMuteObserver::create(std::shared_ptr<AccessibilityTree> tree,
                                                           RunningApplicationsQuery runningApplications,
                                                           std::shared_ptr<Executor> executor) {
    return std::make_shared<ZoomMuteObserver>(Token{}, std::move(tree), std::move(runningApplications),
                                              std::move(executor));
}

ZoomMuteObserver::ZoomMuteObserver(Token, std::shared_ptr<AccessibilityTree> tree,
                                   RunningApplicationsQuery runningApplications, std::shared_ptr<Executor> executor)
    : tree_(std::move(tree)), runningApplications_(std::move(runningApplications)), executor_(std::move(executor)) {}

std::optional<bool> ZoomMuteObserver::isMutedInZoom() {
    double now = executor_->now();
    std::optional<bool> answer;
    // The age limit is inclusive: an answer finished at 10.0 still counts at 15.0 but not at 15.1.
    // The stored value may itself be empty, and it then replaces an earlier true or false.
    if (latest_ && latest_->generation == generation_ && now - latest_->finishedAt <= maxAnswerAge) {
        answer = latest_->value;
    }
    if (!walking_) {
        // Set before the spawn, so calls made while a walk is under way do not start a second one.
        // The walk gets the generation as it stands now and a shared pointer that keeps the
        // observer alive until it ends.
        walking_ = true;
        spawn(executor_, walk(shared_from_this(), generation_));
    }
    return answer;
}

void ZoomMuteObserver::forgetEarlierAnswers() {
    // A running walk is not stopped, only outdated. Begun under generation 0, it finds 1 when it
    // ends and its result is dropped; the next call to isMutedInZoom() after that starts a walk
    // under 1.
    ++generation_;
    latest_.reset();
}

Task<void> ZoomMuteObserver::walk(std::shared_ptr<ZoomMuteObserver> self, unsigned generation) {
    // Local copies, so the background lambda touches no member of the observer.
    auto tree = self->tree_;
    auto query = self->runningApplications_;
    std::optional<bool> answer;
    try {
        answer = co_await offMain(self->executor_, [tree, query]() -> std::optional<bool> {
            std::vector<RunningApplication> applications;
            try {
                if (query) applications = query();
            } catch (...) {
                return std::nullopt;
            }
            return readMuteState(*tree, applications);
        });
    } catch (...) {
        // The exception must not leave the coroutine here, because walking_ would then stay set
        // and no further walk would start.
        answer.reset();
    }
    self->walking_ = false;
    if (generation == self->generation_) self->latest_ = Answer{answer, self->executor_->now(), generation};
}

std::optional<bool> ZoomMuteObserver::readMuteState(AccessibilityTree& tree,
                                                    const std::vector<RunningApplication>& applications) {
    try {
        if (!tree.isTrusted()) return std::nullopt;
        const RunningApplication* zoom = nullptr;
        for (const auto& app : applications) {
            // The whole identifier has to match, unlike the prefix test in ZoomMonitor, since the
            // walk needs the pid of the client itself.
            if (app.bundleIdentifier == zoomClientBundleIdentifier) {
                zoom = &app;
                break;
            }
        }
        if (!zoom) return std::nullopt;
        auto element = tree.application(zoom->pid);
        if (!element) return std::nullopt;
        auto answer = stateFromMenu(*element);
        if (!answer) answer = stateFromMeetingWindow(*element);
        return answer;
    } catch (...) {
        return std::nullopt;
    }
}

// Descends exactly three levels: bar items, their menus, the menu items. Null elements and
// untitled items are passed over, and a title must equal one of the two phrases entirely apart
// from case.
std::optional<bool> ZoomMuteObserver::stateFromMenu(AccessibilityElement& application) {
    auto menuBar = application.menuBar();
    if (!menuBar) return std::nullopt;
    for (const auto& barItem : menuBar->children()) {
        if (!barItem) continue;
        for (const auto& menu : barItem->children()) {
            if (!menu) continue;
            for (const auto& item : menu->children()) {
                if (!item) continue;
                auto title = item->title();
                if (!title) continue;
                auto lower = lowercased(*title);
                // The item offers the opposite of the current state.
                if (lower == "mute audio") return false;
                if (lower == "unmute audio") return true;
            }
        }
    }
    return std::nullopt;
}

std::optional<bool> ZoomMuteObserver::stateFromMeetingWindow(AccessibilityElement& application) {
    for (const auto& window : application.windows()) {
        if (!window) continue;
        if (window->title() != std::optional<std::string>("Zoom Meeting")) continue;
        auto answer = search(*window, 0);
        if (answer) return answer;
    }
    return std::nullopt;
}

// Depth-first from the window at depth 0, each element before its children; the first match ends
// the search.
std::optional<bool> ZoomMuteObserver::search(AccessibilityElement& element, int depth) {
    if (auto description = element.description()) {
        auto lower = lowercased(*description);
        // Unlike the menu item, the description names the current state. Only the ending is
        // compared, so text may precede it, and "audio unmuted" does not end in "audio muted", so
        // the two tests cannot be confused.
        if (lower.ends_with("audio unmuted")) return false;
        if (lower.ends_with("audio muted")) return true;
    }
    // Elements at depth 4 are read themselves but their children are not visited.
    if (depth > 3) return std::nullopt;
    for (const auto& child : element.children()) {
        if (!child) continue;
        auto answer = search(*child, depth + 1);
        if (answer) return answer;
    }
    return std::nullopt;
}

}  // namespace murmelode
