/*
 * Shows a recording's transcript as a heading, speaker chips and a list of segments, or an empty
 * state in its place. setTranscript() feeds the model, from which the delegate estimates, measures
 * and paints rows. Heights begin as estimates and become exact once rows are painted; the list is
 * then resized to their sum, so that the host does the scrolling. Large texts are laid out in a
 * job off the main thread and return through the event loop. The row under the mouse gets live
 * widgets through openRow(), and followPlayer() passes the player's position to the model.
 */
#include "Views/Library/TranscriptView.h"

#include "Control/AppController.h"
#include "Core/AppSettings.h"
#include "Views/Components/Binding.h"
#include "Views/Components/StatusChips.h"
#include "Views/Components/Style.h"
#include "Views/Components/Symbols.h"
#include "Views/Components/Text.h"
#include "Views/Library/PlayerModel.h"
#include "Views/Library/SegmentAccessibility.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTextLayout>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <climits>
#include <cmath>

namespace murmelode {

namespace Library {

namespace {

constexpr int rowPadding = 8;     // left and right
constexpr int rowPaddingTop = 4;  // top and bottom
constexpr int timestampWidth = 54;
constexpr int columnSpacing = 12;
constexpr int speakerSpacing = 3;
// Empty space below a row. It counts in the row's height but lies outside the rectangle that the
// highlight fills.
constexpr int rowSpacing = 12;

QString qt(const std::string& text) { return QString::fromStdString(text); }

QFont timestampFont() { return Style::monospacedDigits(TextStyle::caption); }
QFont speakerFont() { return Style::font(TextStyle::callout, QFont::DemiBold); }
QFont segmentFont() { return Style::font(TextStyle::body); }
QColor accent() { return Style::color(SystemColor::blue); }

QColor speakerColour(const std::optional<std::size_t>& index) {
    if (!index) return Style::color(SystemColor::secondary);
    const auto& palette = SpeakerPalette::colors();
    // The remainder keeps the index inside the palette even if its size differs from the constant
    // used to choose the index.
    return Style::color(palette[*index % palette.size()]);
}

// Right-to-left text is also laid out with a right-to-left paragraph direction
// (a trailing full stop goes to the left end); the alignment is absolute so
// that direction does not mirror it back.
Qt::Alignment textAlignment(bool rightToLeft) {
    return (rightToLeft ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute | Qt::AlignTop;
}
Qt::LayoutDirection textDirection(bool rightToLeft) { return rightToLeft ? Qt::RightToLeft : Qt::LeftToRight; }

void paintRowBackground(QPainter& painter, const QRectF& rect, bool current) {
    if (!current) return;
    QPainterPath path;
    path.addRoundedRect(rect, 8, 8);
    painter.fillPath(path, Style::withOpacity(accent(), 0.08));
}

// The timestamp: accent-coloured digits at the leading edge, seeking on click.
class TimestampButton final : public TitledButton {
public:
    explicit TimestampButton(const std::string& text, QWidget* parent) : TitledButton(text, parent) {
        setObjectName(QStringLiteral("timestampButton"));
        setToolTip(QString::fromUtf8(timestampHelp));
        setCursor(Qt::PointingHandCursor);
        setFont(timestampFont());
    }

protected:
    // Draws with the same font, colour and alignment as the delegate, so the digits do not jump
    // when the live button replaces the painted ones.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setFont(font());
        painter.setPen(isDown() ? accent().darker(130) : accent());
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, title());
    }
};

// One line of plain text cut with an ellipsis to the label's width; the whole
// text is then in the tooltip.
class ElidedLabel final : public QLabel {
public:
    ElidedLabel(const std::string& text, QWidget* parent) : QLabel(parent), full_(qt(text)) {
        // Plain text, so that a name containing markup is shown as it is written.
        setTextFormat(Qt::PlainText);
        setMinimumWidth(1);
        // With an ignored width hint and a minimum of one pixel, a long text cannot widen the
        // layout around it; it is cut instead.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        elide();
    }
    void setFullText(const std::string& text) {
        full_ = qt(text);
        elide();
    }
    QString fullText() const { return full_; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        elide();
    }

private:
    void elide() {
        // Measured with the label's present font and width; a font set later counts from the next
        // resize or setFullText().
        const QString shown = fontMetrics().elidedText(full_, Qt::ElideRight, std::max(1, width()));
        setText(shown);
        setToolTip(shown == full_ ? QString() : full_);
    }
    QString full_;
};

// The live widgets of the row under the mouse, placed where the delegate paints.
// A large text stays painted by the delegate: the row then has no text widget.
class SegmentRowEditor final : public QWidget {
public:
    SegmentRowEditor(const SegmentRowContent& content, std::function<void()> seek,
                     std::function<SegmentRowGeometry(int width)> geometry, bool withText, QWidget* parent)
        : QWidget(parent), geometry_(std::move(geometry)) {
        setObjectName(QStringLiteral("segmentRow"));
        timestamp_ = new TimestampButton(content.timestamp, this);
        // The row's callback is moved into the connection, which ends with the button.
        connect(timestamp_, &TimestampButton::clicked, this, [seek = std::move(seek)] { seek(); });
        if (content.speakerLine) {
            speaker_ = new ElidedLabel(*content.speakerLine, this);
            speaker_->setObjectName(QStringLiteral("speakerLine"));
            speaker_->setFont(speakerFont());
            QPalette p = speaker_->palette();
            p.setColor(QPalette::WindowText, speakerColour(content.speakerColour));
            speaker_->setPalette(p);
            speaker_->setAlignment(textAlignment(content.rightToLeft));
            speaker_->setLayoutDirection(textDirection(content.rightToLeft));
        }
        // For a large text `content` is a header with no text, and text_ stays null; the code
        // below and in resizeEvent() must allow for that.
        if (!withText) return;
        text_ = makePlainLabel(content.text, TextStyle::body, SystemColor::primary, this);
        text_->setObjectName(QStringLiteral("segmentText"));
        text_->setFont(segmentFont());
        text_->setWordWrap(true);
        text_->setAlignment(textAlignment(content.rightToLeft));
        text_->setLayoutDirection(textDirection(content.rightToLeft));
        // Selecting text is what the live label adds over the painted row, by mouse and by
        // keyboard.
        text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        text_->setContextMenuPolicy(Qt::DefaultContextMenu);
    }

