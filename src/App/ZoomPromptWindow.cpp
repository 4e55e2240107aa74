/*
 * Shows a small always-on-top prompt offering to record a detected Zoom meeting, and hands its
 * caller a panel object that controls how long the prompt lives. The presenter creates the window,
 * shows it, plays the sound if there is one, and wraps the window in that panel. A button click
 * runs the caller's callback and does not itself hide the window; that happens through the panel,
 * by close() or by destroying it. Whether a compositor runs is read once at construction and
 * decides both the window's mask and how opaque it is painted.
 */
#include "App/ZoomPromptWindow.h"

#include "Views/Components/AppGlyph.h"

#include <QtGui/qguiapplication_platform.h>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <xcb/xcb.h>

#include <string>

namespace murmelode {

namespace {

constexpr qreal cornerRadius = 14;

// Whether a compositing manager runs on the X screen: without one, the
// see-through corners would show black and the panel is cut to its shape instead.
bool compositingManagerRunning() {
    // The interface is null when Qt does not run on X11; that counts as no compositor, which leads
    // to the opaque, masked panel.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return false;
    xcb_connection_t* connection = x11->connection();
    // By the X11 window manager conventions a compositing manager owns this selection for screen
    // 0, so having an owner is the sign that one is running.
    std::string name = "_NET_WM_CM_S0";
    auto atomCookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.c_str());
    // xcb allocates replies with malloc and leaves them to the caller, hence free as the deleter.
    // A failed request gives a null reply.
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(connection, atomCookie, nullptr), &std::free);
    if (!atom) return false;
    auto ownerCookie = xcb_get_selection_owner(connection, atom->atom);
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(connection, ownerCookie, nullptr), &std::free);
    return owner && owner->owner != XCB_WINDOW_NONE;
}

// Sizes are in pixels, replacing the base font's own size, so the texts keep fitting a panel whose
// size is fixed.
QFont fontOfSize(const QFont& base, int pixels, QFont::Weight weight) {
    QFont font = base;
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

// The caller's handle on a window that has no parent widget: destroying the handle hides the
// window at once and schedules its deletion. The QPointer turns null if the window goes first, so
// close() may be called at any time and repeatedly.
class QtPromptPanel final : public ZoomPromptPanel {
public:
    explicit QtPromptPanel(ZoomPromptWindow* window) : window_(window) {}
    ~QtPromptPanel() override {
        close();
        // Later: this may run inside one of the panel's own button clicks.
        if (window_) window_->deleteLater();
    }
    void close() override {
        if (window_) window_->hide();
    }

private:
    QPointer<ZoomPromptWindow> window_;
};

}  // namespace

