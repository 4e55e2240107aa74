/*
 * Gives each test a recording store whose clock, executor, settings and Trash are under the test's
 * control. SetUp points the settings at the temporary folder before the store is built and loaded.
 * Tests then call add, which moves the shared clock on and saves through the store, and may save
 * transcripts made with the helpers. TearDown runs the pending work and takes the clock away from
 * the formatters.
 */
#pragma once

// A small library written by the real store into a temporary folder: a few
// recordings, some with transcripts.

#include "Async/ManualExecutor.h"
#include "Core/AppSettings.h"
#include "Core/Formatters.h"
#include "Core/RecordingStore.h"
#include "Store/TempFolder.h"
#include "support/FakeTrash.h"
#include "support/MemoryDefaultsStore.h"
#include "support/MemorySecretStore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace murmelode::test {

namespace fs = std::filesystem;

class LibraryFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The formatters' environment is global and its clock captures this fixture, so TearDown
        // has to clear it before the fixture is gone.
        Formatters::setEnvironment(FormatterEnvironment{"en_US", "UTC", [this] { return now; }});
        settings = std::make_shared<AppSettings>(AppSettings::Collaborators{
            defaults, std::make_shared<MemorySecretStore>(), UserFolders{dir / "home", dir / "Documents"}, "svc"});
        settings->saveFolderPath.set((dir / "Library").string());
        // The clock reads the member at each call, so the store sees every later change of now.
        store = std::make_shared<RecordingStore>(
            settings, trash, [this] { return now; }, executor);
        store->reload();
    }
    void TearDown() override {
        executor->runUntilIdle();  // moves to the Trash hold the executor until they ran
        Formatters::setEnvironment(std::nullopt);
    }

    // A ready recording started an hour after the one before, so the last made is newest.
    Recording add(const std::string& title, RecordingSource source = RecordingSource::zoom) {
        // The clock moves before create asks for the time; otherwise two recordings could share a
        // start and have no clear newest.
        now += std::chrono::hours(1);
        auto r = store->create(source, false);
        r.title = title;
        r.state = ProcessingState::ready;
        r.duration = 1865;
        // Only the name is set; add itself writes no media file.
        r.mediaFileName = r.folder.filename().string() + ".m4a";
        store->save(r);
        // The copy is fetched again after the save, so the test starts from what the store holds.
        return *store->recording(r.id);
    }
    static TranscriptSegment segment(double start, std::optional<std::string> speaker, std::string text) {
        TranscriptSegment s;
        s.start = start;
        s.end = start + 4;
        s.speaker = std::move(speaker);
        s.text = std::move(text);
        return s;
    }
    Transcript transcriptOf(std::vector<TranscriptSegment> segments, std::map<std::string, std::string> names = {}) {
        Transcript t;
        t.engine = "Deepgram";
        t.createdAt = now;
        t.segments = std::move(segments);
        t.speakerNames = std::move(names);
        return t;
    }
    std::vector<std::string> titles(const std::vector<Recording>& list) const {
        std::vector<std::string> out;
        for (const auto& r : list) out.push_back(r.title);
        return out;
    }

    // Members are destroyed in reverse order, so the folder is declared first to outlast the store
    // that works in it.
    TempFolder dir;
    Date now = std::chrono::system_clock::from_time_t(1741079130);
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    std::shared_ptr<MemoryDefaultsStore> defaults = std::make_shared<MemoryDefaultsStore>();
    std::shared_ptr<AppSettings> settings;
    std::shared_ptr<FakeTrash> trash = std::make_shared<FakeTrash>();
    std::shared_ptr<RecordingStore> store;
};

}  // namespace murmelode::test