    QLabel* text() const { return text_; }

protected:
    void resizeEvent(QResizeEvent*) override {
        // Asks the delegate's geometry for the new width, the same source that painting uses, so
        // widgets and painted text coincide.
        const SegmentRowGeometry g = geometry_(width());
        timestamp_->setGeometry(g.timestamp);
        if (speaker_) speaker_->setGeometry(g.speaker);
        if (text_) text_->setGeometry(g.text);
    }

private:
    std::function<SegmentRowGeometry(int)> geometry_;
    TimestampButton* timestamp_;
    QLabel* speaker_ = nullptr;
    QLabel* text_ = nullptr;
};

// A speaker's chip: colour dot, name and pencil on a capsule; opens the popover.
// A long name is cut with an ellipsis (the whole name in the tooltip), so the
// chips never widen the detail pane.
class SpeakerChipButton final : public TitledButton {
public:
    static constexpr int maximumWidth = 240;

    SpeakerChipButton(const SpeakerChip& chip, QWidget* parent) : TitledButton(chip.name, parent), chip_(chip) {
        setObjectName(QStringLiteral("speakerChip"));
        setProperty("speakerLabel", qt(chip.label));
        setCursor(Qt::PointingHandCursor);
        setFont(Style::font(TextStyle::body));
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        Symbols::tag(this, speakerChipSymbol);
    }

    const SpeakerChip& chip() const { return chip_; }

    // A chip asks for the room its name needs, up to 240 pixels; the layout may shrink it to the
    // minimum below, and the name is then cut.
    QSize sizeHint() const override {
        const QFontMetrics fm(font());
        // Rounded up: the name's advance in whole pixels can fall short of what eliding measures.
        return {std::min(maximumWidth, chrome() + fm.horizontalAdvance(title()) + 2), chipHeight(fm)};
    }
    QSize minimumSizeHint() const override {
        // Room for one wide letter and an ellipsis, the least that still shows something of a
        // name.
        const QFontMetrics fm(font());
        return {chrome() + fm.horizontalAdvance(QStringLiteral("M\u2026")), chipHeight(fm)};
    }
    // The name as painted: whole, or cut to the chip's width.
    QString shownName() const {
        // Clamped at 0, since a chip narrower than its fixed parts would give a negative width.
        return QFontMetrics(font()).elidedText(title(), Qt::ElideRight, std::max(0, width() - chrome()));
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        TitledButton::resizeEvent(event);
        // Runs on resize because whether the name is cut depends on the chip's width.
        setToolTip(shownName() == title() ? QString() : title());
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath capsule;
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
        QColor fill = Style::withOpacity(Style::color(SystemColor::quaternary), 0.6);
        if (isDown()) fill = fill.darker(115);
        painter.fillPath(capsule, fill);

        int x = 9;
        const int mid = height() / 2;
        painter.setPen(Qt::NoPen);
        painter.setBrush(speakerColour(chip_.colour));
        painter.drawEllipse(QRectF(x, mid - 4, 8, 8));
        // The steps here, 9 to the dot, 8 + 5 past it and 5 after the name, must add up to what
        // chrome() reserves, or the pencil leaves the capsule or the name is cut too early.
        x += 8 + 5;
        const QFontMetrics fm(font());
        painter.setFont(font());
        painter.setPen(Style::color(SystemColor::primary));
        const QString name = shownName();
        const int nameWidth = fm.horizontalAdvance(name);
        painter.drawText(QRect(x, 0, nameWidth, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, name);
        x += nameWidth + 5;
        const int pencil = Style::pixelSize(TextStyle::caption2);
        Symbols::paint(painter, QRect(x, mid - pencil / 2, pencil, pencil), speakerChipSymbol,
                       Style::color(SystemColor::secondary));
    }

private:
    // Everything but the name: padding, dot, gaps and pencil.
    static int chrome() { return 9 + 8 + 5 + 5 + Style::pixelSize(TextStyle::caption2) + 9; }
    // The taller of text line and pencil, plus 4 pixels above and below.
    static int chipHeight(const QFontMetrics& fm) {
        return std::max(fm.height(), Style::pixelSize(TextStyle::caption2)) + 8;
    }

    SpeakerChip chip_;
};

}  // namespace

// ---- the model ----

void SegmentListModel::setTranscript(std::shared_ptr<const Transcript> transcript) {
    // All the members change between the begin and end calls, so that the view does not read a mix
    // of old and new rows.
    beginResetModel();
    transcript_ = std::move(transcript);
    // Computed once here because every row's colour lookup needs the list.
    speakers_ = transcript_ ? transcript_->speakers() : std::vector<std::string>{};
    characters_.clear();
    if (transcript_) {
        characters_.reserve(transcript_->segments.size());
        for (const auto& segment : transcript_->segments) {
            int count = 0;
            // Counts UTF-8 characters by skipping continuation bytes, which have the form
            // 10xxxxxx: "é" is the bytes C3 A9 and counts as 1.
            for (unsigned char c : segment.text) count += (c & 0xC0) != 0x80;
            characters_.push_back(count);
        }
    }
    // Lets layout jobs still under way and the accessible rows recognize that they belong to an
    // earlier transcript.
    ++generation_;
    highlight_ = transcript_ ? SegmentHighlight(transcript_->segments) : SegmentHighlight();
    // The playhead outlives the transcript, so a transcript that arrives during playback is
    // highlighted at once.
    current_ = highlight_.currentRows(playhead_);
    endResetModel();
}

void SegmentListModel::setPlayhead(const Playhead& playhead) {
    const auto changed = highlight_.changedRows(playhead_, playhead);
    // Stored even when no row changes, so that the next comparison starts from the latest
    // position.
    playhead_ = playhead;
    if (changed.empty()) return;
    // Updated before the signals go out, because views answer them by asking isCurrent().
    current_ = highlight_.currentRows(playhead_);
    for (std::size_t row : changed) {
        const QModelIndex i = index(static_cast<int>(row));
        Q_EMIT dataChanged(i, i, {currentRole});
    }
}

int SegmentListModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: a row has no children, and without a transcript there are no rows.
    if (parent.isValid() || !transcript_) return 0;
    return static_cast<int>(transcript_->segments.size());
}

QVariant SegmentListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return qt(transcript_->segments[index.row()].text);
    // Served from current_, which setPlayhead() keeps up to date, so painting a row does not
    // search the segments by time.
    if (role == currentRole) return isCurrent(index.row());
    return {};
}