ZoomPromptWindow::ZoomPromptWindow(std::function<void()> onRecord, std::function<void()> onDismiss)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                           Qt::X11BypassWindowManagerHint),
      onRecord_(std::move(onRecord)),
      onDismiss_(std::move(onDismiss)) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    setWindowTitle(QStringLiteral("Zoom meeting detected"));
    setFixedSize(panelWidth, panelHeight);
    composited_ = compositingManagerRunning();

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(14);
    row->addWidget(new AppGlyph(44, this), 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout();
    texts->setSpacing(3);
    auto* title = new QLabel(QStringLiteral("Zoom meeting detected"), this);
    title->setFont(fontOfSize(font(), 13, QFont::DemiBold));
    auto* subtitle = new QLabel(QStringLiteral("Record and transcribe it with Murmelode?"), this);
    subtitle->setFont(fontOfSize(font(), 11, QFont::Normal));
    QPalette secondary = subtitle->palette();
    QColor dim = secondary.color(QPalette::WindowText);
    // Dimming the theme's own text colour, rather than naming a grey, keeps the subtitle readable
    // on light and dark palettes.
    dim.setAlphaF(0.6f);
    secondary.setColor(QPalette::WindowText, dim);
    subtitle->setPalette(secondary);
    texts->addWidget(title);
    texts->addWidget(subtitle);

    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(0, 3, 0, 0);
    buttons->setSpacing(6);
    record_ = new QPushButton(QStringLiteral("Record"), this);
    notNow_ = new QPushButton(QStringLiteral("Not now"), this);
    for (auto* button : {record_, notNow_}) {
        button->setFont(fontOfSize(font(), 11, QFont::Normal));
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoDefault(false);
    }
    // Both drawn by one rule, so the pair has one height whatever the platform style.
    record_->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: rgb(255, 59, 48); color: white; border: none; border-radius: 5px;"
        " padding: 3px 10px; }"
        "QPushButton:pressed { background-color: rgb(215, 40, 32); }"));
    notNow_->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: rgba(128, 128, 128, 0.22); color: palette(window-text); border: none;"
        " border-radius: 5px; padding: 3px 10px; }"
        "QPushButton:pressed { background-color: rgba(128, 128, 128, 0.38); }"));
    buttons->addWidget(record_);
    buttons->addWidget(notNow_);
    buttons->addStretch(1);
    texts->addLayout(buttons);
    row->addLayout(texts, 0);
    row->addStretch(1);

    // Copies: the action may close and destroy this window.
    QObject::connect(record_, &QPushButton::clicked, this, [this] {
        auto action = onRecord_;
        if (action) action();
    });
    QObject::connect(notNow_, &QPushButton::clicked, this, [this] {
        auto action = onDismiss_;
        if (action) action();
    });

    fade_ = new QPropertyAnimation(this, "windowOpacity", this);
    fade_->setDuration(fadeInMilliseconds);
    fade_->setStartValue(0.0);
    fade_->setEndValue(1.0);
}

ZoomPromptWindow::~ZoomPromptWindow() = default;

QPoint ZoomPromptWindow::origin(const QRect& availableArea) {
    // An area at (0, 27) of 1920 by 1053 gives x = 1920 - 340 - 16 = 1564 and y = 27 + 12 = 39.
    // The area's own offset is added, so a screen that does not start at 0 works too.
    return {availableArea.x() + availableArea.width() - panelWidth - rightMargin, availableArea.y() + topMargin};
}

void ZoomPromptWindow::present() {
    QPoint corner(0, 0);
    if (QScreen* screen = QGuiApplication::primaryScreen()) corner = origin(screen->availableGeometry());
    move(corner);
    if (!composited_) {
        QPainterPath shape = AppGlyph::tilePath(QRectF(rect()), cornerRadius);
        setMask(QRegion(shape.toFillPolygon().toPolygon()));
    }
    // Fully transparent before show(), so the panel does not flash at full opacity before the
    // fade's first step.
    setWindowOpacity(0.0);
    show();
    fade_->start();
}

void ZoomPromptWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side: 340 by 92 becomes 339 by 91.
    QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape = AppGlyph::tilePath(area, cornerRadius);
    QColor material = palette().color(QPalette::Window);
    // A see-through backdrop only where a compositor blends it.
    material.setAlphaF(composited_ ? 0.94f : 1.0f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(material);
    painter.drawPath(shape);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(255, 255, 255, 31), 1.0));
    // The outline lies another half pixel in, and its 1-wide pen reaches half a pixel to either
    // side, so its outer edge meets the edge of the fill. The radius shrinks by the same half to
    // keep the corners concentric.
    painter.drawPath(AppGlyph::tilePath(area.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5));
}

QtZoomPromptPresenter::QtZoomPromptPresenter(std::shared_ptr<PromptSound> sound) : sound_(std::move(sound)) {}

std::unique_ptr<ZoomPromptPanel> QtZoomPromptPresenter::present(std::function<void()> onRecord,
                                                                std::function<void()> onDismiss) {
    auto* window = new ZoomPromptWindow(std::move(onRecord), std::move(onDismiss));
    window->present();
    current_ = window;
    if (sound_) sound_->play();
    // The returned panel now controls the window's lifetime; a caller that drops it takes the
    // prompt off the screen.
    return std::make_unique<QtPromptPanel>(window);
}

}  // namespace murmelode
