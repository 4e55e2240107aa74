/*
 * Builds the content of the menu-bar window and the popup that carries it. The view's constructor
 * creates the sections once and wires their buttons to the controller or to the supplied actions;
 * from then on observed changes lead to refresh(), which shows, hides and refills those widgets
 * and fits the height to them. A new height travels through the popup's fixed-size layout to its
 * resizeEvent, which places the popup on the screen again. The recent rows have to be filled
 * before refresh() runs, because it counts the shown ones. The remaining code makes the popup
 * known to assistive tools and computes where it opens.
 */
#include "Views/MenuBar/MenuBarView.h"

#include "Control/AppController.h"
#include "Control/Permissions.h"
#include "Core/AppSettings.h"
#include "Core/RecordingStore.h"
#include "Core/SettingsNavigation.h"
#include "Recording/ZoomMonitor.h"
#include "Views/Components/AppGlyph.h"
#include "Views/Components/Binding.h"
#include "Views/Components/Symbols.h"
#include "Views/Components/Text.h"
#include "Views/MenuBar/MenuBarWidgets.h"
#include "Views/MenuBar/RecordingCard.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace murmelode::MenuBar {

namespace {

// A null `symbol` gives a button with text alone, as for Quit. The object name is read as Latin-1
// and the label as UTF-8, so non-ASCII characters belong in `text`.
QToolButton* footerButton(const char* name, const char* text, const char* symbol, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setText(QString::fromUtf8(text));
    button->setAccessibleName(QString::fromUtf8(text));
    button->setAutoRaise(true);
    button->setFont(Style::font(TextStyle::callout));
    button->setCursor(Qt::PointingHandCursor);
    if (symbol) {
        Symbols::tag(button, symbol);
        button->setIcon(Symbols::icon(symbol, Style::color(SystemColor::primary)));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    } else {
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    }
    return button;
}

// Constructing the layout with the banner installs it there and gives the banner its ownership, so
// the banner must not have a layout yet.
QHBoxLayout* bannerRow(Banner* banner) {
    auto* row = new QHBoxLayout(banner);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(8);
    return row;
}

// Refreshes the permission states each time it comes on screen.
class PermissionsBanner final : public Banner {
public:
    // Holds a reference, so the Permissions object has to outlive the banner and the refresh it
    // queues.
    PermissionsBanner(Permissions& permissions, QWidget* parent)
        : Banner(SystemColor::orange, 0.10, parent), permissions_(permissions) {}

protected:
    // The banner is the timer's context object, so a queued refresh lapses when the banner is
    // destroyed first. A permission that turns out changed comes back through its changed() signal
    // to MenuBarView::refresh(), which sets the banner's visibility.
    void showEvent(QShowEvent* event) override {
        Banner::showEvent(event);
        // After this turn: the refresh may hide the banner that is being shown.
        QTimer::singleShot(0, this, [this] { permissions_.refresh(); });
    }

private:
    Permissions& permissions_;
};

}  // namespace