// Needs a transcript and a valid row; at() throws for a row out of range. It copies the text,
// which is why large rows use header() or text() instead.
SegmentRowContent SegmentListModel::content(int row) const {
    return segmentRow(transcript_->segments.at(static_cast<std::size_t>(row)), *transcript_, speakers_);
}

SegmentRowContent SegmentListModel::header(int row) const {
    return segmentRowHeader(transcript_->segments.at(static_cast<std::size_t>(row)), *transcript_, speakers_);
}

const std::string& SegmentListModel::text(int row) const {
    return transcript_->segments.at(static_cast<std::size_t>(row)).text;
}

bool SegmentListModel::hasSpeaker(int row) const {
    return transcript_->segments.at(static_cast<std::size_t>(row)).speaker.has_value();
}

bool SegmentListModel::isCurrent(int row) const {
    // Works because currentRows() returns its rows in ascending order.
    return std::binary_search(current_.begin(), current_.end(), static_cast<std::size_t>(row));
}

double SegmentListModel::start(int row) const { return transcript_->segments.at(static_cast<std::size_t>(row)).start; }

// ---- geometry and painting ----

namespace {

int textColumnX() { return rowPadding + timestampWidth + columnSpacing; }
// For a row of 600 pixels this is 600 - 74 - 8 = 518. A very narrow row still gets 1, so that text
// can be measured and wrapped.
int textColumnWidth(int width) { return std::max(1, width - textColumnX() - rowPadding); }

}  // namespace

SegmentRowGeometry segmentRowGeometry(const SegmentRowContent& content, int width) {
    const QFontMetrics body(segmentFont());
    // Wraps the text at the column's width under a practically unlimited height. The wrapping
    // flags must match those used for painting, or the measured height would not fit the drawn
    // text. An empty text still takes one line.
    const int textHeight = std::max(
        body.height(), body.boundingRect(QRect(0, 0, textColumnWidth(width), INT_MAX / 4),
                                         int(textAlignment(content.rightToLeft)) | Qt::TextWordWrap, qt(content.text))
                           .height());
    return segmentRowGeometry(content, width, textHeight);
}

// Places everything in row coordinates from a known text height; the text in `content` is not
// looked at, so a header is enough.
SegmentRowGeometry segmentRowGeometry(const SegmentRowContent& content, int width, int textHeight) {
    SegmentRowGeometry g;
    const int textX = textColumnX();
    const int textWidth = textColumnWidth(width);
    int y = rowPaddingTop;
    int firstBaseline = 0;
    if (content.speakerLine) {
        const QFontMetrics fm(speakerFont());
        g.speaker = QRect(textX, y, textWidth, fm.height());
        // The timestamp stands on the baseline of the row's first line, which is the speaker's if
        // there is one and else the text's.
        firstBaseline = y + fm.ascent();
        y += fm.height() + speakerSpacing;
    }
    const QFontMetrics body(segmentFont());
    if (!content.speakerLine) firstBaseline = y + body.ascent();
    textHeight = std::max(textHeight, body.height());
    g.text = QRect(textX, y, textWidth, textHeight);
    y += textHeight + rowPaddingTop;
    const QFontMetrics stamp(timestampFont());
    // Aligned by baseline, not by top: a baseline at 16 and a timestamp ascent of 9 put its top at
    // 7.
    g.timestamp = QRect(rowPadding, firstBaseline - stamp.ascent(), timestampWidth, stamp.height());
    // The filled part and the full height differ by the gap: a text of 18 pixels without a speaker
    // gives 4 + 18 + 4 = 26 for the row and 26 + 12 = 38 for its height.
    g.row = QRect(0, 0, width, y);
    g.height = y + rowSpacing;
    return g;
}

namespace {

// A large text's lines at a width. Runs off the main thread: it touches only its
// arguments (fonts and strings are safe to use in any thread).
std::shared_ptr<const LaidOutText> layOutText(const QString& text, const QFont& font, int width, bool rightToLeft) {
    auto result = std::make_shared<LaidOutText>();
    result->width = width;
    QTextLayout layout(text, font);
    QTextOption option(textAlignment(rightToLeft));
    // Breaks inside a word if it must, so one very long word cannot run past the column.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(textDirection(rightToLeft));
    layout.setTextOption(option);
    // The layout is thrown away after this pass, so there is no use in it keeping its shaped text.
    layout.setCacheEnabled(false);
    const QFontMetricsF metrics(font);
    double y = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        // Stores where the line lies in the string, not a copy of it, so the painter must use the
        // same text. The x offset carries the alignment: for right-to-left text it is the space
        // left of the line.
        result->lines.push_back({line.textStart(), line.textLength(), line.naturalTextRect().x(), y});
        // Lines are added from top to bottom, so y ascends; paintLargeText() relies on this for
        // its binary search.
        y += metrics.lineSpacing();
    }
    layout.endLayout();
    // Rounded up so that the last line is not clipped: three lines of 18.4 make 55.2, stored as
    // 56.
    result->height = static_cast<int>(std::ceil(y));
    return result;
}

// What shows of a large text before its lines arrive: its beginning, wrapped.
constexpr int placeholderCharacters = 1500;

}  // namespace

// The view is also the parent, so the delegate is destroyed with it at the latest and view_ stays
// usable.
SegmentDelegate::SegmentDelegate(QListView* view, std::function<void(int)> seek, std::function<void()> heightsChanged)
    : QStyledItemDelegate(view), view_(view), seek_(std::move(seek)), heightsChanged_(std::move(heightsChanged)) {}

