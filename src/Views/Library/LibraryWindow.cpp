/*
 * Shows the library: a searchable list at the side and the selected recording beside it. The
 * search field feeds LibrarySearch, whose onChange refills the list model; the shared selection
 * drives both the highlighted row and the detail view, and a click in the list writes back to it.
 * The mirroring_ flag keeps the window's own changes to the highlight from being taken for clicks.
 * Opening is spread over several executor turns by appear(), and closing resets the window's state
 * so that the next showing starts afresh.
 */
#include "Views/Library/LibraryWindow.h"

#include "Control/AppController.h"
#include "Core/LibrarySelection.h"
#include "Core/RecordingStore.h"
#include "Views/Components/Binding.h"
#include "Views/Components/Spinner.h"
#include "Views/Components/Style.h"
#include "Views/Components/Symbols.h"
#include "Views/Components/Text.h"
#include "Views/Library/LibraryDecisions.h"
#include "Views/Library/RecordingDetailView.h"
#include "Views/Library/RecordingList.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QShowEvent>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace murmelode {

namespace {

// The platform's empty-state panel: a large symbol, a title and an optional
// description, centred.
QWidget* makeEmptyState(const char* objectName, std::string_view symbol, std::string_view title,
                        std::string_view description) {
    auto* panel = new QWidget;
    panel->setObjectName(QString::fromUtf8(objectName));
    auto* column = new QVBoxLayout(panel);
    column->setSpacing(8);
    // This stretch and the one at the end share the spare height, which keeps the content in the
    // vertical middle.
    column->addStretch(1);
    auto* icon = new SymbolView(symbol, 44, Style::color(SystemColor::secondary));
    icon->setObjectName(QString::fromUtf8(objectName) + QStringLiteral("Symbol"));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    auto* heading = makePlainLabel(title, TextStyle::title3, SystemColor::primary);
    heading->setFont(Style::font(TextStyle::title3, QFont::Bold));
    heading->setObjectName(QString::fromUtf8(objectName) + QStringLiteral("Title"));
    heading->setAlignment(Qt::AlignCenter);
    heading->setWordWrap(true);
    column->addWidget(heading);
    // Without a description no label is made, so the panel has no empty line; the "no selection"
    // panel uses this.
    if (!description.empty()) {
        auto* text = makePlainLabel(description, TextStyle::callout, SystemColor::secondary);
        text->setObjectName(QString::fromUtf8(objectName) + QStringLiteral("Description"));
        text->setAlignment(Qt::AlignCenter);
        text->setWordWrap(true);
        column->addWidget(text);
    }
    column->addStretch(1);
    return panel;
}

QToolButton* makeToolButton(const char* objectName, std::string_view label, std::string_view symbol) {
    auto* button = new QToolButton;
    button->setObjectName(QString::fromUtf8(objectName));
    button->setText(buttonText(label));
    // The button shows its icon alone, so the tooltip and the accessible name are what carry the
    // label. The length is passed along because a string_view need not end in a null character.
    button->setToolTip(QString::fromUtf8(label.data(), qsizetype(label.size())));
    button->setAccessibleName(QString::fromUtf8(label.data(), qsizetype(label.size())));
    button->setIcon(Symbols::icon(symbol, Style::color(SystemColor::secondary)));
    button->setIconSize(QSize(18, 18));
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setAutoRaise(true);
    Symbols::tag(button, symbol);
    return button;
}

}  // namespace

