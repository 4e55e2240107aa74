#include "Control/AppController.h"
#include "Core/RecordingStore.h"

namespace murmelode {

bool AppController::isBeingCaptured(const Uuid& id) const {
    if (const auto& recording = active.get(); recording && recording->id == id) return true;
    // While starting, the new record exists before `active` names it.
    if (phase.get() != Phase::starting) return false;
    auto recording = store_->recording(id);
    return recording && recording->state == ProcessingState::recording;
}

bool AppController::moveToTrash(const Uuid& id) {
    auto recording = store_->recording(id);
    if (!recording) return false;
    // Trashing these would leave a capture or a job writing into a folder in the Trash.
    if (isBeingCaptured(id) || activities.get().contains(id)) return false;
    store_->deleteRecording(*recording);
    return true;
}

}  // namespace murmelode