// At least 1, which keeps it apart from the -1 that forgetHeights() stores as the cached width.
int SegmentDelegate::width() const { return std::max(1, view_->viewport()->width()); }
int SegmentDelegate::textWidth() const { return textColumnWidth(width()); }

void SegmentDelegate::forgetHeights() const {
    // No real width equals -1, so the next ensureWidth() estimates afresh even if the new
    // transcript has as many rows as the old one.
    cachedWidth_ = -1;
    heights_.clear();
    measured_.clear();
    large_.clear();
    total_ = 0;
}

// Has to run before heights_ or measured_ is read. It starts over when the viewport's width or the
// number of rows has changed, and else returns at once.
void SegmentDelegate::ensureWidth() const {
    const auto* model = static_cast<const SegmentListModel*>(view_->model());
    const int w = width();
    const auto rows = static_cast<std::size_t>(model ? model->rowCount() : 0);
    if (w == cachedWidth_ && heights_.size() == rows) return;
    cachedWidth_ = w;
    heights_.assign(rows, 0);
    // Exact heights held for the old width, so rows count as estimated again until they are
    // painted. The large texts are kept, as each layout records its own width.
    measured_.assign(rows, 0);
    total_ = 0;
    for (std::size_t row = 0; row < rows; ++row) {
        // Estimates from character counts alone, so that a long transcript gets a total height
        // without any row being laid out.
        heights_[row] = estimate(static_cast<int>(row));
        total_ += heights_[row];
    }
}

int SegmentDelegate::estimate(int row) const {
    // Fonts are fixed for the life of the process: measured once.
    static const QFontMetrics body(segmentFont());
    static const int speakerLine = QFontMetrics(speakerFont()).height() + speakerSpacing;
    // The average advance over a sample sentence, at least one pixel, so the division below cannot
    // blow up.
    static const double characterWidth = [] {
        const QString sample = QStringLiteral("The budget for the next quarter is what we agreed on, more or less.");
        return std::max(1.0, double(body.horizontalAdvance(sample)) / sample.size());
    }();
    const auto* model = static_cast<const SegmentListModel*>(view_->model());
    const int perLine = std::max(1, int(textWidth() / characterWidth));
    // Rounds up: with 79 characters per line, 200 characters give (200 + 78) / 79 = 3 lines. An
    // empty text counts as one.
    const int lines = std::max(1, (model->characters(row) + perLine - 1) / perLine);
    // The first line takes the font's height and the further ones its line spacing. With both at
    // 18, three lines give 8 + 18 + 36 + 12 = 74.
    int height = rowPaddingTop * 2 + body.height() + (lines - 1) * body.lineSpacing() + rowSpacing;
    if (model->hasSpeaker(row)) height += speakerLine;
    return height;
}

int SegmentDelegate::heightOf(int row) const {
    ensureWidth();
    return heights_[static_cast<std::size_t>(row)];
}

// Replaces a row's estimate by its exact height. The arrays must already fit the model, so callers
// run ensureWidth() first.
void SegmentDelegate::measured(int row, int height) const {
    auto& h = heights_[static_cast<std::size_t>(row)];
    // Marked even when the estimate was right, so the row counts as exact.
    measured_[static_cast<std::size_t>(row)] = 1;
    if (h == height) return;
    // The total is adjusted by the difference: a row going from 60 to 78 adds 18, and the other
    // rows need not be summed again.
    total_ += height - h;
    h = height;
    // One notice covers all the rows measured until it runs, so painting a screenful resizes the
    // list once.
    if (changePosted_) return;
    changePosted_ = true;
    auto* self = const_cast<SegmentDelegate*>(this);
    // Queued because this is called while painting, where resizing the list would start another
    // layout in the middle of it.
    QMetaObject::invokeMethod(
        self,
        [self] {
            self->changePosted_ = false;
            if (self->heightsChanged_) self->heightsChanged_();
        },
        Qt::QueuedConnection);
}

int SegmentDelegate::totalHeight() const {
    if (!view_->model()) return 0;
    ensureWidth();
    // A widget cannot be taller than QWIDGETSIZE_MAX, so a larger sum is cut to that.
    return static_cast<int>(std::min<long long>(total_, QWIDGETSIZE_MAX));
}

bool SegmentDelegate::isMeasured(int row) const {
    ensureWidth();
    return measured_.at(static_cast<std::size_t>(row)) != 0;
}

int SegmentDelegate::measuredRows() const {
    ensureWidth();
    return static_cast<int>(std::count(measured_.begin(), measured_.end(), 1));
}

// Converts the text to a QString on first use and keeps it; the worker and the painter then share
// it. Entries stay until forgetHeights().
SegmentDelegate::LargeText& SegmentDelegate::large(int row) const {
    auto it = large_.find(row);
    if (it != large_.end()) return it->second;
    const auto* model = static_cast<const SegmentListModel*>(view_->model());
    LargeText text;
    text.text = qt(model->text(row));
    return large_.emplace(row, std::move(text)).first->second;
}

// A layout for another width does not count, though it can still be painted until the new one
// arrives.
bool SegmentDelegate::isLaidOut(int row) const {
    auto it = large_.find(row);
    return it != large_.end() && it->second.laidOut && it->second.laidOut->width == textWidth();
}

void SegmentDelegate::requestLayout(int row) const {
    LargeText& text = large(row);
    const int w = textWidth();
    // If the width goes from 500 to 480 while a job runs, this returns, and laidOut() asks for 480
    // when the job for 500 comes back.
    if (text.requestedWidth >= 0) return;  // one at a time; the newest width follows
    if (text.laidOut && text.laidOut->width == w) return;
    text.requestedWidth = w;
    const auto* model = static_cast<const SegmentListModel*>(view_->model());
    const bool rightToLeft = model->header(row).rightToLeft;
    // The delegate may be destroyed while the job runs. The worker just carries the guard along;
    // it is tested on the main thread.
    QPointer<SegmentDelegate> guard(const_cast<SegmentDelegate*>(this));
    // The font is a fresh copy that only the job holds; the text is never changed
    // after it was made, so sharing it with the worker is safe.
    auto job = [guard, row, generation = model->generation(), source = text.text, font = segmentFont(), w,
                rightToLeft] {
        auto laid = layOutText(source, font, w, rightToLeft);
        // Posted to the application object, which does not depend on the delegate, so the result
        // reaches the main thread's event loop in either case.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, row, generation, laid] {
                if (guard) guard->laidOut(row, generation, laid);
            },
            Qt::QueuedConnection);
    };
    // A runner, when set, takes the job in place of the global thread pool.
    if (runner_)
        runner_(std::move(job));
    else
        QThreadPool::globalInstance()->start(std::move(job));
}