// `navigation` is kept by reference and must outlive the view. The section pointers have no value
// until the body assigns them, so refresh() and fitHeight() may run only after the sections exist.
MenuBarView::MenuBarView(std::shared_ptr<AppController> app, SettingsNavigation& navigation, ViewServices services,
                         MenuBarActions actions, QWidget* parent)
    : QWidget(parent),
      app_(std::move(app)),
      navigation_(navigation),
      services_(std::move(services)),
      actions_(std::move(actions)) {
    setObjectName(QStringLiteral("menuBarView"));
    // These two actions get a default, so their click handlers call them untested. `open` and
    // `quit` may stay empty and are tested at each call.
    if (!actions_.openPrivacyPane)
        actions_.openPrivacyPane = [](std::string_view anchor) { Permissions::openPrivacyPane(anchor); };
    if (!actions_.relaunch) actions_.relaunch = [] { Permissions::relaunch(); };
    // The lambdas below capture this raw pointer and so do not prolong the controller's life; app_
    // does that for as long as the view holds it.
    AppController* a = app_.get();

    auto* column = new QVBoxLayout(this);
    // fitHeight() reads these margins and the spacing back from the layout, so a change here needs
    // no second one there.
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(12);
    // The height is set by fitHeight alone.
    column->setSizeConstraint(QLayout::SetNoConstraint);

    // Header.
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("header"));
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(10);
    headerRow->addWidget(new AppGlyph(30, header));
    auto* names = new QVBoxLayout;
    names->setSpacing(1);
    auto* product = makePlainLabel("Murmelode", TextStyle::headline, SystemColor::primary, header);
    product->setFont(Style::font(TextStyle::headline));
    // Empty for now: refresh() at the end of the constructor writes the first status line.
    status_ = makePlainLabel("", TextStyle::caption, SystemColor::secondary, header);
    status_->setObjectName(QStringLiteral("statusLine"));
    names->addWidget(product);
    names->addWidget(status_);
    headerRow->addLayout(names);
    headerRow->addStretch(1);
    auto* settingsButton = new QToolButton(header);
    settingsButton->setObjectName(QStringLiteral("settingsButton"));
    settingsButton->setAutoRaise(true);
    settingsButton->setToolTip(QStringLiteral("Settings"));
    settingsButton->setAccessibleName(QStringLiteral("Settings"));
    Symbols::tag(settingsButton, "gearshape");
    settingsButton->setIcon(Symbols::icon("gearshape", Style::color(SystemColor::primary)));
    settingsButton->setIconSize(QSize(Style::pixelSize(TextStyle::body), Style::pixelSize(TextStyle::body)));
    headerRow->addWidget(settingsButton);
    column->addWidget(header);

    // The live card.
    card_ = new RecordingCard(app_, this);
    column->addWidget(card_);

    // Idle panel: permissions banner.
    permissionsBanner_ = new PermissionsBanner(a->permissions(), this);
    permissionsBanner_->setObjectName(QStringLiteral("permissionsBanner"));
    {
        auto* row = bannerRow(permissionsBanner_);
        row->addWidget(new SymbolView("lock.trianglebadge.exclamationmark.fill", 16, Style::color(SystemColor::orange),
                                      permissionsBanner_));
        auto* text = makePlainLabel("Murmelode needs permissions to record", TextStyle::callout, SystemColor::primary,
                                    permissionsBanner_);
        // A wrapped text makes the banner's height depend on its width, which is why fitHeight()
        // asks for heightForWidth().
        text->setWordWrap(true);
        row->addWidget(text, 1);
        auto* fix = new QPushButton(QStringLiteral("Fix"), permissionsBanner_);
        fix->setObjectName(QStringLiteral("fixButton"));
        makeSmall(fix);
        makeProminent(fix, SystemColor::orange);
        row->addWidget(fix);
        connect(fix, &QPushButton::clicked, this, [this] {
            // The tab is set before the window is asked for, so that `open` finds it already
            // chosen.
            navigation_.tab.set("permissions");
            if (actions_.open) actions_.open("settings", std::nullopt);
        });
    }
    column->addWidget(permissionsBanner_);

    // Zoom banner.
    zoomBanner_ = new Banner(SystemColor::blue, 0.08, this);
    zoomBanner_->setObjectName(QStringLiteral("zoomBanner"));
    {
        auto* row = bannerRow(zoomBanner_);
        row->addWidget(new SymbolView("video.fill", 16, Style::color(SystemColor::blue), zoomBanner_));
        auto* text =
            makePlainLabel("A Zoom meeting is in progress", TextStyle::callout, SystemColor::primary, zoomBanner_);
        text->setWordWrap(true);
        row->addWidget(text, 1);
        auto* record = new QPushButton(QStringLiteral("Record"), zoomBanner_);
        record->setObjectName(QStringLiteral("zoomRecordButton"));
        makeSmall(record);
        makeProminent(record, SystemColor::red);
        row->addWidget(record);
        // The handler leaves the widgets alone: a change of phase or a new error message arrives
        // through the signals connected below and ends in refresh().
        connect(record, &QPushButton::clicked, this, [a] { a->startRecording(RecordingSource::zoom); });
    }
    column->addWidget(zoomBanner_);

    // The three record options.
    recordOptions_ = new QWidget(this);
    recordOptions_->setObjectName(QStringLiteral("recordOptions"));
    {
        auto* list = new QVBoxLayout(recordOptions_);
        list->setContentsMargins(0, 0, 0, 0);
        list->setSpacing(6);
        for (const auto& option : MenuBar::recordOptions()) {
            auto* button = new RecordOptionButton(option, recordOptions_);
            // A source that is neither zoom nor systemAudio falls through to the last name.
            const char* name = option.source == RecordingSource::zoom          ? "recordZoom"
                               : option.source == RecordingSource::systemAudio ? "recordSystemAudio"
                                                                               : "recordInPerson";
            button->setObjectName(QString::fromLatin1(name));
            // The lambda takes a copy, since the loop variable is gone by the time of a click.
            RecordingSource source = option.source;
            connect(button, &QAbstractButton::clicked, this, [a, source] { a->startRecording(source); });
            list->addWidget(button);
        }
    }
    column->addWidget(recordOptions_);

    microphoneSwitch_ = new MicrophoneSwitch(this);
    microphoneSwitch_->setObjectName(QStringLiteral("microphoneSwitch"));
    // A click writes the setting, whose changed() signal leads to refresh() and so to setOn(). As
    // setOn() blocks the switch's signals, the round ends there.
    connect(microphoneSwitch_, &QAbstractButton::toggled, this,
            [a](bool on) { a->settings().includeMicrophone.set(on); });
    column->addWidget(microphoneSwitch_);

    // Error banner.
    errorBanner_ = new Banner(SystemColor::orange, 0.10, this);
    errorBanner_->setObjectName(QStringLiteral("errorBanner"));
    {
        auto* row = bannerRow(errorBanner_);
        auto* symbol =
            new SymbolView("exclamationmark.triangle.fill", 14, Style::color(SystemColor::orange), errorBanner_);
        row->addWidget(symbol, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(6);
        errorText_ = makePlainLabel("", TextStyle::caption, SystemColor::primary, errorBanner_);
        errorText_->setObjectName(QStringLiteral("errorMessage"));
        errorText_->setWordWrap(true);
        // The user can select the message and copy it. The flag gives the label focus by click but
        // not by Tab, so focusFirstControl() passes it over.
        errorText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        texts->addWidget(errorText_);
        // A widget of their own lets refresh() hide both buttons in one step while the message
        // stays.
        errorButtons_ = new QWidget(errorBanner_);
        errorButtons_->setObjectName(QStringLiteral("errorPermissionButtons"));
        auto* buttons = new QHBoxLayout(errorButtons_);
        buttons->setContentsMargins(0, 0, 0, 0);
        buttons->setSpacing(6);
        auto* openSettings = new QPushButton(QStringLiteral("Open Settings"), errorButtons_);
        openSettings->setObjectName(QStringLiteral("openSettingsButton"));
        makeSmall(openSettings);
        auto* relaunch = new QPushButton(QStringLiteral("Relaunch Murmelode"), errorButtons_);
        relaunch->setObjectName(QStringLiteral("relaunchButton"));
        makeSmall(relaunch);
        buttons->addWidget(openSettings);
        buttons->addWidget(relaunch);
        buttons->addStretch(1);
        texts->addWidget(errorButtons_);
        row->addLayout(texts, 1);
        auto* close = new QToolButton(errorBanner_);
        close->setObjectName(QStringLiteral("closeErrorButton"));
        close->setAutoRaise(true);
        close->setAccessibleName(QStringLiteral("Close"));
        close->setToolTip(QStringLiteral("Close"));
        Symbols::tag(close, "xmark");
        close->setIcon(Symbols::icon("xmark", Style::color(SystemColor::secondary)));
        close->setIconSize(QSize(10, 10));
        row->addWidget(close, 0, Qt::AlignTop);
        // The page of the permission that is missing: the microphone's first.
        connect(openSettings, &QPushButton::clicked, this,
                [this, a] { actions_.openPrivacyPane(openSettingsAnchor(a->permissions().microphone.get())); });
        connect(relaunch, &QPushButton::clicked, this, [this] { actions_.relaunch(); });
        // Closing clears the controller's error instead of hiding the banner. The change comes
        // back through errorMessage.changed(), so the banner cannot disagree with the state.
        connect(close, &QToolButton::clicked, this, [a] { a->errorMessage.set(std::nullopt); });
    }
    column->addWidget(errorBanner_);

    // Recent recordings.
    recent_ = new QWidget(this);
    recent_->setObjectName(QStringLiteral("recent"));
    {
        auto* list = new QVBoxLayout(recent_);
        list->setContentsMargins(0, 0, 0, 0);
        list->setSpacing(4);
        auto* heading = makePlainLabel("RECENT", TextStyle::caption2, SystemColor::secondary, recent_);
        heading->setFont(Style::font(TextStyle::caption2, QFont::DemiBold));
        list->addWidget(heading);
        // The buttons are made once, empty and hidden; refreshRecent() fills as many as it has
        // recordings for.
        for (std::size_t i = 0; i < recentLimit; ++i) {
            auto* button = new RecentRowButton(RecentRow{}, recent_);
            button->setObjectName(QStringLiteral("recentRow"));
            button->hide();
            // The id is read at the click, not at the connection, because the same button shows
            // different recordings over time.
            connect(button, &QAbstractButton::clicked, this, [this, button] {
                if (actions_.open) actions_.open("library", button->row().id);
            });
            list->addWidget(button);
            rowButtons_.push_back(button);
        }
    }
    column->addWidget(recent_);

    auto* divider = new QFrame(this);
    divider->setObjectName(QStringLiteral("divider"));
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("color: rgba(128,128,128,0.35);"));
    column->addWidget(divider);

    // Footer.
    auto* footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("footer"));
    {
        auto* row = new QHBoxLayout(footer);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        auto* library = footerButton("libraryButton", "Library", "books.vertical", footer);
        auto* folder = footerButton("folderButton", "Folder", "folder", footer);
        auto* quit = footerButton("quitButton", "Quit", nullptr, footer);
        row->addWidget(library);
        row->addWidget(folder);
        row->addStretch(1);
        row->addWidget(quit);
        connect(library, &QToolButton::clicked, this, [this] {
            if (actions_.open) actions_.open("library", std::nullopt);
        });
        connect(folder, &QToolButton::clicked, this, [this, a] {
            // The save folder is asked for at each click, so a folder changed meanwhile is the one
            // that opens. Without a desktop service the click does nothing.
            if (services_.desktop) services_.desktop->openFolder(a->store().saveFolder());
        });
        connect(quit, &QToolButton::clicked, this, [this] {
            if (actions_.quit) actions_.quit();
        });
    }
    column->addWidget(footer);

    // Unlike the Fix button, this leaves navigation_.tab as it is.
    connect(settingsButton, &QToolButton::clicked, this, [this] {
        if (actions_.open) actions_.open("settings", std::nullopt);
    });

    // refresh() reads the whole state anew, so several signals for one event do no harm beyond
    // repeated work, and their order does not matter.
    auto again = [this] { refresh(); };
    // Nothing polls the controller: a further value that the sections are to follow has to be
    // added here or get a connection of its own.
    for (Signal<>* changed : {&a->phase.changed(), &a->isPaused.changed(), &a->zoom().isMeetingActive.changed(),
                              &a->zoom().isZoomRunning.changed(), &a->permissions().microphone.changed(),
                              &a->permissions().screenRecording.changed(), &a->errorMessage.changed(),
                              &a->permissionProblem.changed(), &a->settings().includeMicrophone.changed()})
        onChange(this, *changed, again);
    // The rows come first, since refresh() decides on the recent section by counting the rows left
    // shown. The other way round, the first recording to arrive would fill a row while the section
    // was still judged empty, and it would stay hidden until the next change.
    auto recentAgain = [this] {
        refreshRecent();
        refresh();
    };
    onChange(this, a->store().recordingsChanged(), recentAgain);
    onChange(this, a->activities.changed(), recentAgain);

    setFixedWidth(fixedWidth);
    refreshRecent();
    refresh();
}

