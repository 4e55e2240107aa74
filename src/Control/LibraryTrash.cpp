#include "Control/AppController.h"

#include "Async/Spawn.h"
#include "Core/Log.h"
#include "Core/RecordingStore.h"

#include <exception>

namespace murmelode {

bool AppController::isBeingCaptured(const Uuid& id) const {
    if (const auto& recording = active.get(); recording && recording->id == id) return true;
    // While starting, the new record exists before `active` names it.
    if (phase.get() != Phase::starting) return false;
    auto recording = store_->recording(id);
    return recording && recording->state == ProcessingState::recording;
}

std::optional<AppController::TrashRefusal> AppController::trashRefusal(const Uuid& id) const {
    if (!store_->recording(id)) return TrashRefusal::notInLibrary;
    // A capture or a render writing into a folder in the Trash would lose the
    // recording; neither can be stopped without losing it either.
    if (isBeingCaptured(id)) return TrashRefusal::beingCaptured;
    if (isBeingRendered(id)) return TrashRefusal::beingRendered;
    return std::nullopt;
}

bool AppController::moveToTrash(const Uuid& id) {
    if (trashRefusal(id)) return false;
    auto recording = store_->recording(id);
    // The record leaves the list now; the jobs that find it gone write nothing.
    auto move = store_->deleteRecordingAndWait(*recording);
    if (auto found = jobs_.find(id); found != jobs_.end()) {
        auto tokens = found->second;  // a cancel may end a job at once
        for (auto& [number, token] : tokens) token.cancel();
    }
    spawn(executor_, trashWhenIdle(shared_from_this(), id, std::move(move)));
    return true;
}

std::size_t AppController::jobsRunning(const Uuid& id) const {
    auto found = jobs_.find(id);
    return found == jobs_.end() ? 0 : found->second.size();
}

std::unique_ptr<AppController::JobHold> AppController::beginJob(const Uuid& id) {
    auto number = nextJob_++;
    CancellationToken token;
    jobs_[id].emplace(number, token);
    return std::make_unique<JobHold>(weak_from_this(), id, number, token);
}

void AppController::endJob(const Uuid& id, std::uint64_t number) {
    auto found = jobs_.find(id);
    if (found == jobs_.end()) return;
    found->second.erase(number);
    if (!found->second.empty()) return;
    jobs_.erase(found);
    auto waiting = jobWaiters_.find(id);
    if (waiting == jobWaiters_.end()) return;
    auto handles = std::move(waiting->second);
    jobWaiters_.erase(waiting);
    for (auto h : handles) executor_->post([h] { h.resume(); });
}

AppController::JobHold::~JobHold() {
    if (auto owner = owner_.lock()) owner->endJob(id_, number_);
}

// Resumes once no job runs on the recording (at once when none does).
struct AppController::JobsEnded {
    AppController* controller;
    Uuid id;
    bool await_ready() const noexcept { return !controller->jobs_.contains(id); }
    void await_suspend(std::coroutine_handle<> h) { controller->jobWaiters_[id].push_back(h); }
    void await_resume() const noexcept {}
};

Task<void> AppController::trashWhenIdle(std::shared_ptr<AppController> self, Uuid id, Task<void> move) {
    // The folder stays until the transcription's and copy's last reads of it are over.
    co_await JobsEnded{self.get(), id};
    try {
        co_await std::move(move);
    } catch (const std::exception& e) {
        // As the store's own move: the record is gone from the list, a reload finds the folder again.
        Log::line(std::string("couldn't move a recording to the Trash: ") + e.what());
    }
}

}  // namespace murmelode