void SegmentDelegate::laidOut(int row, std::uint64_t generation, std::shared_ptr<const LaidOutText> text) {
    const auto* model = static_cast<const SegmentListModel*>(view_->model());
    // Row numbers mean nothing across transcripts, so a late result must not be stored under the
    // same number of a new one.
    if (!model || model->generation() != generation) return;  // another transcript by now
    auto it = large_.find(row);
    if (it == large_.end()) return;
    it->second.laidOut = std::move(text);
    // Cleared before the width test, because requestLayout() refuses to start while a request is
    // marked as running.
    it->second.requestedWidth = -1;
    if (it->second.laidOut->width != textWidth()) {
        requestLayout(row);  // the width changed meanwhile
        return;
    }
    // The viewport may have changed since the last paint; without this, measured() could write
    // into arrays of the wrong size.
    ensureWidth();
    measured(row, geometry(row, width()).height);
    view_->viewport()->update();
}

SegmentRowGeometry SegmentDelegate::geometry(int row, int w) const {
    const auto* model = static_cast<const SegmentListModel*>(view_->model());
    // Short texts are measured on the spot, at a cost that grows with their length; from the limit
    // on, the layout made by the worker supplies the height.
    if (model->characters(row) < largeTextCharacters) return segmentRowGeometry(model->content(row), w);
    const SegmentRowContent header = model->header(row);
    auto it = large_.find(row);
    if (it != large_.end() && it->second.laidOut && it->second.laidOut->width == textColumnWidth(w))
        return segmentRowGeometry(header, w, it->second.laidOut->height);
    // Not laid out yet: the estimate's text height.
    const SegmentRowGeometry bare = segmentRowGeometry(header, w, 0);
    // Solves for the text height that makes the row as tall as its estimate. With an estimate of
    // 2000 and a bare row of 40 that holds one line of 18, it is 2000 - 40 + 18 = 1978, and the
    // row comes out at 2000 again, so the list does not jump while it waits.
    return segmentRowGeometry(header, w, std::max(0, estimate(row) - bare.height + bare.text.height()));
}

QSize SegmentDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    // Answers from the cached heights, estimates included, so the view can place rows without
    // laying out their text.
    return {width(), heightOf(index.row())};
}

void SegmentDelegate::paintLargeText(QPainter& painter, const QStyleOptionViewItem& option, const SegmentRowGeometry& g,
                                     const LargeText& text, bool rightToLeft) const {
    painter.setFont(segmentFont());
    painter.setPen(Style::color(SystemColor::primary));
    const QFontMetricsF metrics(segmentFont());
    if (!text.laidOut) {
        // Just the first 1500 characters, since wrapping the whole text here would hold up the
        // main thread. Lines from an earlier width, if there are any, are used instead of this.
        painter.drawText(g.text, int(textAlignment(rightToLeft)) | Qt::TextWordWrap,
                         text.text.left(placeholderCharacters));
        return;
    }
    // Only the lines in view, found by their top.
    QRect visible = view_->viewport()->visibleRegion().boundingRect().intersected(option.rect);
    // Painting can also happen while no part of the viewport shows, for instance into a picture;
    // the row's whole rectangle is then used.
    if (visible.isEmpty()) visible = option.rect;
    // One line spacing higher than the visible top, so that a line cut by the upper edge is still
    // drawn.
    const double top = visible.top() - option.rect.top() - g.text.top() - metrics.lineSpacing();
    const double bottom = visible.bottom() - option.rect.top() - g.text.top();
    const auto& lines = text.laidOut->lines;
    // The lines ascend by y, so the first one in view is found without walking through those above
    // it.
    auto first = std::lower_bound(lines.begin(), lines.end(), top,
                                  [](const LaidOutText::Line& line, double y) { return line.y < y; });
    // Stops after the visible bottom, which keeps a paint's cost bound to the lines on screen,
    // however long the text is.
    for (auto line = first; line != lines.end() && line->y <= bottom; ++line)
        painter.drawText(QPointF(g.text.left() + line->x, g.text.top() + line->y + metrics.ascent()),
                         text.text.mid(line->start, line->length));
}

void SegmentDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    ++painted_;
    ensureWidth();
    const auto* model = static_cast<const SegmentListModel*>(index.model());
    const int row = index.row();
    const bool isLarge = model->characters(row) >= largeTextCharacters;
    // The header avoids copying a large text on each paint.
    const SegmentRowContent content = isLarge ? model->header(row) : model->content(row);
    // Asked for here, so a large text is laid out when its row is first painted and not when the
    // transcript loads.
    if (isLarge) requestLayout(row);
    const SegmentRowGeometry g = geometry(row, option.rect.width());
    // In view: the exact height from now on. A large text's comes with its lines.
    if (!isLarge || isLaidOut(row)) measured(row, g.height);
    // The list keeps an item's height in 16 bits: a taller row is painted to its own height.
    QStyleOptionViewItem rowOption(option);
    // heightOf() already reflects the exact height stored just above, if there was one.
    rowOption.rect.setHeight(std::max(option.rect.height(), heightOf(row)));
    painter->save();
    // Set before the translation, since the rectangle is in viewport coordinates; from the next
    // line on, drawing uses row coordinates as in SegmentRowGeometry.
    painter->setClipRect(rowOption.rect);
    painter->translate(option.rect.topLeft());
    painter->setRenderHint(QPainter::Antialiasing);
    paintRowBackground(*painter, QRectF(g.row), model->isCurrent(row));
    const Qt::Alignment align = textAlignment(content.rightToLeft);
    // The live row's widgets lie over this place and draw the same words; painting them here too
    // would show the text twice.
    if (row != liveRow_) {
        painter->setFont(timestampFont());
        painter->setPen(accent());
        painter->drawText(g.timestamp, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, qt(content.timestamp));
        painter->setLayoutDirection(textDirection(content.rightToLeft));
        if (content.speakerLine) {
            painter->setFont(speakerFont());
            painter->setPen(speakerColour(content.speakerColour));
            const QString name =
                QFontMetrics(speakerFont()).elidedText(qt(*content.speakerLine), Qt::ElideRight, g.speaker.width());
            // The name was cut to the column's width first, because the single-line flag alone
            // does not shorten it.
            painter->drawText(g.speaker, int(align) | Qt::TextSingleLine, name);
        }
        if (!isLarge) {
            painter->setFont(segmentFont());
            painter->setPen(Style::color(SystemColor::primary));
            painter->drawText(g.text, int(align) | Qt::TextWordWrap, qt(content.text));
        }
    }
    // A large text is painted here also under the live widgets, which carry none.
    if (isLarge) {
        painter->setLayoutDirection(textDirection(content.rightToLeft));
        paintLargeText(*painter, rowOption, g, large(row), content.rightToLeft);
    }
    painter->restore();
}

