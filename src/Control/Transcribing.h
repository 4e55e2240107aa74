#pragma once

#include "Async/Cancellation.h"
#include "Async/Task.h"
#include "Core/AppSettings.h"
#include "Core/Recording.h"
#include "Core/Transcript.h"
#include "Transcription/TranscriptionMedia.h"
#include "Transcription/TranscriptionService.h"

#include <functional>
#include <memory>
#include <string>

namespace murmelode {

// What the controller needs of a transcription: the transcription service, or a
// fake in tests. One is made for each transcription.
class Transcribing {
public:
    using Factory = std::function<std::shared_ptr<Transcribing>(std::shared_ptr<AppSettings>)>;

    virtual ~Transcribing() = default;

    // Resumes on the main executor; `progress` gets one status text at a time
    // there. Throws the service's errors, and CancelledError once `cancellation`
    // has fired and the work under way has noticed.
    virtual Task<Transcript> transcribe(Recording recording, std::function<void(const std::string&)> progress,
                                        CancellationToken cancellation) = 0;
};

// A new transcription service over `collaborators` for each call, with the
// settings it is given. Without a media collaborator it uses the media processor.
Transcribing::Factory transcriptionServiceFactory(TranscriptionService::Collaborators collaborators);

// The media processor as the transcription service uses it (all calls block).
std::shared_ptr<TranscriptionMedia> makeTranscriptionMedia();

}  // namespace murmelode
