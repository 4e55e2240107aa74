/*
 * Replaces the service's media and speech engine with scripted versions that keep a log of each
 * call. The media exports all end in one recorder that writes a small file, and the engine then
 * notes whether that file exists when it is called. Both ask the executor given as main whether it
 * owns the calling thread, so tests can prove that blocking work runs elsewhere. A mutex guards
 * each log, because calls arrive on other threads than the one that reads it.
 */
#pragma once

#include "Async/Executor.h"
#include "Transcription/SpeechEngine.h"
#include "Transcription/TranscriptionMedia.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace murmelode::test {

// Writes a small file for every export and reports scripted lengths; records
// where each call ran.
class FakeMedia : public TranscriptionMedia {
public:
    struct Export {
        std::vector<std::filesystem::path> sources;
        std::filesystem::path destination;
        bool onMain = false;
        bool lossless = false;
    };

    explicit FakeMedia(std::shared_ptr<Executor> main) : main_(std::move(main)) {}

    void exportSpeechAudio(const std::vector<std::filesystem::path>& sources,
                           const std::filesystem::path& destination) override {
        record(sources, destination, false);
    }
    void exportLosslessSpeechAudio(const std::vector<std::filesystem::path>& sources,
                                   const std::filesystem::path& destination) override {
        record(sources, destination, true);
    }
    void exportSpeechAudio(const std::filesystem::path& source, const std::filesystem::path& destination,
                           const std::optional<SpeechTimeRange>&) override {
        // The range is dropped. Building the vector explicitly selects the two-argument overload,
        // so the call is logged as a lossy export with one source.
        exportSpeechAudio(std::vector<std::filesystem::path>{source}, destination);
    }
    double duration(const std::filesystem::path& file) override {
        std::lock_guard lock(mutex_);
        // Looked up by file name alone, since the working folder's name is different in each run.
        // A file without a scripted length reports 0.
        auto it = durations_.find(file.filename().string());
        return it == durations_.end() ? 0 : it->second;
    }

    void setDuration(const std::string& fileName, double seconds) {
        std::lock_guard lock(mutex_);
        durations_[fileName] = seconds;
    }
    // The n-th export (from 1) throws.
    void failExport(std::size_t n) {
        std::lock_guard lock(mutex_);
        failAt_ = n;
    }
    std::vector<Export> exports() const {
        std::lock_guard lock(mutex_);
        return exports_;
    }

private:
    void record(const std::vector<std::filesystem::path>& sources, const std::filesystem::path& destination,
                bool lossless) {
        std::lock_guard lock(mutex_);
        // Logged before the failure check, so a failed export is counted too. The size after the
        // push numbers the exports from 1, which is why a `failAt_` of 0 matches none.
        exports_.push_back({sources, destination, main_->isCurrentThread(), lossless});
        if (failAt_ == exports_.size()) throw std::runtime_error("The speech audio could not be written.");
        std::ofstream(destination, std::ios::binary) << "speech";
    }

    std::shared_ptr<Executor> main_;
    mutable std::mutex mutex_;
    std::vector<Export> exports_;
    std::map<std::string, double> durations_;
    std::size_t failAt_ = 0;
};

// Answers each call with the next scripted list, after sending its progress texts.
class FakeEngine : public SpeechEngine {
public:
    // `audioExists` has to be noted during the call, because the folder is gone once the run is
    // over.
    struct Call {
        EngineRequest request;
        bool onMain = false;
        bool audioExists = false;
        std::filesystem::path folder;
    };

    FakeEngine(std::shared_ptr<Executor> main, std::vector<std::vector<TranscriptSegment>> answers,
               std::vector<std::string> texts = {"Transcribing on this Mac…"})
        : main_(std::move(main)), answers_(std::move(answers)), texts_(std::move(texts)) {}

    std::vector<TranscriptSegment> transcribe(const EngineRequest& request, const EngineProgress& progress,
                                              const CancellationToken&) const override {
        std::size_t index;
        {
            // Taking the index and adding the entry under one lock gives each call its own number.
            // The lock ends before progress is reported, so no callback runs while it is held.
            std::lock_guard lock(mutex_);
            index = calls_.size();
            calls_.push_back({request, main_->isCurrentThread(), std::filesystem::exists(request.audio),
                              request.audio.parent_path()});
        }
        for (const auto& t : texts_) progress.report(t);
        // `index` counts from 0 and `failOnCall_` from 1, so `failOnCall(2)` hits index 1. The
        // progress texts have been sent by then.
        if (failOnCall_ == index + 1) throw std::runtime_error("The engine gave up.");
        // Calls beyond the script get an empty list, like audio without speech.
        return index < answers_.size() ? answers_[index] : std::vector<TranscriptSegment>{};
    }

    void failOnCall(std::size_t n) { failOnCall_ = n; }
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    std::shared_ptr<Executor> main_;
    std::vector<std::vector<TranscriptSegment>> answers_;
    std::vector<std::string> texts_;
    std::size_t failOnCall_ = 0;
    // Mutable because `transcribe` is const in the engine interface but still has to log.
    mutable std::mutex mutex_;
    mutable std::vector<Call> calls_;
};

inline TranscriptSegment segment(double start, double end, std::string text,
                                 std::optional<std::string> speaker = std::nullopt) {
    TranscriptSegment s;
    s.start = start;
    s.end = end;
    s.text = std::move(text);
    s.speaker = std::move(speaker);
    return s;
}

}  // namespace murmelode::test