QWidget* SegmentDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const {
    // Called when openRow() opens a persistent editor. For a large row the editor gets a header
    // and makes no text label.
    const auto* model = static_cast<const SegmentListModel*>(index.model());
    const int row = index.row();
    const bool isLarge = model->characters(row) >= largeTextCharacters;
    auto* editor = new SegmentRowEditor(
        isLarge ? model->header(row) : model->content(row), [seek = seek_, row] { seek(row); },
        [this, row](int w) { return geometry(row, w); }, !isLarge, parent);
    editor->setAutoFillBackground(false);
    return editor;
}

void SegmentDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                           const QModelIndex&) const {
    // The item's full rectangle; this sets off the editor's resizeEvent(), which places the
    // widgets inside it.
    editor->setGeometry(option.rect);
}

// Handles a click on a painted timestamp. In the live row the button lies on top and takes the
// click itself.
bool SegmentDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) {
    if (event->type() != QEvent::MouseButtonRelease) return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    const SegmentRowGeometry g = geometry(index.row(), option.rect.width());
    // The geometry is in row coordinates and the mouse in viewport coordinates, so the timestamp
    // is moved to the row's place first. Clicks elsewhere are left to the view.
    if (!g.timestamp.translated(option.rect.topLeft()).contains(mouse->position().toPoint())) return false;
    seek_(index.row());
    return true;
}

int SegmentListView::rowHeight(int row) const {
    // This cast and the two below need a SegmentDelegate, so the list must have been given one
    // before they are called.
    return static_cast<const SegmentDelegate*>(itemDelegate())->rowHeight(row);
}

SegmentRowGeometry SegmentListView::rowGeometry(int row) const {
    return static_cast<const SegmentDelegate*>(itemDelegate())->geometry(row, viewport()->width());
}

void SegmentListView::seek(int row) const { static_cast<const SegmentDelegate*>(itemDelegate())->seek(row); }

}  // namespace Library

using namespace Library;

// ---- the view ----

