#pragma once

#include "Async/Task.h"
#include "Core/Recording.h"
#include "Core/SettingsEnums.h"

#include <filesystem>
#include <memory>
#include <string>

namespace murmelode {

// The media work finalizing needs: the media processor, or a fake in tests.
class MediaProcessing {
public:
    virtual ~MediaProcessing() = default;

    // Renders the final media file into the recording's folder and returns its
    // name. Throws MediaProcessorError or the media library's error.
    virtual Task<std::string> buildFinalMedia(Recording recording, AudioQuality quality) = 0;
    // The file's length in seconds; 0 when it cannot be measured.
    virtual Task<double> duration(std::filesystem::path file) = 0;
};

// The media processor itself (it resumes on the main executor).
std::shared_ptr<MediaProcessing> makeMediaProcessing();

}  // namespace murmelode