MenuBarView::~MenuBarView() = default;

QString MenuBarView::statusText() const { return status_->text(); }

// Asks isHidden(), which concerns the row itself. isVisible() is also false when a parent is
// hidden, so with it the section, once hidden, would count no rows and never be shown again.
std::vector<RecentRowButton*> MenuBarView::recentRows() const {
    std::vector<RecentRowButton*> rows;
    for (auto* row : rowButtons_)
        if (!row->isHidden()) rows.push_back(row);
    return rows;
}

// With two recordings the first two buttons are filled and shown and the others hidden; rows
// beyond the number of buttons would be dropped.
void MenuBarView::refreshRecent() {
    auto rows = MenuBar::recentRows(app_->store().recordings(), app_->activities.get());
    // The rows are kept and refilled: one may be the button being clicked.
    for (std::size_t i = 0; i < rowButtons_.size(); ++i) {
        RecentRowButton* button = rowButtons_[i];
        // A button without a row keeps its former content while hidden, and recentRows() leaves it
        // out.
        if (i < rows.size()) button->setRow(rows[i]);
        button->setVisible(i < rows.size());
    }
}

// Takes one snapshot of the state and derives the status line and every section from it, so that
// the parts shown together belong to the same moment.
void MenuBarView::refresh() {
    MenuState state = MenuState::of(*app_);
    Sections s = sections(state, !recentRows().empty());
    setPlainText(status_, statusLine(state));
    card_->setVisible(s.recordingCard);
    permissionsBanner_->setVisible(s.permissionsBanner);
    zoomBanner_->setVisible(s.zoomBanner);
    recordOptions_->setVisible(s.recordOptions);
    microphoneSwitch_->setVisible(s.microphoneSwitch);
    microphoneSwitch_->setOn(state.includeMicrophone);
    errorBanner_->setVisible(s.errorBanner);
    // Without a message the label keeps its former text.
    if (state.errorMessage) setPlainText(errorText_, *state.errorMessage);
    errorButtons_->setVisible(s.errorPermissionButtons);
    recent_->setVisible(s.recent);
    // Comes last because it measures the sections with the visibility and texts set above. The
    // direct call also spares waiting for the posted LayoutRequest.
    fitHeight();
}

