/*
 * Stands in for a speech recogniser with answers set in advance through public fields, and keeps a
 * log of the calls made to it. Flags make single steps throw, and the entry is logged before the
 * throw, so a failed step still shows in the log. The analyzer and installation objects it hands
 * out share ownership of it and read its flags when they are called, not when they are made. An
 * instance must be owned by a shared_ptr, since making either object calls shared_from_this, which
 * throws std::bad_weak_ptr otherwise.
 */
#pragma once

#include "Transcription/OnDeviceRecognizer.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace murmelode::test {

// A scripted recogniser that logs every call in order.
class FakeRecognizer : public OnDeviceRecognizer, public std::enable_shared_from_this<FakeRecognizer> {
public:
    // Returned by authorizationStatus; requestAuthorization returns `answer` and leaves this
    // unchanged, so a later status call still gives the old value.
    SpeechAuthorization status = SpeechAuthorization::authorized;
    SpeechAuthorization answer = SpeechAuthorization::denied;
    std::vector<SpeechLocale> general{SpeechLocale("en-US")};
    std::vector<SpeechLocale> dictation;
    // Stays set after a download, so a further installation request yields an installation again.
    bool modelMissing = false;
    bool reserveFails = false;
    bool installationRequestFails = false;
    bool downloadFails = false;
    bool openFails = false;
    bool analysisFails = false;
    bool resultsFail = false;
    // Delivered during the analysis.
    std::vector<RecognizedResult> results;
    // None: the file held no audio.
    std::optional<double> lastSample = 12.5;

    // The module last passed to makeAnalyzer; empty until then. Written without the mutex, unlike
    // the log.
    std::optional<TranscriberModule> module;

    void note(std::string entry) {
        std::lock_guard lock(mutex_);
        log_.push_back(std::move(entry));
    }
    // Returns a copy made under the lock, so the caller can go through it while other threads add
    // entries.
    std::vector<std::string> log() const {
        std::lock_guard lock(mutex_);
        return log_;
    }

    SpeechAuthorization authorizationStatus() override {
        note("status");
        return status;
    }
    SpeechAuthorization requestAuthorization() override {
        note("request authorization");
        return answer;
    }
    std::vector<SpeechLocale> supportedLocales(TranscriberKind kind) override {
        note(kind == TranscriberKind::general ? "general locales" : "dictation locales");
        return kind == TranscriberKind::general ? general : dictation;
    }

    class File : public RecognizerAudioFile {
    public:
        int sampleRate() const override { return 16000; }
        // Zero samples at once: what an analysis yields comes from `results` and `lastSample`, not
        // from audio.
        std::size_t read(std::span<float>) override { return 0; }
    };

    std::unique_ptr<RecognizerAudioFile> openAudio(const std::filesystem::path& file) override {
        note("open " + file.filename().string());
        if (openFails) throw std::runtime_error("The file couldn't be opened.");
        return std::make_unique<File>();
    }

    void reserve(const SpeechLocale& locale) override {
        note("reserve " + locale.identifier());
        if (reserveFails) throw std::runtime_error("No room for another locale.");
    }

    class Installation : public AssetInstallationRequest {
    public:
        explicit Installation(std::shared_ptr<FakeRecognizer> owner) : owner_(std::move(owner)) {}
        void downloadAndInstall() override {
            owner_->note("download");
            if (owner_->downloadFails) throw std::runtime_error("The download failed.");
        }

    private:
        std::shared_ptr<FakeRecognizer> owner_;
    };

    std::unique_ptr<AssetInstallationRequest> assetInstallationRequest(const TranscriberModule& m) override {
        note("installation request " + m.locale.identifier());
        if (installationRequestFails) throw std::runtime_error("The asset catalogue is unreachable.");
        // Null stands for nothing to install; a failing request throws before this is looked at.
        if (!modelMissing) return nullptr;
        return std::make_unique<Installation>(shared_from_this());
    }

    class Analyzer : public RecognizerAnalyzer {
    public:
        Analyzer(std::shared_ptr<FakeRecognizer> owner, std::shared_ptr<RecognitionResults> results)
            : owner_(std::move(owner)), results_(std::move(results)) {}

        // Delivers the scripted results first, so both kinds of failure come after partial output.
        // With both flags set, the results fail and then the call throws. It never finishes the
        // results itself; that is left to the two methods below.
        std::optional<double> analyzeSequence(RecognizerAudioFile&, const CancellationToken&) override {
            owner_->note("analyze");
            for (const auto& r : owner_->results) results_->deliver(r);
            if (owner_->resultsFail) results_->fail(std::make_exception_ptr(std::runtime_error("Results broke.")));
            if (owner_->analysisFails) throw std::runtime_error("The analysis failed.");
            return owner_->lastSample;
        }
        void finalizeAndFinish(double through) override {
            // std::to_string writes six decimals, so 12.5 is logged as "finalize through
            // 12.500000".
            owner_->note("finalize through " + std::to_string(through));
            results_->finish();
        }
        void cancelAndFinishNow() override {
            owner_->note("cancel and finish");
            results_->finish();
        }

    private:
        std::shared_ptr<FakeRecognizer> owner_;
        std::shared_ptr<RecognitionResults> results_;
    };

    std::unique_ptr<RecognizerAnalyzer> makeAnalyzer(const TranscriberModule& m,
                                                     std::shared_ptr<RecognitionResults> r) override {
        note("analyzer");
        module = m;
        return std::make_unique<Analyzer>(shared_from_this(), std::move(r));
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> log_;
};

}  // namespace murmelode::test
