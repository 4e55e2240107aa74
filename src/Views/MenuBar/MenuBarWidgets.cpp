/*
 * Paints the banners, record options, microphone switch and recent rows of the menu-bar window by
 * hand, from the fonts and colours of Style and the drawings of Symbols. The size hints add up the
 * same font heights and paddings that the paint methods use, so a measure changed in one has to be
 * changed in the other. State that alters the look, such as hovering or the row shown, is stored
 * in the widget and followed by update(), which queues the repaint.
 */
#include "Views/MenuBar/MenuBarWidgets.h"

#include "Views/Components/Symbols.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <map>

namespace murmelode::MenuBar {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

void fillRounded(QPainter& p, const QRectF& r, qreal radius, const QBrush& brush) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    p.fillPath(path, brush);
}

// The standard gradient of one colour: a little lighter at the top.
QLinearGradient gradientOf(const QColor& colour, const QRectF& r) {
    // The gradient runs in the painter's coordinates, so `r` has to be the very rectangle that is
    // filled with it.
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0.0, colour.lighter(118));
    g.setColorAt(1.0, colour);
    return g;
}

// Where the keyboard focus is: a ring in the accent colour, inside the row.
void paintFocusRing(QPainter& p, const QWidget& widget, qreal radius) {
    if (!widget.hasFocus()) return;
    QPainterPath path;
    // Inset by 1 because the pen is 2 wide and centred on the path: the ring covers the outer two
    // pixels and is not cut off at the edge.
    path.addRoundedRect(QRectF(widget.rect()).adjusted(1, 1, -1, -1), radius, radius);
    p.strokePath(path, QPen(Style::withOpacity(Style::color(SystemColor::blue), 0.8), 2));
}

constexpr int optionPadding = 8;
constexpr int tileSize = 32;
constexpr int optionSpacing = 12;
constexpr int recordSymbolSize = 16;

}  // namespace

SystemColor namedColour(const std::string& name) {
    static const std::map<std::string, SystemColor> colours = {
        {"red", SystemColor::red},       {"orange", SystemColor::orange}, {"yellow", SystemColor::yellow},
        {"green", SystemColor::green},   {"mint", SystemColor::mint},     {"teal", SystemColor::teal},
        {"cyan", SystemColor::cyan},     {"blue", SystemColor::blue},     {"indigo", SystemColor::indigo},
        {"purple", SystemColor::purple}, {"pink", SystemColor::pink},     {"brown", SystemColor::brown},
        {"gray", SystemColor::gray},
    };
    // A name not in the table gives gray, so a misspelt one shows as a gray tile and not as an
    // error.
    auto it = colours.find(name);
    return it == colours.end() ? SystemColor::gray : it->second;
}

// ---- Banner ----

Banner::Banner(SystemColor tint, qreal opacity, QWidget* parent) : QWidget(parent), tint_(tint), opacity_(opacity) {}

void Banner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    fillRounded(p, QRectF(rect()), 10, Style::withOpacity(Style::color(tint_), opacity_));
}

// ---- RecordOptionButton ----

RecordOptionButton::RecordOptionButton(RecordOption option, QWidget* parent)
    : TitledButton(option.title, parent), option_(std::move(option)) {
    // Reads option_ because `option` has been moved from by now; the base class took its title
    // before that, as bases are initialised first.
    Symbols::tag(this, option_.symbol);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Tab reaches the button, but a click does not give it the focus, so using the mouse draws no
    // focus ring. focusFirstControl() looks for this policy.
    setFocusPolicy(Qt::TabFocus);
}

// The taller of the tile and the two text lines, rounded, plus the padding. Lines of 17 and 14
// with 1 between them make 32, as high as the tile, so the button is 32 + 16 = 48 high.
QSize RecordOptionButton::sizeHint() const {
    QFontMetricsF title(Style::font(TextStyle::callout, QFont::Medium));
    QFontMetricsF subtitle(Style::font(TextStyle::caption));
    qreal text = title.height() + 1 + subtitle.height();
    int inner = int(std::max<qreal>(tileSize, text) + 0.5);
    return {312, inner + 2 * optionPadding};
}

void RecordOptionButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QRectF r(rect());
    if (hovering_) fillRounded(p, r, 10, Style::withOpacity(Style::color(SystemColor::primary), 0.07));
    paintFocusRing(p, *this, 10);
    // Drawn over the hover tint, so a pressed button under the pointer is darker than either
    // alone.
    if (isDown()) fillRounded(p, r, 10, Style::withOpacity(Style::color(SystemColor::primary), 0.12));

    QRectF tile(optionPadding, (height() - tileSize) / 2.0, tileSize, tileSize);
    fillRounded(p, tile, 8, gradientOf(Style::color(namedColour(option_.tileColour)), tile));
    // The inset of 8.5 on each side leaves a symbol of 15 in the tile of 32.
    Symbols::paint(p, tile.adjusted(8.5, 8.5, -8.5, -8.5), option_.symbol, Qt::white);

    QFont titleFont = Style::font(TextStyle::callout, QFont::Medium);
    QFont subtitleFont = Style::font(TextStyle::caption);
    QFontMetricsF tm(titleFont), sm(subtitleFont);
    qreal textLeft = tile.right() + optionSpacing;
    // Room for the record symbol is kept even while it is not drawn, so the text does not shift or
    // shorten on hovering. At a width of 312 the text runs from 8 + 32 + 12 = 52 to 312 - 8 - 16 -
    // 8 = 280.
    qreal textRight = width() - optionPadding - recordSymbolSize - 8;
    qreal top = (height() - (tm.height() + 1 + sm.height())) / 2.0;
    p.setFont(titleFont);
    p.setPen(Style::color(SystemColor::primary));
    p.drawText(QRectF(textLeft, top, textRight - textLeft, tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               tm.elidedText(q(option_.title), Qt::ElideRight, textRight - textLeft));
    p.setFont(subtitleFont);
    p.setPen(Style::color(SystemColor::secondary));
    p.drawText(QRectF(textLeft, top + tm.height() + 1, textRight - textLeft, sm.height()),
               Qt::AlignLeft | Qt::AlignVCenter,
               sm.elidedText(q(option_.subtitle), Qt::ElideRight, textRight - textLeft));

    if (hovering_) {
        QRectF mark(width() - optionPadding - recordSymbolSize, (height() - recordSymbolSize) / 2.0, recordSymbolSize,
                    recordSymbolSize);
        Symbols::paint(p, mark, "record.circle", Style::color(SystemColor::red));
    }
}

void RecordOptionButton::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    TitledButton::enterEvent(event);
}

void RecordOptionButton::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    TitledButton::leaveEvent(event);
}

// Does not rely on a leave event for a button that is hidden under the pointer.
void RecordOptionButton::hideEvent(QHideEvent* event) {
    // Shown again after a recording, no record symbol lingers.
    hovering_ = false;
    TitledButton::hideEvent(event);
}

// ---- MicrophoneSwitch ----

namespace {
constexpr qreal switchWidth = 26;
constexpr qreal switchHeight = 15;
}  // namespace

MicrophoneSwitch::MicrophoneSwitch(QWidget* parent) : TitledButton(microphoneSwitchText, parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
    // A new checkable button is unchecked; this switches it on and sets the matching symbol until
    // MenuBarView::refresh() passes in the real setting.
    setOn(true);
}

void MicrophoneSwitch::setOn(bool on) {
    if (isChecked() != on) {
        // Without the block, toggled would go out and MenuBarView would write back the setting it
        // is just showing.
        QSignalBlocker block(this);
        setChecked(on);
    }
    // Done even when the state already agrees: a click changes the checked state without passing
    // through here, and the symbol follows when the changed setting leads back to this method.
    Symbols::tag(this, microphoneSwitchSymbol(on));
    update();
}

std::string MicrophoneSwitch::symbol() const { return Symbols::nameOf(this); }

namespace {
constexpr qreal switchPadding = 8;
constexpr qreal switchGap = 8;
}  // namespace

// What is left between the icon and the switch. With a line height of 18 and a width of 312, the
// left edge is 8 + 16 + 6 = 30 and the right one 312 - 8 - 26 - 8 = 270, so 240 remain. The floor
// of 40 keeps a very narrow switch from giving no or negative room.
qreal MicrophoneSwitch::textRoom(int width) const {
    QFontMetricsF m(Style::font(TextStyle::callout));
    qreal left = switchPadding + (m.height() - 2) + 6;
    qreal right = width - switchPadding - switchWidth - switchGap;
    return std::max<qreal>(right - left, 40);
}