// Adds up the heights of the shown sections, the gaps between them and the margins. Three sections
// of 30, 40 and 1 pixels give 28 + 71 + 2 * 12 = 123.
void MenuBarView::fitHeight() {
    auto* column = layout();
    // Activating layouts and setting the height can cause further layout events; the flag makes a
    // call that arrives during a fit return at once.
    if (fitting_ || !column) return;
    fitting_ = true;
    // Nested layouts settle first, deepest first: a text that changed inside a
    // banner has only marked its own layout.
    std::function<void(QWidget*)> settle = [&settle](QWidget* widget) {
        // A layout computes its size from its children's hints, so theirs have to be current
        // before it is activated. Hidden children take no room, and child windows are no part of
        // this layout.
        for (QWidget* child : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (!child->isHidden() && !child->isWindow()) settle(child);
        if (widget->layout()) widget->layout()->activate();
    };
    for (int i = 0; i < column->count(); ++i)
        if (QWidget* section = column->itemAt(i)->widget(); section && !section->isHidden()) settle(section);
    // Asked of each section itself: the column's own cache of wrapped heights
    // does not hear of a text that changed inside a banner.
    QMargins margins = column->contentsMargins();
    // 340 less 14 on either side leaves 312, the width that the buttons' size hints assume too.
    int inner = fixedWidth - margins.left() - margins.right();
    int height = margins.top() + margins.bottom();
    int shown = 0;
    for (int i = 0; i < column->count(); ++i) {
        QWidget* section = column->itemAt(i)->widget();
        if (!section || section->isHidden()) continue;
        // Sections with wrapped text answer for the inner width; the others have one height for
        // any width.
        int h = section->hasHeightForWidth() ? section->heightForWidth(inner) : section->sizeHint().height();
        // A section's own limits win over its hint: the divider, fixed at 1, counts 1 whatever its
        // hint says.
        height += std::clamp(h, section->minimumHeight(), section->maximumHeight());
        ++shown;
    }
    // One gap fewer than sections; the maximum keeps a column with nothing shown from losing a gap
    // it never had.
    height += std::max(0, shown - 1) * column->spacing();
    // The minimum is compared too, so a height that matches by chance still becomes fixed. When
    // both agree nothing is set, and so the layout events caused by an earlier fit die out instead
    // of going round for ever.
    if (height != this->height() || minimumHeight() != height) {
        setFixedHeight(height);
        // The column caches its measurements, so they are dropped to have the sections laid out
        // afresh at the new height.
        column->invalidate();
    }
    fitting_ = false;
}

// Catches changes that do not pass through refresh(), such as a child whose size hint changes by
// itself.
bool MenuBarView::event(QEvent* event) {
    bool handled = QWidget::event(event);
    // A section came or went, or a text wrapped anew: the height follows.
    if (event->type() == QEvent::LayoutRequest) fitHeight();
    return handled;
}

// Both key handlers ask here first, because the focus decides whether the view sees the key at
// all. On false nothing has changed and the caller treats Escape as usual.
bool MenuBarView::cancelConfirmation() {
    if (!card_->isConfirmingDiscard()) return false;
    card_->setConfirmingDiscard(false);
    return true;
}

// Receives the keys that the focused child left alone, since Qt hands an ignored key event on to
// the parent.
void MenuBarView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Cancel) && cancelConfirmation()) {
        event->accept();
        return;
    }
    // Return presses the focused button as Space does (buttons here answer only Space).
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        // This may be null, no button at all, or a button hidden or disabled since it took the
        // focus; in those cases the key goes on to the base class.
        auto* button = qobject_cast<QAbstractButton*>(focusWidget());
        if (button && isAncestorOf(button) && button->isVisible() && button->isEnabled()) {
            // Settled before the click, whose handler may close the popup or open another window.
            event->accept();
            button->click();
            return;
        }
    }
    // The base class ignores the key, so it travels on to the popup, where Escape closes the
    // window.
    QWidget::keyPressEvent(event);
}

