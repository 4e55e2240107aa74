#pragma once

#include "Async/Executor.h"
#include "Async/Observed.h"
#include "Async/Task.h"
#include "Recording/DeviceLists.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace murmelode::settings {

// The Recording pane's two lists, read off the main thread each time the pane is
// shown (a device query can block for seconds). A list that cannot be read is
// empty, so its picker offers only the automatic or default row. Main thread only.
class RecordingPaneModel : public std::enable_shared_from_this<RecordingPaneModel> {
    struct Token {};

public:
    static std::shared_ptr<RecordingPaneModel> create(std::shared_ptr<ScreenList> screens,
                                                      std::shared_ptr<MicrophoneList> microphones,
                                                      std::shared_ptr<Executor> executor = nullptr);
    RecordingPaneModel(Token, std::shared_ptr<ScreenList> screens, std::shared_ptr<MicrophoneList> microphones,
                       std::shared_ptr<Executor> executor);

    Observed<std::vector<ScreenListEntry>> screens;
    Observed<std::vector<MicrophoneListEntry>> microphones;

    // Reads both lists again; an answer older than the last one applied is dropped.
    void shown();

private:
    static Task<void> readScreens(std::shared_ptr<RecordingPaneModel> self, std::uint64_t sequence);
    static Task<void> readMicrophones(std::shared_ptr<RecordingPaneModel> self, std::uint64_t sequence);

    std::shared_ptr<ScreenList> screenList_;
    std::shared_ptr<MicrophoneList> microphoneList_;
    std::shared_ptr<Executor> executor_;
    std::uint64_t screenReads_ = 0;
    std::uint64_t microphoneReads_ = 0;
};

}  // namespace murmelode::settings
