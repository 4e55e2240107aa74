#pragma once

#include "Async/Executor.h"
#include "Views/Components/ViewServices.h"
#include "Views/Library/LibrarySearch.h"
#include "Views/Library/RecordingDetailView.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

class QLineEdit;
class QListView;
class QSplitter;
class QToolButton;
class QTimer;
class QVBoxLayout;

namespace murmelode {

class AppController;
class LibrarySelection;

namespace Library {
class RecordingListModel;
class RecordingRowDelegate;
}  // namespace Library

// The library window, "Murmelode Library", 1000 × 680 at first: a sidebar with the
// search field over the list of recordings, and the selected recording's detail
// pane; Refresh and Open Folder in its toolbar.
//
// The shared selection is the one source of truth: clicking a row sets it, and the
// list only mirrors it, so a selected recording that the search hides stays
// selected and shown. Each showing of the window reloads the library and selects
// the newest recording when nothing is selected; closing it forgets the search
// and the detail view's state, as a new window would.
class LibraryWindow : public QWidget {
public:
    static constexpr int defaultWidth = 1000;
    static constexpr int defaultHeight = 680;
    static constexpr int minimumWidth = 860;
    static constexpr int minimumHeight = 540;
    static constexpr int sidebarMinimumWidth = 250;
    static constexpr int sidebarIdealWidth = 290;

    // `executor`: where the detail view's tasks run, the search hands its results and
    // the detail view is made after a first showing; none: the main executor (the
    // controller's for the search and the detail view's making).
    LibraryWindow(std::shared_ptr<AppController> app, LibrarySelection& selection, ViewServices services,
                  std::shared_ptr<Executor> executor = nullptr, QWidget* parent = nullptr);
    ~LibraryWindow() override;

    // The detail view on screen, or null ("Select a recording").
    RecordingDetailView* detailView() const { return detail_.data(); }
    QListView* list() const { return list_; }
    Library::RecordingListModel* model() const { return model_; }
    // Whether the list shows the search's final answer (transcripts still being
    // checked fill it in later otherwise).
    bool searchSettled() const { return search_->isSettled(); }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void appear();
    // Runs `step` in a later turn of this same showing (dropped if it ended).
    void afterThisTurn(std::function<void()> step);
    void showResults();
    void updateRows();
    void updateSpinners();
    void mirrorSelection();
    void listSelectionChanged();
    void updateDetail();
    void dropDetail();

    std::shared_ptr<AppController> app_;
    LibrarySelection& selection_;
    ViewServices services_;
    std::shared_ptr<Executor> executor_;
    std::unique_ptr<Library::LibrarySearch> search_;
    bool appeared_ = false;
    // Whether this showing's detail view may be made (two turns after it began).
    bool detailDue_ = false;
    std::uint64_t showings_ = 0;  // showings ended so far
    bool mirroring_ = false;

    QSplitter* splitter_;
    QLineEdit* searchField_;
    QListView* list_;
    Library::RecordingListModel* model_;
    Library::RecordingRowDelegate* delegate_;
    QWidget* emptyLibrary_;
    QWidget* detailPane_;
    QVBoxLayout* detailLayout_;
    QWidget* noSelection_;
    QPointer<RecordingDetailView> detail_;
    QTimer* spinnerTimer_;
    int spinnerStep_ = 0;
};

}  // namespace murmelode