void MenuBarView::focusFirstControl() {
    // The focus chain is a ring through the whole window: the walk ends when it is back at the
    // view, and the focus then stays where it was.
    for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
        // isVisibleTo(this) passes over controls in hidden sections without asking whether the
        // window itself is on screen. Widgets of the ring that lie outside the view are skipped as
        // well.
        if (!isAncestorOf(w) || !w->isVisibleTo(this) || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus))
            continue;
        w->setFocus(Qt::TabFocusReason);
        return;
    }
}

// ---- accessibility ----

namespace {

// The application as assistive tools see it: Qt's own children, then the visible
// popups marked as windows.
class ApplicationWithPopups final : public QAccessibleApplication {
public:
    // The count, the lookup and the search each build the same list anew, so an index holds only
    // while no marked popup appears or goes between two calls.
    int childCount() const override { return int(children().size()); }
    QAccessibleInterface* child(int index) const override {
        auto all = children();
        return index >= 0 && index < int(all.size()) ? all[std::size_t(index)] : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        auto all = children();
        auto found = std::find(all.begin(), all.end(), child);
        return found == all.end() ? -1 : int(found - all.begin());
    }

private:
    std::vector<QAccessibleInterface*> children() const {
        std::vector<QAccessibleInterface*> out;
        // The qualified calls reach Qt's own list. Unqualified ones would come back to the
        // overrides above, which call children(), and recurse without end.
        for (int i = 0; i < QAccessibleApplication::childCount(); ++i)
            if (auto* c = QAccessibleApplication::child(i)) out.push_back(c);
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (!widget->isVisible() || !widget->property(MenuBarPopup::accessibleWindowProperty).toBool()) continue;
            auto* iface = QAccessible::queryAccessibleInterface(widget);
            // Skips a widget without an interface and one that Qt's list already holds, so no
            // popup is listed twice.
            if (iface && std::find(out.begin(), out.end(), iface) == out.end()) out.push_back(iface);
        }
        return out;
    }
};