LibraryWindow::LibraryWindow(std::shared_ptr<AppController> app, LibrarySelection& selection, ViewServices services,
                             std::shared_ptr<Executor> executor, QWidget* parent)
    : QWidget(parent),
      app_(std::move(app)),
      selection_(selection),
      services_(std::move(services)),
      executor_(std::move(executor)) {
    setObjectName(QStringLiteral("libraryWindow"));
    setWindowTitle(QString::fromUtf8(Library::windowTitle));
    setMinimumSize(minimumWidth, minimumHeight);
    resize(defaultWidth, defaultHeight);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* toolbar = new QToolBar;
    toolbar->setObjectName(QStringLiteral("libraryToolbar"));
    toolbar->setMovable(false);
    auto* spacer = new QWidget;
    // The expanding spacer takes the free width and pushes the buttons to the far end of the
    // toolbar.
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(spacer);
    auto* refresh = makeToolButton("refreshButton", "Refresh", "arrow.clockwise");
    connect(refresh, &QToolButton::clicked, this, [this] { app_->store().reload(); });
    toolbar->addWidget(refresh);
    auto* openFolder = makeToolButton("openFolderButton", "Open Folder", "folder");
    connect(openFolder, &QToolButton::clicked, this,
            [this] { services_.desktop->openFolder(app_->store().saveFolder()); });
    toolbar->addWidget(openFolder);
    layout->addWidget(toolbar);

    splitter_ = new QSplitter(Qt::Horizontal);
    splitter_->setObjectName(QStringLiteral("librarySplit"));
    splitter_->setChildrenCollapsible(false);
    layout->addWidget(splitter_, 1);

    // Sidebar: the search field over the list, the empty library's panel over the list.
    auto* sidebar = new QWidget;
    sidebar->setObjectName(QStringLiteral("librarySidebar"));
    sidebar->setMinimumWidth(sidebarMinimumWidth);
    auto* sideLayout = new QVBoxLayout(sidebar);
    sideLayout->setContentsMargins(8, 8, 8, 0);
    sideLayout->setSpacing(6);
    searchField_ = new QLineEdit;
    searchField_->setObjectName(QStringLiteral("searchField"));
    searchField_->setPlaceholderText(QString::fromUtf8(Library::searchPrompt));
    searchField_->setAccessibleName(QString::fromUtf8(Library::searchPrompt));
    searchField_->setClearButtonEnabled(true);
    searchField_->addAction(Symbols::icon("magnifyingglass", Style::color(SystemColor::secondary)),
                            QLineEdit::LeadingPosition);
    // textChanged also fires for changes made in code, so the clear() in closeEvent() resets the
    // query through here. search_ is created further down, which works because the field's text
    // does not change before then.
    connect(searchField_, &QLineEdit::textChanged, this,
            [this](const QString& text) { search_->setQuery(text.toStdString()); });
    sideLayout->addWidget(searchField_);

    auto* listArea = new QWidget;
    auto* grid = new QGridLayout(listArea);
    grid->setContentsMargins(0, 0, 0, 0);
    list_ = new Library::RecordingListView;
    list_->setObjectName(QStringLiteral("recordingsList"));
    list_->setAccessibleName(QStringLiteral("Recordings"));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setUniformItemSizes(true);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->viewport()->setAutoFillBackground(false);
    model_ = new Library::RecordingListModel(this);
    delegate_ = new Library::RecordingRowDelegate(list_);
    list_->setModel(model_);
    list_->setItemDelegate(delegate_);
    // Connected after setModel(), which gives the view a new selection model; a connection made
    // earlier would be to the old one.
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { listSelectionChanged(); });
    grid->addWidget(list_, 0, 0);
    emptyLibrary_ =
        makeEmptyState("emptyLibrary", Symbols::appGlyph, Library::emptyLibraryTitle, Library::emptyLibraryDescription);
    // The panel lies in the same grid cell as the list, so mouse events are let through to the
    // list beneath.
    emptyLibrary_->setAttribute(Qt::WA_TransparentForMouseEvents);
    grid->addWidget(emptyLibrary_, 0, 0);
    sideLayout->addWidget(listArea, 1);
    splitter_->addWidget(sidebar);

    // Detail pane: the selected recording, or "Select a recording".
    detailPane_ = new QWidget;
    detailPane_->setObjectName(QStringLiteral("detailPane"));
    detailLayout_ = new QVBoxLayout(detailPane_);
    detailLayout_->setContentsMargins(0, 0, 0, 0);
    noSelection_ = makeEmptyState("noSelection", "waveform", Library::noSelectionTitle, "");
    detailLayout_->addWidget(noSelection_);
    splitter_->addWidget(detailPane_);
    // With factors 0 and 1 the sidebar keeps its width and the detail pane takes what a wider
    // window adds. The starting sizes add up to defaultWidth.
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    splitter_->setSizes({sidebarIdealWidth, defaultWidth - sidebarIdealWidth});

    // The rows' spinners turn only while the window is open and a row shows one.
    spinnerTimer_ = new QTimer(this);
    spinnerTimer_->setInterval(Spinner::stepMilliseconds);
    connect(spinnerTimer_, &QTimer::timeout, this, [this] {
        // Wraps round: after step Spinner::steps - 1 comes 0.
        spinnerStep_ = (spinnerStep_ + 1) % Spinner::steps;
        delegate_->setSpinnerStep(spinnerStep_);
        // Only the spinners' own squares: repainting every visible row at each step
        // is what kept the main thread busy.
        const QRect visible = list_->viewport()->rect();
        for (int row : model_->activityRows()) {
            QRect rect = list_->visualRect(model_->index(row));
            // Rows scrolled out of sight have rectangles outside the viewport and are skipped.
            if (rect.intersects(visible)) list_->viewport()->update(Library::RecordingRowDelegate::indicatorRect(rect));
        }
    });

    // The search reads transcripts on the worker pool and hands its results here.
    search_ = std::make_unique<Library::LibrarySearch>(executor_ ? executor_ : app_->executor());
    search_->onChange = [this] { showResults(); };

    // The detail view is updated as well, because the recording it shows may have been changed or
    // removed.
    onChange(this, app_->store().recordingsChanged(), [this] {
        search_->setRecordings(app_->store().recordings());
        updateDetail();
    });
    // Activities affect how rows are drawn, not what matches, so the search is not restarted.
    onChange(this, app_->activities.changed(), [this] { updateRows(); });
    // A saved transcript or a renamed speaker changes what the search finds.
    onChange(this, app_->transcriptRevision.changed(), [this] { search_->refresh(); });
    onChange(this, selection_.selected.changed(), [this] {
        mirrorSelection();
        updateDetail();
    });
    // Fills the list at once. No transcript is read yet: that waits for start() in appear().
    search_->setRecordings(app_->store().recordings());
}

