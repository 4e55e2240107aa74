/*
 * Stands in for the audio exporter in engine tests, recording calls instead of converting audio.
 * Tests script durations and an optional failure up front, then read back which exports and
 * measurements took place. One mutex guards all of that state, because an engine may call in from
 * a worker thread while a test reads the counters.
 */
#pragma once

#include "Transcription/SpeechAudioExporter.h"

#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace murmelode::test {

// Writes each part as a small file of known bytes and reports scripted lengths.
class FakeExporter : public SpeechAudioExporter {
public:
    struct Export {
        std::filesystem::path source;
        std::filesystem::path destination;
        std::optional<SpeechTimeRange> range;
    };

    void exportSpeechAudio(const std::filesystem::path& source, const std::filesystem::path& destination,
                           const std::optional<SpeechTimeRange>& range) override {
        std::lock_guard lock(mutex_);
        // Recorded before the failure check, so a failing export still counts but writes no file.
        exports_.push_back({source, destination, range});
        if (failAt_ && exports_.size() == *failAt_) throw std::runtime_error("The export failed.");
        std::ofstream(destination, std::ios::binary) << bytesFor(destination);
    }

    double duration(const std::filesystem::path& file) override {
        std::lock_guard lock(mutex_);
        measured_.push_back(file);
        auto it = durations_.find(file.filename().string());
        return it == durations_.end() ? 0 : it->second;
    }

    // Depends on the file name alone, so a test can pass "part-0.m4a" without its folder and get
    // "audio of part-0.m4a".
    static std::string bytesFor(const std::filesystem::path& file) { return "audio of " + file.filename().string(); }

    void setDuration(const std::string& fileName, double seconds) {
        std::lock_guard lock(mutex_);
        durations_[fileName] = seconds;
    }
    // The n-th export (from 1) throws.
    void failExport(std::size_t n) {
        // The number counts over the exporter's whole life, not per run: after two earlier
        // exports, 3 makes the next one fail.
        std::lock_guard lock(mutex_);
        failAt_ = n;
    }

    std::vector<Export> exports() const {
        std::lock_guard lock(mutex_);
        // Returns a copy, so the caller can go through it after the lock is released.
        return exports_;
    }
    std::size_t exportCount() const {
        std::lock_guard lock(mutex_);
        return exports_.size();
    }
    std::vector<std::filesystem::path> measured() const {
        std::lock_guard lock(mutex_);
        return measured_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Export> exports_;
    std::vector<std::filesystem::path> measured_;
    std::map<std::string, double> durations_;
    std::optional<std::size_t> failAt_;
};

}  // namespace murmelode::test