// Qt calls this with the object's class name and then those of its base classes; null leaves the
// object to the other factories. The popup class declares no Q_OBJECT, so its meta-object calls it
// QWidget and the property has to tell it from other widgets.
QAccessibleInterface* accessiblePopups(const QString& className, QObject* object) {
    if (object && object == qApp && className == QLatin1String("QApplication")) return new ApplicationWithPopups;
    // A window, not a filler: tools list it with the application's other windows.
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget && className == QLatin1String("QWidget") &&
        widget->property(MenuBarPopup::accessibleWindowProperty).toBool())
        return new QAccessibleWidget(widget, QAccessible::Window);
    return nullptr;
}

}  // namespace

void installAccessiblePopups() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(accessiblePopups);
}

// ---- placement ----

QPoint popupPosition(QSize size, const std::optional<QRect>& anchor, QPoint pointer, const QRect& available) {
    QPoint at;
    // An icon at x 1000, y 0, 24 wide and 24 high, with a popup 340 wide, gives x = 1000 + 12 -
    // 170 = 842 and y = 24. QRect::bottom() is the last row inside, here 23, hence the + 1.
    if (anchor && anchor->isValid()) {
        // Under the icon, or above it when the panel is at the bottom.
        at = QPoint(anchor->x() + anchor->width() / 2 - size.width() / 2, anchor->bottom() + 1);
        // Touching the lower edge still counts as fitting. With an area down to 1079 and an icon
        // from 1056 to 1079, a popup 400 high would start at 1080, so it goes to 1056 - 400 = 656.
        if (at.y() + size.height() > available.bottom() + 1) at.setY(anchor->top() - size.height());
    } else {
        at = QPoint(pointer.x() - size.width() / 2, pointer.y());
        if (at.y() + size.height() > available.bottom() + 1) at.setY(pointer.y() - size.height());
    }
    // std::clamp needs a lower bound that does not exceed the upper one, so the maximum covers a
    // popup larger than the area, which then starts at the left or top edge. In an area from 0 to
    // 1919 a popup 340 wide is held to x from 0 to 1580.
    int x = std::clamp(at.x(), available.left(), std::max(available.left(), available.right() + 1 - size.width()));
    int y = std::clamp(at.y(), available.top(), std::max(available.top(), available.bottom() + 1 - size.height()));
    return {x, y};
}