LibraryWindow::~LibraryWindow() = default;

void LibraryWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A show event also comes when a minimized window is restored, so appeared_ limits appear() to
    // once per opening.
    if (!appeared_) appear();
    updateSpinners();
}

void LibraryWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    // A refused close leaves the window open, so its search and detail view must stay.
    if (!event->isAccepted()) return;
    // The next showing starts as a new window: empty search, a fresh detail view.
    appeared_ = false;
    detailDue_ = false;
    // Invalidates the steps afterThisTurn() has queued for this showing.
    ++showings_;
    // appeared_ is already false here, so this stops the timer.
    updateSpinners();
    dropDetail();
    noSelection_->show();
    // Runs the search with a blank query, which puts every recording back in the list. The rows
    // are updated by this too, but the spinners stay stopped.
    searchField_->clear();
}

void LibraryWindow::appear() {
    appeared_ = true;
    // While this is false updateDetail() returns early, so selection changes during the first
    // turns build no view. The empty panel is hidden meanwhile, so that it does not flash up
    // before a recording appears.
    detailDue_ = false;
    noSelection_->hide();
    // One turn that reloaded the library, listed it and made the detail view held
    // the main thread for all of it: the reload comes in the turn after the
    // showing, the detail view in the one after that.
    afterThisTurn([this] {
        app_->store().reload();
        // Comes after the reload so that the choice is made from the fresh list.
        selection_.selected.set(Library::selectionOnAppear(selection_.selected.get(), app_->store().recordings()));
        // The transcripts' searchable texts are built from the first showing on.
        search_->start();
        afterThisTurn([this] {
            detailDue_ = true;
            updateDetail();
        });
    });
}

