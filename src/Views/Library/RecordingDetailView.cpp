/*
 * Shows one recording for as long as the view lives: title, state, player, actions and transcript.
 * The constructor builds the widgets once; afterwards changes in the app, the recording or the
 * transcript run refresh(), which derives the whole display from Library::detailView() and keeps
 * it in shown_. The first showing fills the title, starts reading the transcript and loads the
 * media, all gated by appeared_. Reads run as tasks that may outlast the view, and dialogs run
 * event loops in which it may be deleted, so code after either uses copies and a QPointer.
 */
#include "Views/Library/RecordingDetailView.h"

#include "Async/OffMain.h"
#include "Async/Spawn.h"
#include "Control/AppController.h"
#include "Core/AppSettings.h"
#include "Core/LibrarySelection.h"
#include "Core/RecordingStore.h"
#include "Views/Components/Binding.h"
#include "Views/Components/Components.h"
#include "Views/Components/Spinner.h"
#include "Views/Components/StatusChips.h"
#include "Views/Components/Style.h"
#include "Views/Components/Symbols.h"
#include "Views/Components/Text.h"
#include "Views/Library/PlayerModel.h"
#include "Views/Library/PlayerView.h"
#include "Views/Library/TranscriptView.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace murmelode {

namespace {

// A banner's surface: its colour at 10 % in a rounded rectangle of radius 10.
class TintedPanel : public QWidget {
public:
    explicit TintedPanel(QColor color) : color_(color) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 10, 10);
        painter.fillPath(path, Style::withOpacity(color_, 0.1));
    }

private:
    QColor color_;
};

QString q(const std::string& s) { return QString::fromStdString(s); }

// These become the object names of the menu's actions. A value outside the four cases falls out of
// the switch and gets an empty name.
const char* exportActionName(Library::ExportAction action) {
    switch (action) {
        case Library::ExportAction::copyTranscript: return "copyTranscriptAction";
        case Library::ExportAction::text: return "exportTextAction";
        case Library::ExportAction::markdown: return "exportMarkdownAction";
        case Library::ExportAction::subtitles: return "exportSubtitlesAction";
    }
    return "";
}

// Expects the extension without its dot: "md" gives Markdown, while ".md" would fall through to
// plain text like anything unknown.
std::string fileTypeName(const std::string& extension) {
    if (extension == "md") return "Markdown";
    if (extension == "srt") return "SubRip subtitles";
    return "Plain text";
}

}  // namespace