QFont MicrophoneSwitch::labelFont(int width) const {
    const QFont callout = Style::font(TextStyle::callout);
    const qreal room = textRoom(width);
    // The platform's font is wider than the one the layout was drawn for; a
    // condensed face, then one or two pixels less, keep the label on its line.
    const int calloutPixels = callout.pixelSize();
    // At each size the three widths are tried before the next smaller size, so the label is
    // condensed before it shrinks. From 13 pixels the search goes to 12 and 11. It needs a font
    // set in pixels, since pixelSize() is -1 for one set in points.
    for (int pixels = calloutPixels; pixels >= calloutPixels - 2; --pixels) {
        for (int stretch : {int(QFont::Unstretched), int(QFont::SemiCondensed), int(QFont::Condensed)}) {
            QFont font = callout;
            font.setPixelSize(pixels);
            font.setStretch(stretch);
            if (QFontMetricsF(font).horizontalAdvance(title()) <= room) return font;
        }
    }
    // None of the nine variants fits: the unchanged font is used and textRect() wraps the title.
    return callout;
}

int MicrophoneSwitch::labelLines(int width) const {
    QFontMetricsF m(labelFont(width));
    // Rounded because the measured height need not be an exact multiple: 36 at a spacing of 18
    // gives 2 lines.
    return int(std::lround(textRect(width).height() / m.lineSpacing()));
}

// Where the text goes in a switch `width` wide, its height as wrapped.
QRectF MicrophoneSwitch::textRect(int width) const {
    QFontMetricsF m(Style::font(TextStyle::callout));
    // The same left edge as in textRoom(); the two must stay equal or the text would run into the
    // switch.
    qreal left = switchPadding + (m.height() - 2) + 6;
    qreal room = textRoom(width);
    QRectF bounds = QFontMetricsF(labelFont(width))
                        .boundingRect(QRectF(0, 0, room, 1000), Qt::AlignLeft | Qt::TextWordWrap, title());
    // At least one line of the full-size font, so a label set smaller does not make the row lower.
    // The top of 3 is the padding heightForWidth() allows for; paintEvent() moves the rectangle to
    // the middle.
    return {left, 3, room, std::max(bounds.height(), m.height())};
}

// 312 is the inner width MenuBarView gives its sections, so the hint has the height the label
// needs there.
QSize MicrophoneSwitch::sizeHint() const { return {312, heightForWidth(312)}; }

int MicrophoneSwitch::heightForWidth(int width) const {
    // 3 above, 3 below and 0.5 to round: a text 18 high gives 24.
    return int(std::max<qreal>(textRect(width).height(), switchHeight) + 6.5);
}

void MicrophoneSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintFocusRing(p, *this, 6);
    QFontMetricsF m(Style::font(TextStyle::callout));
    qreal icon = m.height() - 2;
    QRectF text = textRect(width());
    text.moveTop((height() - text.height()) / 2.0);
    QRectF iconBox(switchPadding, text.top() + 1, icon, icon);
    Symbols::paint(p, iconBox, symbol(), Style::color(SystemColor::primary));
    p.setFont(labelFont(width()));
    p.setPen(Style::color(SystemColor::primary));
    p.drawText(text, Qt::AlignLeft | Qt::TextWordWrap, title());
    QRectF track(width() - switchPadding - switchWidth, (height() - switchHeight) / 2.0, switchWidth, switchHeight);
    bool on = isChecked();
    fillRounded(p, track, switchHeight / 2,
                on ? Style::color(SystemColor::blue) : Style::withOpacity(Style::color(SystemColor::secondary), 0.35));
    qreal knob = switchHeight - 3;
    // The knob is 15 - 3 = 12 wide with a margin of 1.5. In a track 26 wide it starts at 1.5 when
    // off and at 26 - 1.5 - 12 = 12.5 when on.
    QRectF knobBox(on ? track.right() - 1.5 - knob : track.left() + 1.5, track.top() + 1.5, knob, knob);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(knobBox);
}