TranscriptView::TranscriptView(std::shared_ptr<AppController> app, Recording recording, PlayerModel& player,
                               QWidget* parent)
    : QWidget(parent), app_(std::move(app)), recording_(std::move(recording)), player_(player) {
    setObjectName(QStringLiteral("transcriptView"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    // Holds all that shows with a transcript, so refresh() can switch it against the empty state
    // as a whole.
    content_ = new QWidget;
    content_->setObjectName(QStringLiteral("transcriptContent"));
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    auto* heading = new QHBoxLayout;
    auto* title = makePlainLabel(transcriptHeading, TextStyle::title3, SystemColor::primary);
    title->setObjectName(QStringLiteral("transcriptHeading"));
    title->setFont(Style::font(TextStyle::title3, QFont::DemiBold));
    engine_ = makePlainLabel("", TextStyle::body, SystemColor::secondary);
    engine_->setObjectName(QStringLiteral("engineLine"));
    engine_->setMinimumWidth(1);  // a long engine name is cut, never widening the pane
    heading->addWidget(title, 0, Qt::AlignVCenter);
    heading->addWidget(engine_, 0, Qt::AlignVCenter);
    heading->addStretch(1);
    column->addLayout(heading);

    speakersBar_ = new QWidget;
    speakersBar_->setObjectName(QStringLiteral("speakersBar"));
    // However many chips, the bar takes the width it is given; chips past it are cut off.
    speakersBar_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    chipsLayout_ = new QHBoxLayout(speakersBar_);
    chipsLayout_->setContentsMargins(0, 0, 0, 0);
    chipsLayout_->setSpacing(8);
    auto* caption = makePlainLabel(speakersCaption, TextStyle::callout, SystemColor::secondary);
    chipsLayout_->addWidget(caption, 0, Qt::AlignVCenter);
    // The stretch stays behind the chips, which rebuildChips() inserts between it and the caption.
    chipsLayout_->addStretch(1);
    column->addWidget(speakersBar_);

    // One popover for the whole bar: opening it on another chip moves it there.
    popover_ = new QFrame(this, Qt::Popup);
    popover_->setObjectName(QStringLiteral("renamePopover"));
    popover_->setFrameShape(QFrame::StyledPanel);
    auto* pop = new QVBoxLayout(popover_);
    pop->setContentsMargins(14, 14, 14, 14);
    pop->setSpacing(8);
    popoverTitle_ = new ElidedLabel("", popover_);
    popoverTitle_->setFont(Style::font(TextStyle::headline));
    popoverTitle_->setObjectName(QStringLiteral("renameTitle"));
    popoverField_ = new QLineEdit;
    popoverField_->setObjectName(QStringLiteral("renameField"));
    popoverField_->setPlaceholderText(QString::fromUtf8(renameFieldPlaceholder));
    popoverField_->setFixedWidth(200);
    popoverSave_ = new QPushButton(QString::fromUtf8(renameSaveButton));
    popoverSave_->setObjectName(QStringLiteral("renameSaveButton"));
    popoverSave_->setDefault(true);
    auto* saveRow = new QHBoxLayout;
    saveRow->addStretch(1);
    saveRow->addWidget(popoverSave_);
    // Why the name was not saved; the popover stays open with the typed text.
    popoverProblem_ = makePlainLabel("", TextStyle::callout, SystemColor::red);
    popoverProblem_->setObjectName(QStringLiteral("renameProblem"));
    popoverProblem_->setWordWrap(true);
    popoverProblem_->setFixedWidth(200);
    popoverProblem_->hide();
    pop->addWidget(popoverTitle_);
    pop->addWidget(popoverField_);
    pop->addWidget(popoverProblem_);
    pop->addLayout(saveRow);
    // The popup can be closed by a click outside, without a call to this class; its Hide event is
    // how the rename state learns of it.
    popover_->installEventFilter(this);
    // The draft follows each keystroke, so savePopover() reads it from rename_ and not from the
    // field.
    connect(popoverField_, &QLineEdit::textChanged, this,
            [this](const QString& text) { rename_.setDraft(text.toStdString()); });
    connect(popoverField_, &QLineEdit::returnPressed, this, [this] { savePopover(); });
    connect(popoverSave_, &QPushButton::clicked, this, [this] { savePopover(); });

    // Registered before the list is made, so that the list is described by these classes from the
    // first query on.
    installSegmentAccessibility();
    list_ = new SegmentListView;
    list_->setObjectName(QStringLiteral("segmentList"));
    list_->setFrameShape(QFrame::NoFrame);
    // Both scroll bars stay off: the list is given the height of all its rows, and the host
    // scrolls.
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setFocusPolicy(Qt::NoFocus);
    list_->setResizeMode(QListView::Adjust);
    // Rows are placed a few thousand per turn, so a long transcript never holds the window.
    list_->setLayoutMode(QListView::Batched);
    list_->setBatchSize(2000);
    // Without tracking, entered() would come only while a mouse button is held, and rows would not
    // go live on hover.
    list_->setMouseTracking(true);
    list_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    list_->viewport()->setAutoFillBackground(false);
    list_->setAttribute(Qt::WA_TranslucentBackground);
    list_->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    // The delegate is set before the model, so the view already asks the right delegate when it
    // first lays out rows.
    model_ = new SegmentListModel(list_);
    delegate_ = new SegmentDelegate(
        list_, [this](int row) { player_.seek(model_->start(row), true); }, [this] { heightsChanged(); });
    list_->setItemDelegate(delegate_);
    list_->setModel(model_);
    list_->installEventFilter(this);
    list_->viewport()->installEventFilter(this);
    // Moving onto another row moves the live widgets there; the last row stays live when the mouse
    // leaves the list.
    connect(list_, &QListView::entered, this, [this](const QModelIndex& index) { openRow(index.row()); });
    column->addWidget(list_);
    outer->addWidget(content_);

    empty_ = new QWidget;
    empty_->setObjectName(QStringLiteral("transcriptEmptyState"));
    auto* emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->setContentsMargins(0, 24, 0, 24);
    emptyColumn->setSpacing(6);
    auto* symbol = new SymbolView(emptyTranscriptSymbol, 40, Style::color(SystemColor::secondary));
    emptyColumn->addWidget(symbol, 0, Qt::AlignHCenter);
    auto* emptyTitle = makePlainLabel(emptyTranscriptTitle, TextStyle::title2, SystemColor::primary);
    emptyTitle->setObjectName(QStringLiteral("emptyTranscriptTitle"));
    emptyTitle->setFont(Style::font(TextStyle::title2, QFont::Bold));
    emptyColumn->addWidget(emptyTitle, 0, Qt::AlignHCenter);
    emptyDescription_ = makePlainLabel("", TextStyle::body, SystemColor::secondary);
    emptyDescription_->setObjectName(QStringLiteral("emptyTranscriptDescription"));
    emptyDescription_->setAlignment(Qt::AlignHCenter);
    emptyDescription_->setWordWrap(true);
    emptyColumn->addWidget(emptyDescription_);
    outer->addWidget(empty_);
    outer->addStretch(1);  // the host may be taller: the section keeps to the top

    bindValue(emptyDescription_, app_->settings().provider, [this](TranscriptionProvider provider) {
        setPlainText(emptyDescription_, emptyTranscriptDescription(provider));
    });
    onChange(this, player_.currentTime.changed(), [this] { followPlayer(); });
    onChange(this, player_.isPlaying.changed(), [this] { followPlayer(); });
    // Takes over the player's present state, since the two connections above report just later
    // changes.
    followPlayer();
    refresh();
}

void TranscriptView::setRecording(const Recording& recording) {
    recording_ = recording;
    refresh();
}

// While waiting, refresh() shows neither transcript nor empty state; the next setTranscript() ends
// it, with or without a transcript.
void TranscriptView::setWaiting(bool waiting) {
    waiting_ = waiting;
    refresh();
}

void TranscriptView::setTranscript(std::optional<Transcript> transcript) {
    waiting_ = false;
    // Closes the live row while the model still has the rows it was opened on.
    openRow(-1);
    // An open popover that tells why a rename went wrong stays to be read.
    if (popover_->isVisible() && rename_.problem().empty()) popover_->hide();
    transcript_ = transcript ? std::make_shared<const Transcript>(std::move(*transcript)) : nullptr;
    // Before the model is reset, because the reset makes the view ask for sizes, and these must
    // not come from the previous transcript.
    delegate_->forgetHeights();
    model_->setTranscript(transcript_);
    // Before refresh(), which shows or hides the speakers bar by whether there are chips.
    rebuildChips();
    refresh();
    fitListHeight();
}

void TranscriptView::refresh() {
    // Can be called at any time: it reads the stored state and sets each part's visibility anew.
    section_ =
        waiting_ ? TranscriptSection::nothing : transcriptSection(transcript_ != nullptr, recording_.transcriptState);
    content_->setVisible(section_ == TranscriptSection::transcript);
    empty_->setVisible(section_ == TranscriptSection::emptyState);
    setPlainText(engine_, transcript_ ? engineLine(*transcript_) : std::string());
    speakersBar_->setVisible(!chips_.empty());
}

void TranscriptView::rebuildChips() {
    for (QWidget* chip : chips_) {
        chipsLayout_->removeWidget(chip);
        chip->hide();
        // Hidden at once but destroyed later from the event loop, so that code still running for a
        // chip does not lose it underneath.
        chip->deleteLater();
    }
    chips_.clear();
    if (!transcript_) return;
    // The caption has index 0 and the stretch is last; inserting at 1, 2, 3 and so on keeps the
    // speakers' order and pushes the stretch along.
    int at = 1;  // after the caption
    for (const SpeakerChip& chip : speakerChips(*transcript_)) {
        auto* button = new SpeakerChipButton(chip, speakersBar_);
        connect(button, &SpeakerChipButton::clicked, this,
                [this, button] { openPopover(button->chip().label, button); });
        chipsLayout_->insertWidget(at++, button, 0, Qt::AlignVCenter);
        button->show();  // the layout would only show it on a later turn
        chips_.push_back(button);
    }
}

void TranscriptView::openPopover(const std::string& label, QWidget* chip) {
    if (!transcript_) return;
    // Must precede chipClicked(): the Hide event runs dismissed(), which would otherwise clear the
    // label just opened.
    if (popover_->isVisible()) popover_->hide();  // the other chip's popover closes first
    rename_.chipClicked(label, *transcript_);
    static_cast<ElidedLabel*>(popoverTitle_)->setFullText(rename_.title());
    popoverField_->setText(qt(rename_.draft()));
    // A problem left from an earlier save is hidden before the popup's size is computed.
    popoverProblem_->hide();
    popover_->adjustSize();
    // Four pixels below the chip, in screen coordinates, since a popup is a window of its own.
    popover_->move(chip->mapToGlobal(QPoint(0, chip->height() + 4)));
    popover_->show();
    popoverField_->setFocus();
}

void TranscriptView::savePopover() {
    // Closes the rename state and hands out copies, which the failure path below needs again. None
    // when no rename is open, as on a second Return.
    auto saved = rename_.save();
    if (!saved) return;
    // The controller's new revision makes the host hand in the rewritten transcript.
    const auto outcome = app_->renameSpeakerChecked(saved->first, saved->second, recording_);
    if (outcome.problem.empty()) {
        // save() has already closed the state, so the Hide event that follows is kept from being
        // handled as a dismissal.
        saving_ = true;
        popover_->hide();
        saving_ = false;
        return;
    }
    // Not written, or written with a rendering left behind: the popover says so
    // and keeps what was typed.
    rename_.saveFailed(saved->first, outcome.problem);
    setPlainText(popoverProblem_, outcome.problem);
    popoverProblem_->show();
    // Room for the message that has just appeared under the field.
    if (popover_->isVisible()) popover_->adjustSize();
}

bool TranscriptView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == popover_ && event->type() == QEvent::Hide && !saving_) rename_.dismissed();
    // The list is as tall as its rows and scrolls with the host's column: the
    // wheel goes on to the host.
    if (watched == list_->viewport() && event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        // Looks upward for the nearest scroll area that encloses the list.
        for (QWidget* w = list_->parentWidget(); w; w = w->parentWidget()) {
            auto* host = qobject_cast<QAbstractScrollArea*>(w);
            if (!host) continue;
            // The event is built anew because its position has to be in the coordinates of the
            // host's viewport; the rest is copied, so touchpad phases and pixel steps still
            // arrive.
            QWheelEvent forwarded(host->viewport()->mapFromGlobal(wheel->globalPosition()), wheel->globalPosition(),
                                  wheel->pixelDelta(), wheel->angleDelta(), wheel->buttons(), wheel->modifiers(),
                                  wheel->phase(), wheel->inverted(), wheel->source());
            QCoreApplication::sendEvent(host->viewport(), &forwarded);
            return true;
        }
        // With no scroll area above, the event is left unaccepted, which lets Qt offer it to the
        // parent widgets, and the list itself still does not scroll.
        event->ignore();
        return true;
    }
    if (watched == list_ && event->type() == QEvent::Resize) {
        auto* resize = static_cast<QResizeEvent*>(event);
        // Text wraps by width alone. Changes of height come from fitListHeight() itself, and
        // answering them would repeat its work.
        if (resize->size().width() != resize->oldSize().width()) fitListHeight();
    }
    return QWidget::eventFilter(watched, event);
}