// ---- MenuBarPopup ----

MenuBarPopup::MenuBarPopup(std::shared_ptr<AppController> app, SettingsNavigation& navigation, ViewServices services,
                           MenuBarActions actions)
    : QWidget(nullptr, Qt::Popup) {
    setObjectName(QStringLiteral("menuBarPopup"));
    // Both accessiblePopups() and ApplicationWithPopups::children() recognise the popup by this
    // property.
    setProperty(accessibleWindowProperty, true);
    installAccessiblePopups();
    setWindowTitle(QStringLiteral("Murmelode"));
    setAccessibleName(QStringLiteral("Murmelode"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The popup follows the view: a height set by fitHeight() changes this layout's hint, the
    // layout resizes the popup, and resizeEvent() places it again.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // Opening another window closes the popup first, as a click there would.
    auto open = actions.open;
    // `open` is a copy taken before the replacement, as the new function would otherwise call
    // itself. The view now always finds an action here, so the test for an empty one moves inside.
    actions.open = [this, open](const std::string& id, const std::optional<Uuid>& select) {
        close();
        if (open) open(id, select);
    };
    view_ = new MenuBarView(std::move(app), navigation, std::move(services), std::move(actions), this);
    layout->addWidget(view_);
    // Copies of `clock` share this timer and so count from the same start. A replacement must be
    // callable, because toggle() and hideEvent() call it untested.
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    clock = [timer] { return std::int64_t(timer->elapsed()); };
}

void MenuBarPopup::toggle(const std::optional<QRect>& anchor) {
    if (isVisible()) {
        close();
        return;
    }
    // A click on the tray icon can close the open popup as an outside click and then arrive here
    // with it hidden. Closed at 1000, an activation at 1150 is dropped and one at 1400 opens, as
    // 400 is no longer below the guard.
    if (closedAt_ && clock() - *closedAt_ < reopenGuardMs) return;
    openAt(anchor, QCursor::pos());
}

void MenuBarPopup::openAt(const std::optional<QRect>& anchor, QPoint pointer) {
    // Both are kept beyond this call because resizeEvent() computes the position from them again.
    anchor_ = anchor;
    pointer_ = pointer;
    // The position depends on the size, so the size is settled first; placing before show() keeps
    // the popup from appearing elsewhere and jumping.
    adjustSize();
    keepOnScreen();
    show();
    raise();
    activateWindow();
    // Keyboard alone: Tab moves on from here, Space or Return presses, Escape closes.
    view_->focusFirstControl();
}

void MenuBarPopup::keepOnScreen() {
    // Chooses the screen under the middle of the icon or, without a valid rectangle, under the
    // pointer. A point on no screen falls back to the primary one, and with no screen the popup
    // stays where it is.
    QPoint reference = anchor_ && anchor_->isValid() ? anchor_->center() : pointer_;
    QScreen* screen = QGuiApplication::screenAt(reference);
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    move(popupPosition(size(), anchor_, pointer_, screen->availableGeometry()));
}

void MenuBarPopup::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Before show() the placing is done by openAt(). Moving leaves the size alone, so this causes
    // no further resize.
    if (isVisible()) keepOnScreen();
}

void MenuBarPopup::keyPressEvent(QKeyEvent* event) {
    // Escape during the discard confirmation means "Keep Recording", not close.
    if (event->matches(QKeySequence::Cancel) && view_->cancelConfirmation()) {
        event->accept();
        return;
    }
    // For a Qt::Popup the base class closes the window on Escape, so the confirmation has to be
    // asked about before this.
    QWidget::keyPressEvent(event);
}

void MenuBarPopup::hideEvent(QHideEvent* event) {
    // Noted for every hide, be it an outside click, Escape, toggle() or the opening of another
    // window, so the guard in toggle() runs after each of them.
    closedAt_ = clock();
    QWidget::hideEvent(event);
}

}  // namespace murmelode::MenuBar
