#pragma once

// The library window over the controller harness: a few recording folders
// written on disk as the store writes them, some with transcripts, and helpers
// that find and press the window's widgets by name.

#include "Control/AppController.h"
#include "Core/RecordingStore.h"
#include "Views/Library/LibraryWindow.h"
#include "Views/Library/RecordingDetailView.h"
#include "Views/Library/RecordingList.h"
#include "support/ViewHarness.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QListView>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace murmelode::test {

class LibraryWindowTest : public ViewTest {
protected:
    ~LibraryWindowTest() override { flushDeletes(); }

    // A ready recording started `hoursAgo` hours before the clock, with its media
    // file and, when given, its transcript; the store is reloaded.
    Recording add(const std::string& title, int hoursAgo, const std::optional<Transcript>& transcript = std::nullopt,
                  RecordingSource source = RecordingSource::zoom) {
        auto startedAt = std::chrono::system_clock::from_time_t(startTime - hoursAgo * 3600);
        Recording r = writeReadyRecord("Recording " + std::to_string(++folders_), startedAt);
        r.title = title;
        r.source = source;
        if (transcript) {
            r.transcriptState = TranscriptState::done;
            writeTranscript(r, *transcript);
        }
        std::ofstream(r.folder / "recording.json") << encodeRecording(r);
        store->reload();
        return *store->recording(r.id);
    }
    static void writeTranscript(const Recording& r, const Transcript& transcript) {
        std::ofstream(r.folder / "transcript.json", std::ios::trunc) << encodeTranscript(transcript);
    }
    static Transcript transcript(std::vector<std::pair<std::optional<std::string>, std::string>> lines,
                                 std::map<std::string, std::string> names = {}) {
        Transcript t;
        t.engine = "Deepgram";
        t.createdAt = std::chrono::system_clock::from_time_t(startTime);
        double start = 0;
        for (auto& [speaker, text] : lines) {
            t.segments.push_back(TranscriptSegment{Uuid::generate(), start, start + 4, speaker, text});
            start += 65;
        }
        t.speakerNames = std::move(names);
        return t;
    }
    // Changes the stored record as the controller would.
    void change(const Recording& r, const std::function<void(Recording&)>& edit) {
        auto current = *store->recording(r.id);
        edit(current);
        store->save(current);
    }

    // Shown, with the turn after its first showing run: the detail view is made then.
    std::unique_ptr<LibraryWindow> openWindow() {
        if (!controller) makeController();
        auto window = std::make_unique<LibraryWindow>(controller, selection, services(), exec);
        window->show();
        run();
        return window;
    }

    template <typename T>
    static T* find(QWidget* root, const char* name) {
        auto* widget = root->findChild<T*>(QString::fromUtf8(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    static void click(QWidget* widget) {
        ASSERT_NE(widget, nullptr);
        QTest::mouseClick(widget, Qt::LeftButton);
    }
    // Types into the search field and waits, bounded, for the transcripts to be
    // checked (on the worker pool).
    void search(LibraryWindow& window, const std::string& text) {
        auto* field = find<QLineEdit>(&window, "searchField");
        field->clear();
        QTest::keyClicks(field, QString::fromStdString(text));
        settleSearch(window);
    }
    void settleSearch(const LibraryWindow& window) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!window.searchSettled() && std::chrono::steady_clock::now() < deadline) exec->runUntilIdle(5);
        EXPECT_TRUE(window.searchSettled());
    }
    static std::vector<std::string> listedTitles(const LibraryWindow& window) {
        std::vector<std::string> titles;
        auto* model = window.model();
        for (int i = 0; i < model->rowCount(); ++i) titles.push_back(model->index(i).data().toString().toStdString());
        return titles;
    }
    // The row the list shows selected, by title; empty when none.
    static std::string selectedTitle(const LibraryWindow& window) {
        auto rows = window.list()->selectionModel()->selectedIndexes();
        return rows.isEmpty() ? "" : rows.front().data().toString().toStdString();
    }
    static void clickRow(LibraryWindow& window, int row) {
        auto* list = window.list();
        list->doItemsLayout();  // the view lays its rows out lazily
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(window.model()->index(row)).center());
    }
    static void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

private:
    int folders_ = 0;
};

}  // namespace murmelode::test