// Runs on each tick of the player, which is cheap because the model signals just the rows whose
// highlight changes.
void TranscriptView::followPlayer() { model_->setPlayhead({player_.isPlaying.get(), player_.currentTime.get()}); }

void TranscriptView::fitListHeight() {
    // The list grows to its rows so the host's column scrolls it; only the rows
    // in view are painted.
    const int height = std::max(0, delegate_->totalHeight());
    // Skipped when nothing changes, so that the host's layout is not set off for nothing.
    if (list_->height() != height) list_->setFixedHeight(height);
}

void TranscriptView::heightsChanged() {
    // Rows in view were measured: the list takes their heights on the next turn.
    fitListHeight();
    list_->heightsChanged();
}

// Moves the live widgets to `row`; -1, or another row the model does not have, just closes them.
// At most one row is live.
void TranscriptView::openRow(int row) {
    const int live = delegate_->liveRow();
    if (live == row) return;
    // The old row may lie past the end of a shorter model, and there is then no index to close.
    if (live >= 0 && live < model_->rowCount()) list_->closePersistentEditor(model_->index(live));
    delegate_->setLiveRow(-1);
    if (row < 0 || row >= model_->rowCount()) return;
    // Set before the editor opens, so a paint in between already leaves out the words that the
    // widgets will show.
    delegate_->setLiveRow(row);
    list_->openPersistentEditor(model_->index(row));
    // Repaints the row once more to remove the painted words from under the transparent editor.
    list_->viewport()->update(list_->visualRect(model_->index(row)));
}

}  // namespace murmelode
