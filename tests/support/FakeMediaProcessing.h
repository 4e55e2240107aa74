#pragma once

#include "Control/MediaProcessing.h"
#include "support/TestGate.h"

#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace murmelode::test {

// Renders nothing: names the file as the media processor would, optionally after
// a gate, or fails with the error the test set; durations come from a table.
class FakeMediaProcessing final : public MediaProcessing, public std::enable_shared_from_this<FakeMediaProcessing> {
public:
    explicit FakeMediaProcessing(std::shared_ptr<Executor> executor) : renderGate(std::move(executor)) {}

    TestGate renderGate;
    std::exception_ptr renderError;
    double measuredDuration = 0;

    std::vector<Recording> rendered;  // the records handed in
    std::vector<AudioQuality> qualities;
    std::vector<std::filesystem::path> measured;

    Task<std::string> buildFinalMedia(Recording recording, AudioQuality quality) override {
        return buildTask(shared_from_this(), std::move(recording), quality);
    }
    Task<double> duration(std::filesystem::path file) override {
        return durationTask(shared_from_this(), std::move(file));
    }

private:
    static Task<std::string> buildTask(std::shared_ptr<FakeMediaProcessing> self, Recording recording,
                                       AudioQuality quality) {
        self->rendered.push_back(recording);
        self->qualities.push_back(quality);
        co_await self->renderGate.wait();
        if (self->renderError) std::rethrow_exception(self->renderError);
        co_return recording.folder.filename().string() + (recording.hasVideo ? ".mp4" : ".m4a");
    }
    static Task<double> durationTask(std::shared_ptr<FakeMediaProcessing> self, std::filesystem::path file) {
        self->measured.push_back(file);
        co_return self->measuredDuration;
    }
};

}  // namespace murmelode::test