// Only builds and connects; the title, transcript and media wait for the first showing. The
// selection is held by reference and must outlive the view, and a null executor means the main
// one. The handlers below read recording_ when they run, so they act on the latest value given to
// setRecording().
RecordingDetailView::RecordingDetailView(std::shared_ptr<AppController> app, Recording recording,
                                         LibrarySelection& selection, ViewServices services,
                                         std::shared_ptr<Executor> executor, QWidget* parent)
    : QScrollArea(parent),
      app_(std::move(app)),
      recording_(std::move(recording)),
      selection_(selection),
      services_(std::move(services)),
      executor_(std::move(executor)) {
    setObjectName(QStringLiteral("recordingDetail"));
    // The page follows the viewport's width. As the horizontal scroll bar is off, contents have to
    // wrap or shrink to stay reachable.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    // The padded column, at most 900 wide, at the leading edge.
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("detailPage"));
    auto* pageLayout = new QHBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    auto* column = new QWidget;
    column->setObjectName(QStringLiteral("detailColumn"));
    column->setMaximumWidth(900);
    // The column takes the width up to its maximum and the stretch after it gets the rest: a 1200
    // wide viewport gives 900 to the column and leaves 300 empty behind it.
    pageLayout->addWidget(column, 1);
    pageLayout->addStretch(0);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(18);
    layout->setAlignment(Qt::AlignTop);

    // Header: title field, then the meta line and chips.
    auto* header = new QVBoxLayout;
    header->setSpacing(6);
    titleField_ = new QLineEdit;
    titleField_->setObjectName(QStringLiteral("titleField"));
    titleField_->setPlaceholderText(QStringLiteral("Title"));
    titleField_->setAccessibleName(QStringLiteral("Title"));
    titleField_->setFrame(false);
    titleField_->setFont(Style::font(TextStyle::title, QFont::DemiBold));
    {
        QPalette palette = titleField_->palette();
        palette.setColor(QPalette::Base, Qt::transparent);
        titleField_->setPalette(palette);
    }
    // Return is the one way a title is saved; leaving the field with changed text renames nothing.
    connect(titleField_, &QLineEdit::returnPressed, this, [this] { renameFromField(); });
    // textEdited fires for the user's typing only, so a title set from code does not hide the
    // problem. textChanged below fires for both, which lets the tooltip follow the text set in
    // appear() too.
    connect(titleField_, &QLineEdit::textEdited, this, [this] { titleProblem_->hide(); });
    connect(titleField_, &QLineEdit::textChanged, this, [this] { updateTitleHelp(); });
    header->addWidget(titleField_);
    // Why the last rename was not saved; gone at the next edit.
    titleProblem_ = makePlainLabel("", TextStyle::callout, SystemColor::red);
    titleProblem_->setObjectName(QStringLiteral("titleProblem"));
    titleProblem_->setWordWrap(true);
    titleProblem_->hide();
    header->addWidget(titleProblem_);

    auto* metaRow = new QHBoxLayout;
    metaRow->setSpacing(6);
    metaLine_ = makePlainLabel("", TextStyle::callout, SystemColor::secondary);
    metaLine_->setObjectName(QStringLiteral("metaLine"));
    // In a narrow window the date line gives way, not the chips after it.
    metaLine_->setMinimumWidth(1);
    metaRow->addWidget(metaLine_);
    chips_ = new QWidget;
    chips_->setObjectName(QStringLiteral("statusChips"));
    chipsLayout_ = new QHBoxLayout(chips_);
    chipsLayout_->setContentsMargins(0, 0, 0, 0);
    chipsLayout_->setSpacing(6);
    metaRow->addWidget(chips_);
    metaRow->addStretch(1);
    header->addLayout(metaRow);
    layout->addLayout(header);

    // Error banner.
    banner_ = new TintedPanel(Style::color(SystemColor::orange));
    banner_->setObjectName(QStringLiteral("errorBanner"));
    {
        auto* row = new QHBoxLayout(banner_);
        row->setContentsMargins(10, 10, 10, 10);
        row->setSpacing(6);
        auto* icon = new SymbolView("exclamationmark.triangle.fill", Style::pixelSize(TextStyle::callout),
                                    Style::color(SystemColor::orange));
        row->addWidget(icon, 0, Qt::AlignTop);
        bannerText_ = makePlainLabel("", TextStyle::callout, SystemColor::orange);
        bannerText_->setObjectName(QStringLiteral("errorText"));
        bannerText_->setWordWrap(true);
        // Lets the user select the error's text and copy it.
        bannerText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        row->addWidget(bannerText_, 1);
    }
    layout->addWidget(banner_);

    // The player's place.
    playerSlot_ = new QWidget;
    playerSlot_->setObjectName(QStringLiteral("playerSlot"));
    auto* playerLayout = new QVBoxLayout(playerSlot_);
    playerLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(playerSlot_);

    // Actions.
    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    transcribeButton_ = new QPushButton;
    transcribeButton_->setObjectName(QStringLiteral("transcribeButton"));
    {
        // White on the accent colour; grey like the text while disabled.
        QIcon icon;
        for (int size : {16, 22, 32}) {
            icon.addPixmap(Symbols::pixmap("text.bubble", size, Qt::white), QIcon::Normal);
            icon.addPixmap(Symbols::pixmap("text.bubble", size, Style::color(SystemColor::tertiary)), QIcon::Disabled);
        }
        transcribeButton_->setIcon(icon);
    }
    Symbols::tag(transcribeButton_, "text.bubble");
    {
        // Bordered prominent: the accent colour under white text.
        QPalette palette = transcribeButton_->palette();
        // The disabled group is left out, so a disabled button keeps the style's own grey look.
        for (auto group : {QPalette::Active, QPalette::Inactive}) {
            palette.setColor(group, QPalette::Button, Style::color(SystemColor::blue));
            palette.setColor(group, QPalette::ButtonText, Qt::white);
        }
        transcribeButton_->setPalette(palette);
    }
    // The view keeps no hold on the started task. What it shows of the work comes from
    // app_->activities, whose changes run refresh(); the same goes for the Drive button.
    connect(transcribeButton_, &QPushButton::clicked, this,
            [this] { spawn(this->executor(), app_->transcribe(recording_.id)); });
    actions->addWidget(transcribeButton_);

    exportButton_ = new QToolButton;
    exportButton_->setObjectName(QStringLiteral("exportButton"));
    exportButton_->setText(QStringLiteral("Export"));
    exportButton_->setAccessibleName(QStringLiteral("Export"));
    exportButton_->setIcon(Symbols::icon("square.and.arrow.up", Style::color(SystemColor::primary)));
    Symbols::tag(exportButton_, "square.and.arrow.up");
    exportButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // The button has no action of its own: a click anywhere on it opens the menu.
    exportButton_->setPopupMode(QToolButton::InstantPopup);
    exportButton_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    exportMenu_ = new QMenu(exportButton_);
    exportMenu_->setObjectName(QStringLiteral("exportMenu"));
    exportButton_->setMenu(exportMenu_);
    actions->addWidget(exportButton_);

    driveButton_ = new QPushButton;
    driveButton_->setObjectName(QStringLiteral("driveButton"));
    driveButton_->setIcon(Symbols::icon("icloud.and.arrow.up", Style::color(SystemColor::primary)));
    Symbols::tag(driveButton_, "icloud.and.arrow.up");
    connect(driveButton_, &QPushButton::clicked, this,
            [this] { spawn(this->executor(), app_->syncToDrive(recording_.id)); });
    actions->addWidget(driveButton_);

    actions->addStretch(1);

    revealButton_ = new QPushButton(QStringLiteral("Show in Finder"));
    revealButton_->setObjectName(QStringLiteral("revealButton"));
    revealButton_->setIcon(Symbols::icon("folder", Style::color(SystemColor::primary)));
    Symbols::tag(revealButton_, "folder");
    connect(revealButton_, &QPushButton::clicked, this,
            [this] { services_.desktop->revealFile(Library::revealTarget(recording_)); });
    actions->addWidget(revealButton_);

    trashButton_ = new QToolButton;
    trashButton_->setObjectName(QStringLiteral("trashButton"));
    trashButton_->setIcon(Symbols::icon("trash", Style::color(SystemColor::red)));
    Symbols::tag(trashButton_, "trash");
    trashButton_->setToolTip(QStringLiteral("Move to Trash"));
    trashButton_->setAccessibleName(QStringLiteral("Move to Trash"));
    trashButton_->setIconSize(QSize(16, 16));
    connect(trashButton_, &QToolButton::clicked, this, [this] { confirmTrash(); });
    actions->addWidget(trashButton_);
    layout->addLayout(actions);

    // Activity row.
    activityRow_ = new QWidget;
    activityRow_->setObjectName(QStringLiteral("activityRow"));
    {
        auto* row = new QHBoxLayout(activityRow_);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        activitySpinner_ = new Spinner(14);
        activitySpinner_->setObjectName(QStringLiteral("activitySpinner"));
        row->addWidget(activitySpinner_);
        activityText_ = makePlainLabel("", TextStyle::body, SystemColor::secondary);
        activityText_->setObjectName(QStringLiteral("activityText"));
        row->addWidget(activityText_, 1);
    }
    layout->addWidget(activityRow_);

    auto* divider = new QWidget;
    divider->setObjectName(QStringLiteral("detailDivider"));
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    {
        QPalette palette = divider->palette();
        palette.setColor(QPalette::Window, Style::withOpacity(Style::color(SystemColor::primary), 0.15));
        divider->setPalette(palette);
    }
    layout->addWidget(divider);

    transcriptSlot_ = new QWidget;
    transcriptSlot_->setObjectName(QStringLiteral("transcriptSlot"));
    auto* transcriptLayout = new QVBoxLayout(transcriptSlot_);
    transcriptLayout->setContentsMargins(0, 0, 0, 0);
    // The stretch gives the transcript the height that the rows above leave over.
    layout->addWidget(transcriptSlot_, 1);

    // Made before the two views below because both keep a reference to it. A factory in the
    // services takes precedence over the program's own player.
    player_ = std::make_unique<PlayerModel>(services_.mediaPlayers ? services_.mediaPlayers() : makeMediaPlayer());
    playerView_ = new PlayerView(*player_, recording_.hasVideo);
    playerLayout->addWidget(playerView_);
    transcriptView_ = new TranscriptView(app_, recording_, *player_);
    transcriptLayout->addWidget(transcriptView_);
    // These two signals are the transcript view's only source of later changes. They are emitted
    // after refresh(), so this view is already up to date when the transcript view reacts.
    onChange(this, recordingChanged_, [this] { transcriptView_->setRecording(recording_); });
    onChange(this, transcriptChanged_, [this] { transcriptView_->setTranscript(transcript_); });

    // Set once the page has its layout and contents, as QScrollArea expects. The scroll area owns
    // the page from here, and with it the widgets laid out inside.
    setWidget(page);

    // The activities of all recordings share one value, so work on another recording also runs
    // refresh(), which has to stay cheap when nothing changed here.
    onChange(this, app_->activities.changed(), [this] { refresh(); });
    onChange(this, app_->settings().provider.changed(), [this] { refresh(); });
    // Whether the recording is being captured follows these two.
    onChange(this, app_->phase.changed(), [this] { refresh(); });
    onChange(this, app_->active.changed(), [this] { refresh(); });
    // Only a transcript saved for this recording is read again.
    onEmit(this, app_->transcriptSaved, [this](Uuid id) {
        if (appeared_ && id == recording_.id) loadTranscript();
    });
    // No transcript has been asked for yet; the first read starts in appear().
    transcriptView_->setWaiting(true);
    // Fills the labels and button states before the first showing. As appeared_ is still false, no
    // media is loaded.
    refresh();
}

