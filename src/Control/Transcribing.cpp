/*
 * Puts the transcription service behind the Transcribing interface. The factory settles the media
 * collaborator first and then builds one transcriber for each call, which passes its work straight
 * on to a service of its own.
 */
#include "Control/Transcribing.h"

#include "Control/ProcessorTranscriptionMedia.h"

#include <utility>

namespace murmelode {

namespace {

class ServiceTranscriber final : public Transcribing {
public:
    ServiceTranscriber(std::shared_ptr<AppSettings> settings, TranscriptionService::Collaborators collaborators)
        : service_(std::move(settings), std::move(collaborators)) {}

    Task<Transcript> transcribe(Recording recording, std::function<void(const std::string&)> progress,
                                CancellationToken cancellation) override {
        // The service's task holds copies of all it needs.
        return service_.transcribe(std::move(recording), std::move(progress), std::move(cancellation));
    }

private:
    TranscriptionService service_;
};

}  // namespace

Transcribing::Factory transcriptionServiceFactory(TranscriptionService::Collaborators collaborators) {
    // Runs once, when the factory is made, so all its transcribers share one media object, given
    // or default.
    if (!collaborators.media) collaborators.media = makeTranscriptionMedia();
    // The closure keeps its own collaborators and copies them into each transcriber, so it can be
    // called repeatedly.
    return [collaborators](std::shared_ptr<AppSettings> settings) -> std::shared_ptr<Transcribing> {
        return std::make_shared<ServiceTranscriber>(std::move(settings), collaborators);
    };
}

std::shared_ptr<TranscriptionMedia> makeTranscriptionMedia() { return std::make_shared<ProcessorTranscriptionMedia>(); }

}  // namespace murmelode
