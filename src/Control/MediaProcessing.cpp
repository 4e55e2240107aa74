/*
 * Forwards the media interface to the static functions of MediaProcessor, moving each argument on;
 * the object holds no state, so the one returned by the factory can serve many recordings.
 */
#include "Control/MediaProcessing.h"

#include "Recording/MediaProcessor.h"

namespace murmelode {

namespace {

class Processor final : public MediaProcessing {
public:
    Task<std::string> buildFinalMedia(Recording recording, AudioQuality quality) override {
        return MediaProcessor::buildFinalMedia(std::move(recording), quality);
    }
    Task<double> duration(std::filesystem::path file) override { return MediaProcessor::duration(std::move(file)); }
};

}  // namespace

std::shared_ptr<MediaProcessing> makeMediaProcessing() { return std::make_shared<Processor>(); }

}  // namespace murmelode