RecordingDetailView::~RecordingDetailView() {
    // A hidden view paused when it was hidden.
    if (isVisible()) pausePlayback();
    // The widgets read the model: they go first.
    delete playerView_;
    // Left to the base class, the two views would be deleted after the player_ member and hold a
    // reference to a dead model. Deleting a child takes it off its parent, so it is not deleted
    // twice.
    delete transcriptView_;
}

// The callback runs inside refresh(), right after the model was given the media file, and again if
// the player was hidden and comes back.
void RecordingDetailView::setOnPlayerShown(std::function<void(const std::filesystem::path&)> onShown) {
    onPlayerShown_ = std::move(onShown);
}

// The callback runs after the model was paused. The destructor may call it too, so what it
// captures must still be alive then.
void RecordingDetailView::setOnPausePlayback(std::function<void()> pause) { pausePlayback_ = std::move(pause); }

// Takes a newer state of the same recording; an equal one causes no work. The title field is not
// touched, so text being typed survives an update.
void RecordingDetailView::setRecording(const Recording& recording) {
    if (recording.id != recording_.id) return;  // another recording gets a view of its own
    if (recording == recording_) return;
    recording_ = recording;
    refresh();
    recordingChanged_.emit();
}

void RecordingDetailView::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    // Showing the view again keeps its title text, transcript and loaded media.
    if (!appeared_) appear();
}

