/*
 * Reads the screens and microphones in the background and publishes each list for the pane to
 * observe. shown() starts two separate coroutines, each numbered from its own counter. Each
 * queries its device list through offMain and sets the observed value only if its number is still
 * the latest. A failure in one list leaves the other alone.
 */
#include "Views/Settings/RecordingPaneModel.h"

#include "Async/OffMain.h"
#include "Async/Spawn.h"
#include "Core/Log.h"

#include <exception>
#include <stdexcept>

namespace murmelode::settings {

namespace {

// A null list, a standard exception and any other throw all end in an empty list, and the two
// kinds of throw are logged first.
template <typename List, typename Read>
auto readOrEmpty(std::shared_ptr<List> list, Read read, const char* what) -> decltype(read(*list)) {
    if (!list) return {};
    try {
        return read(*list);
    } catch (const std::exception& e) {
        Log::line(std::string(what) + " could not be read: " + e.what());
    } catch (...) {
        Log::line(std::string(what) + " could not be read");
    }
    return {};
}

}  // namespace

std::shared_ptr<RecordingPaneModel> RecordingPaneModel::create(std::shared_ptr<ScreenList> screens,
                                                               std::shared_ptr<MicrophoneList> microphones,
                                                               std::shared_ptr<Executor> executor) {
    return std::make_shared<RecordingPaneModel>(Token{}, std::move(screens), std::move(microphones),
                                                std::move(executor));
}

RecordingPaneModel::RecordingPaneModel(Token, std::shared_ptr<ScreenList> screens,
                                       std::shared_ptr<MicrophoneList> microphones, std::shared_ptr<Executor> executor)
    : screenList_(std::move(screens)), microphoneList_(std::move(microphones)), executor_(std::move(executor)) {
    if (!executor_) executor_ = mainExecutor();
}

void RecordingPaneModel::shown() {
    auto self = shared_from_this();
    // The counter is raised before the read starts. After two quick showings the reads are 1 and 2
    // and the counter is 2, so answer 1 is dropped whether it arrives before or after answer 2.
    spawn(executor_, readScreens(self, ++screenReads_));
    spawn(executor_, readMicrophones(self, ++microphoneReads_));
}

// Taking self by value keeps the model alive in the coroutine while it waits, even if the pane is
// destroyed meanwhile.
Task<void> RecordingPaneModel::readScreens(std::shared_ptr<RecordingPaneModel> self, std::uint64_t sequence) {
    auto found = co_await offMain(self->executor_, [list = self->screenList_] {
        return readOrEmpty(
            list, [](ScreenList& l) { return l.screens(); }, "The screens");
    });
    if (sequence == self->screenReads_) self->screens.set(std::move(found));
}

Task<void> RecordingPaneModel::readMicrophones(std::shared_ptr<RecordingPaneModel> self, std::uint64_t sequence) {
    auto found = co_await offMain(self->executor_, [list = self->microphoneList_] {
        return readOrEmpty(
            list, [](MicrophoneList& l) { return l.microphones(); }, "The microphones");
    });
    if (sequence == self->microphoneReads_) self->microphones.set(std::move(found));
}

}  // namespace murmelode::settings