// ---- RecentRowButton ----

namespace {
constexpr int recentSymbolWidth = 18;
constexpr int recentSpacing = 8;
constexpr int recentPadding = 3;
constexpr int indicatorSize = 12;

QFont recentTitleFont() { return Style::font(TextStyle::callout); }
QFont recentLineFont() { return Style::font(TextStyle::caption); }
}  // namespace

RecentRowButton::RecentRowButton(RecentRow row, QWidget* parent) : TitledButton(row.title, parent) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
    spinner_ = new Spinner(12, this);
    spinner_->setObjectName(QStringLiteral("recentSpinner"));
    // Comes after the spinner is made, because setRow() shows or hides it.
    setRow(std::move(row));
}

void RecentRowButton::setRow(RecentRow row) {
    row_ = std::move(row);
    setTitle(row_.title);
    // The tooltip carries the whole title, which paintEvent() shortens when it does not fit.
    setToolTip(title());
    Symbols::tag(this, row_.symbol);
    spinner_->setVisible(row_.indicator == RecentIndicator::spinner);
    update();
}

// Empty for the spinner too, as that is a child widget which draws itself; paintEvent() then draws
// no symbol.
std::string RecentRowButton::indicatorSymbol() const {
    switch (row_.indicator) {
        case RecentIndicator::transcript: return "text.quote";
        case RecentIndicator::failure: return "exclamationmark.triangle";
        case RecentIndicator::none:
        case RecentIndicator::spinner: return "";
    }
    return "";
}

QSize RecentRowButton::sizeHint() const {
    QFontMetricsF t(recentTitleFont()), l(recentLineFont());
    return {312, int(t.height() + 1 + l.height() + 0.5) + 2 * recentPadding};
}

// A row may become narrower than its hint, since its texts are elided, but not lower.
QSize RecentRowButton::minimumSizeHint() const { return {120, sizeHint().height()}; }

void RecentRowButton::resizeEvent(QResizeEvent*) {
    // The spinner is in no layout, so it is placed by hand where paintEvent() draws the other
    // indicators, at the right edge.
    spinner_->move(width() - indicatorSize, (height() - indicatorSize) / 2);
}

void RecentRowButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (isDown()) fillRounded(p, QRectF(rect()), 6, Style::withOpacity(Style::color(SystemColor::primary), 0.07));
    paintFocusRing(p, *this, 6);
    QFont titleFont = recentTitleFont(), lineFont = recentLineFont();
    QFontMetricsF tm(titleFont), lm(lineFont);
    qreal symbol = lm.height();
    Symbols::paint(p, QRectF((recentSymbolWidth - symbol) / 2.0, (height() - symbol) / 2.0, symbol, symbol),
                   row_.symbol, Style::color(SystemColor::secondary));
    qreal left = recentSymbolWidth + recentSpacing;
    // Without an indicator the text may use the full width; otherwise 12 + 8 are kept free, which
    // leaves a right edge of 292 in a row of 312.
    qreal right = width() - (row_.indicator == RecentIndicator::none ? 0 : indicatorSize + recentSpacing);
    qreal top = (height() - (tm.height() + 1 + lm.height())) / 2.0;
    // Titles and activity texts are drawn as plain text, never as markup.
    p.setFont(titleFont);
    p.setPen(Style::color(SystemColor::primary));
    p.drawText(QRectF(left, top, right - left, tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               tm.elidedText(title(), Qt::ElideRight, right - left));
    p.setFont(lineFont);
    p.setPen(Style::color(row_.secondLineIsActivity ? SystemColor::purple : SystemColor::secondary));
    p.drawText(QRectF(left, top + tm.height() + 1, right - left, lm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               lm.elidedText(q(row_.secondLine), Qt::ElideRight, right - left));
    std::string indicator = indicatorSymbol();
    if (!indicator.empty()) {
        QColor colour =
            Style::color(row_.indicator == RecentIndicator::transcript ? SystemColor::blue : SystemColor::orange);
        Symbols::paint(p,
                       QRectF(width() - indicatorSize, (height() - indicatorSize) / 2.0, indicatorSize, indicatorSize),
                       indicator, colour);
    }
}

}  // namespace murmelode::MenuBar