void RecordingDetailView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    // Whether the title is cut depends on the field's width, so it is judged again here.
    updateTitleHelp();
}

void RecordingDetailView::hideEvent(QHideEvent* event) {
    QScrollArea::hideEvent(event);
    // A spontaneous hide comes from the window system, such as minimising, and playback goes on.
    // Only a hide by the program itself pauses.
    if (!event->spontaneous()) pausePlayback();
}

void RecordingDetailView::appear() {
    // Must be set before the refresh() below, which loads no media while it is false.
    appeared_ = true;
    titleField_->setText(q(recording_.title));
    // setText() leaves the cursor at the end, which would scroll a long title to its last words.
    titleField_->setCursorPosition(0);
    loadTranscript();
    refresh();  // the player's place loads its media now, not when the transcript arrives
}

// Numbers each read so that late answers can be told apart. With reads 1 and 2 under way and 2
// ending first, 2 is shown; when 1 arrives it no longer equals latestLoad_ and is dropped.
void RecordingDetailView::loadTranscript() {
    const std::uint64_t load = ++latestLoad_;
    ++loadsInFlight_;
    spawn(executor(), readTranscript(QPointer<RecordingDetailView>(this), load, executor(), recording_, services_));
}

// Parameters are taken by value because the coroutine suspends: they live in its own frame, while
// references into the view could dangle by the time it resumes. The view itself is reached only
// through the QPointer, which turns null when it is deleted.
Task<void> RecordingDetailView::readTranscript(QPointer<RecordingDetailView> self, std::uint64_t load,
                                               std::shared_ptr<Executor> executor, Recording recording,
                                               ViewServices services) {
    std::optional<Transcript> transcript;
    try {
        if (services.transcripts) {
            transcript = co_await services.transcripts(executor, recording);
        } else {
            // The lambda owns a copy of the recording, as the file is read away from the main
            // thread while the view may change its own.
            transcript = co_await offMain(executor, [recording] { return RecordingStore::loadTranscript(recording); });
        }
    } catch (const std::exception&) {
        transcript.reset();  // unreadable: no transcript, as for a missing file
    }
    // A view deleted during the read gets no answer and the result is discarded.
    if (self) self->transcriptArrived(load, std::move(transcript));
}