void LibraryWindow::afterThisTurn(std::function<void()> step) {
    // Turns null if the window is destroyed before the step runs, so the step, which uses the
    // window, is then skipped. The showing number covers a quick reopening: a step queued in
    // showing 3 finds appeared_ true again but showings_ at 4, and is dropped.
    QPointer<LibraryWindow> self(this);
    const auto showing = showings_;
    (executor_ ? executor_ : app_->executor())->post([self, showing, step = std::move(step)] {
        // A window closed (or closed and shown again) meanwhile starts over.
        if (self && self->appeared_ && self->showings_ == showing) step();
    });
}

void LibraryWindow::showResults() {
    updateRows();
    // Goes by the store, not the results: a search that finds nothing leaves the list blank
    // without claiming that the library is empty.
    emptyLibrary_->setVisible(app_->store().recordings().empty());
}

void LibraryWindow::updateRows() {
    // The view moves its selection when rows go (onto a neighbour): that is not the
    // user's choice, so it is not written back; the mirror is set again after.
    mirroring_ = true;
    model_->update(search_->results(), app_->activities.get());
    mirroring_ = false;
    mirrorSelection();
    updateSpinners();
}

void LibraryWindow::updateSpinners() {
    bool spin = appeared_ && model_->hasActivity() && Style::animationsEnabled();
    // An active timer is left alone, because start() would begin its interval anew and frequent
    // row updates could keep putting off the next step.
    if (spin && !spinnerTimer_->isActive())
        spinnerTimer_->start();
    else if (!spin)
        spinnerTimer_->stop();
}

void LibraryWindow::mirrorSelection() {
    if (mirroring_) return;
    // Changing the selection model emits selectionChanged at once; the flag makes
    // listSelectionChanged() ignore it.
    mirroring_ = true;
    auto row = Library::selectedRow(model_->recordings(), selection_.selected.get());
    auto* selectionModel = list_->selectionModel();
    if (row) {
        auto index = model_->index(static_cast<int>(*row));
        // A row that is already the only one selected is left untouched.
        if (!selectionModel->isSelected(index) || selectionModel->selectedIndexes().size() != 1)
            selectionModel->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    } else if (selectionModel->hasSelection()) {
        // The selected recording is not among the rows, for instance because the search hides it.
        // Only the highlight goes; selection_ keeps the id, so the row is highlighted again when
        // it returns.
        selectionModel->clearSelection();
    }
    mirroring_ = false;
}

void LibraryWindow::listSelectionChanged() {
    if (mirroring_) return;
    auto indexes = list_->selectionModel()->selectedIndexes();
    if (indexes.isEmpty()) {
        // The list never clears the selection on its own: put the mirror back.
        mirrorSelection();
        return;
    }
    // Setting the shared selection is enough: its changed handler mirrors the row and updates the
    // detail view.
    if (auto id = model_->idAt(indexes.front().row())) selection_.selected.set(*id);
}

void LibraryWindow::updateDetail() {
    if (!appeared_ || !detailDue_) return;
    // Looked up in the store's recordings rather than the search results, so a recording stays
    // open when the search filters its row out.
    auto shown = Library::shownRecording(selection_.selected.get(), app_->store().recordings());
    // For the same recording the existing view takes the new data, which avoids building a new one
    // at every store change.
    if (shown && detail_ && detail_->recording().id == shown->id) {
        detail_->setRecording(*shown);
        return;
    }
    dropDetail();
    if (!shown) {
        noSelection_->show();
        return;
    }
    noSelection_->hide();
    detail_ = new RecordingDetailView(app_, *shown, selection_, services_, executor_);
    detailLayout_->addWidget(detail_);
    detail_->show();
}

void LibraryWindow::dropDetail() {
    if (!detail_) return;
    // Deleted later: the view may be the one whose action changed the selection.
    RecordingDetailView* old = detail_.data();
    // Cleared first, so that whatever hiding the old view sets off finds no detail view to update.
    detail_ = nullptr;
    old->hide();
    // Takes the view out of the pane and its layout at once, leaving the place free for the next
    // one while the old one waits for the event loop to delete it.
    old->setParent(nullptr);
    old->deleteLater();
}

}  // namespace murmelode