void RecordingDetailView::transcriptArrived(std::uint64_t load, std::optional<Transcript> transcript) {
    // Counted down before the check below, since an outdated read has ended just as well as the
    // latest one.
    --loadsInFlight_;
    // A read started earlier may end later: only the latest counts.
    if (load != latestLoad_) return;
    // Stored before refresh(), which decides by its presence whether a transcript can be exported.
    // A failed read clears a transcript shown earlier.
    transcript_ = std::move(transcript);
    refresh();
    transcriptChanged_.emit();
}

// A refused name stays in the field with the reason under it, so the user can correct it. An empty
// problem hides the line again.
void RecordingDetailView::renameFromField() {
    const auto outcome = app_->renameChecked(recording_, titleField_->text().toStdString());
    setPlainText(titleProblem_, outcome.problem);
    titleProblem_->setVisible(!outcome.problem.empty());
}

void RecordingDetailView::updateTitleHelp() {
    // A title wider than its field is read whole in the tooltip.
    const QString text = titleField_->text();
    // A title counts as cut from 8 pixels before the edge: in a field 400 wide, one of 395 gets
    // the tooltip and one of 390 does not. An empty tooltip removes the earlier one.
    const bool cut = titleField_->fontMetrics().horizontalAdvance(text) > titleField_->contentsRect().width() - 8;
    titleField_->setToolTip(cut ? text : QString());
}

// The model does not pause by itself, so both halves are needed: the player stops the sound, and
// isPlaying turns the button back to Play. The destructor, a hide and a move to the trash come
// through here.
void RecordingDetailView::pausePlayback() {
    player_->player().pause();
    player_->isPlaying.set(false);
    if (pausePlayback_) pausePlayback_();
}

std::shared_ptr<Executor> RecordingDetailView::executor() const { return executor_ ? executor_ : mainExecutor(); }

// Brings every widget except the title field in line with the current state. It may run at any
// time and often, so the costly parts (media, chips, export menu) are guarded and act only on a
// change.
void RecordingDetailView::refresh() {
    std::optional<std::string> activity;
    // A recording without an entry has no activity, and detailView() is told so by the empty
    // optional.
    if (auto it = app_->activities.get().find(recording_.id); it != app_->activities.get().end()) activity = it->second;
    // Kept as a member because the export menu and the trash question read it later.
    shown_ = Library::detailView(Library::DetailInputs{recording_, activity, transcript_.has_value(),
                                                       app_->settings().provider.get(),
                                                       app_->isBeingCaptured(recording_.id)});
    const auto& d = shown_;

    setPlainText(metaLine_, d.metaLine);
    rebuildChips();

    banner_->setVisible(d.errorBanner);
    setPlainText(bannerText_, d.errorText);

    playerSlot_->setVisible(d.player);
    // Loads only on the step from not shown to shown. In the constructor appeared_ is false, so
    // playerWasShown_ stays false even with a player due; the refresh in appear() then sees the
    // step and loads, and later ones skip it.
    if (d.player && !playerWasShown_ && appeared_) {
        if (auto media = Library::mediaPath(recording_)) {
            player_->load(*media);
            if (onPlayerShown_) onPlayerShown_(*media);
        }
    }
    playerWasShown_ = d.player && appeared_;

    transcribeButton_->setText(buttonText(d.transcribeLabel));
    transcribeButton_->setAccessibleName(q(d.transcribeLabel));
    transcribeButton_->setEnabled(d.transcribeEnabled);
    transcribeButton_->setToolTip(q(d.transcribeHelp));

    // The entries depend on this one flag, so the menu is rebuilt only when it flips and an open
    // menu is not emptied by unrelated changes.
    if (menuHasTranscript_ != d.exportAvailable) rebuildExportMenu();
    exportButton_->setEnabled(d.exportMenuEnabled);

    driveButton_->setText(buttonText(d.driveLabel));
    driveButton_->setAccessibleName(q(d.driveLabel));
    driveButton_->setEnabled(d.driveEnabled);

    revealButton_->setEnabled(d.finderEnabled);
    trashButton_->setEnabled(d.trashEnabled);

    activityRow_->setVisible(d.activityRow.has_value());
    setPlainText(activityText_, d.activityRow.value_or(""));
}

void RecordingDetailView::rebuildChips() {
    auto chips = statusChips(recording_);
    std::vector<std::string> texts;
    for (const auto& chip : chips) texts.push_back(chip.text);
    // The texts serve as the key: while they stay the same, in the same order, the existing chips
    // are kept.
    if (texts == chipTexts_) return;
    chipTexts_ = texts;
    // takeAt() only detaches an item, so both the item and the widget it held must be deleted
    // here.
    while (auto* item = chipsLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& chip : chips) {
        auto* widget = new StatusChip(chip.text, chip.symbol, Style::color(chip.color));
        widget->setObjectName(QStringLiteral("statusChip"));
        chipsLayout_->addWidget(widget);
    }
    chips_->setVisible(!chips.empty());
}

void RecordingDetailView::rebuildExportMenu() {
    // Remembers what the menu was built for, which is what refresh() compares against.
    menuHasTranscript_ = shown_.exportAvailable;
    exportMenu_->clear();
    for (const auto& item : Library::exportMenu(shown_.exportAvailable)) {
        // An item takes one of three forms: no text is a separator, text without an action is a
        // disabled hint, and text with an action is a working entry.
        if (item.text.empty()) {
            exportMenu_->addSeparator();
            continue;
        }
        auto* action = exportMenu_->addAction(buttonText(item.text));
        if (!item.action) {
            action->setObjectName(QStringLiteral("exportHint"));
            action->setEnabled(false);
            continue;
        }
        // Copied out because the handler runs long after the loop's item is gone.
        auto which = *item.action;
        action->setObjectName(QString::fromUtf8(exportActionName(which)));
        connect(action, &QAction::triggered, this, [this, which] { runExport(which); });
    }
}

void RecordingDetailView::runExport(Library::ExportAction action) {
    // A reload may have removed the transcript since the menu was built.
    if (!transcript_) return;
    if (action == Library::ExportAction::copyTranscript) {
        services_.desktop->copyText(Library::clipboardText(*transcript_));
        return;
    }
    auto file = Library::exportFile(action, *transcript_, recording_);
    // Both strings belong to this call's local, so the references stay valid while the save dialog
    // is open, even if the view is deleted meanwhile.
    exportText(file.text, file.extension);
}

// Everything needed after the save dialog is copied to locals before it opens; from then on the
// view is used only through self.
void RecordingDetailView::exportText(const std::string& text, const std::string& extension) {
    Dialogs::SaveRequest request;
    request.suggestedName = Library::proposedExportFileName(recording_.title, extension);
    request.fileTypeName = fileTypeName(extension);
    request.extension = extension;
    // The pointer may be null, in which case no folder is remembered. The copy allows writing the
    // new folder after the dialog without touching the view.
    auto lastFolder = services_.lastExportFolder;
    request.directory = Library::exportStartFolder(lastFolder ? *lastFolder : std::filesystem::path(),
                                                   app_->settings().folders().documents);
    QPointer<RecordingDetailView> self(this);
    auto dialogs = services_.dialogs;
    auto target = dialogs->saveFile(window(), request);
    // A cancelled dialog writes nothing and keeps the remembered folder.
    if (!target || target->empty()) return;
    // A failed write returns before the folder is remembered. After a success, saving to
    // notes/talk.md makes notes the next start folder.
    if (auto failure = Library::writeExport(*target, text)) {
        dialogs->message(self ? self->window() : nullptr, failure->title, failure->message);
        return;
    }
    // The next export starts where this one went.
    if (lastFolder) *lastFolder = target->parent_path();
}

// Checks, asks, pauses, checks again, moves, then selects what comes next. Each step may end the
// process, and the selection changes only after a successful move.
void RecordingDetailView::confirmTrash() {
    // The dialog runs its own event loop: keep what the move needs apart from the view.
    const auto id = recording_.id;
    auto app = app_;
    auto dialogs = services_.dialogs;
    LibrarySelection& selection = selection_;
    Dialogs::Confirmation confirmation;
    confirmation.title = shown_.confirmationTitle;
    {
        // A very long title would make the question as tall as the screen.
        const QString title = QString::fromStdString(recording_.title);
        // Shortened to 420 pixels in this view's font. A title that fits comes back unchanged and
        // keeps the question already prepared in shown_.
        const QString elided = fontMetrics().elidedText(title, Qt::ElideRight, 420);
        if (elided != title) confirmation.title = Library::trashConfirmationTitle(elided.toStdString());
    }
    confirmation.message = Library::trashConfirmationMessage;
    confirmation.confirmText = "Move to Trash";
    confirmation.destructive = true;
    QPointer<RecordingDetailView> self(this);
    // Refused for the recording being captured or rendered, also when that began
    // while the question was open; the user is told why.
    auto refused = [&] {
        auto refusal = app->trashRefusal(id);
        // Without a refusal this returns false and the move may go on. A recording no longer in
        // the library returns true without a message, as there is nothing left to move.
        if (!refusal || *refusal == AppController::TrashRefusal::notInLibrary) return refusal.has_value();
        dialogs->message(self ? self->window() : nullptr, Library::trashRefusedTitle,
                         *refusal == AppController::TrashRefusal::beingCaptured ? Library::trashRefusedWhileCapturing
                                                                                : Library::trashRefusedWhileRendering);
        return true;
    };
    // Asked first so that the user does not confirm a move that would then be turned down.
    if (refused()) return;
    // The view still exists here, because refused() opens a dialog only when it goes on to return
    // true.
    if (!dialogs->confirm(window(), confirmation)) return;
    // Playback stops before the file is moved away from under the player.
    if (self) self->pausePlayback();
    // Work running on it is stopped first.
    if (refused() || !app->moveToTrash(id)) return;
    // The recordings are read after the move to choose from what is left. Changing the selection
    // can make the window drop this view, so this comes last and uses only the locals.
    selection.selected.set(Library::selectionAfterTrash(app->store().recordings()));
}

}  // namespace murmelode
