/*
 * Feeds a flat list of recordings to a Qt view and draws its rows. RecordingListModel::update is
 * the one way new values get in here: it compares the incoming list with the one held and
 * announces removals, insertions and changes in that order, so the row numbers in each notice fit
 * the list at that moment. Everything the delegate draws comes back out through data(), which
 * works out a row's texts and indicator afresh on each request. RecordingListView shortens the
 * path for changes that cannot alter a row's size, and painting and partial repaints share the
 * same geometry helpers so that they agree on where things are.
 */
#include "Views/Library/RecordingList.h"

#include "Views/Components/Spinner.h"
#include "Views/Components/Style.h"
#include "Views/Components/Symbols.h"
#include "Views/Library/LibraryDecisions.h"

#include <QAccessible>
#include <QApplication>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <unordered_set>

namespace murmelode::Library {

namespace {

// Keeps the order and any duplicates, which matters because update compares these lists to detect
// a reordering.
std::vector<Uuid> idsOf(const std::vector<Recording>& recordings) {
    std::vector<Uuid> ids;
    ids.reserve(recordings.size());
    for (const auto& r : recordings) ids.push_back(r.id);
    return ids;
}

// Row geometry (pixels).
constexpr int verticalPadding = 3;
// Measured from the row's edge: rowBounds already takes 4 of these pixels, so rowContent takes
// only the remaining 4.
constexpr int horizontalPadding = 8;
constexpr int spacing = 10;
constexpr int lineSpacing = 2;
constexpr int indicatorSize = 14;

}  // namespace

std::optional<std::string> RecordingListModel::activityOf(const Uuid& id) const {
    auto it = activities_.find(id);
    if (it == activities_.end()) return std::nullopt;
    return it->second;
}

// Both arguments describe the whole new state, not a difference. Between each begin and end call
// the rows must change exactly as announced, since attached views and selections adjust their own
// row numbers from these notices.
void RecordingListModel::update(const std::vector<Recording>& recordings,
                                const std::map<Uuid, std::string>& activities) {
    // Each run of neighbouring rows that come or go is one removal or insertion: the
    // view and the accessibility bridge handle a run at about the cost of one row.
    const auto newIds = idsOf(recordings);
    const std::unordered_set<Uuid> newSet(newIds.begin(), newIds.end());
    // Activities of recordings that are not in the list are dropped here. hasActivity relies on
    // this: a non-empty map means that some row shows an activity.
    std::map<Uuid, std::string> newActivities;
    for (const auto& id : newIds)
        if (auto it = activities.find(id); it != activities.end()) newActivities.emplace(id, it->second);

    // Rows that left the list, from the end.
    for (int last = static_cast<int>(recordings_.size()) - 1; last >= 0;) {
        if (newSet.contains(recordings_[static_cast<std::size_t>(last)].id)) {
            --last;
            continue;
        }
        // Extends the run upwards while the neighbours have gone too. With A, B, C, D held and A,
        // D arriving, the scan passes D, finds C, extends to B and removes rows 1 to 2 in one
        // step, then goes on at row 0. Working from the end leaves the numbers of the rows still
        // to be checked unchanged.
        int first = last;
        while (first > 0 && !newSet.contains(recordings_[static_cast<std::size_t>(first - 1)].id)) --first;
        beginRemoveRows({}, first, last);
        recordings_.erase(recordings_.begin() + first, recordings_.begin() + last + 1);
        endRemoveRows();
        last = first - 1;
    }
    // The rows left must stand in the new order; a reordering (a start time edited
    // on disk) resets the list instead.
    const auto kept = idsOf(recordings_);
    const std::unordered_set<Uuid> keptSet(kept.begin(), kept.end());
    std::vector<Uuid> keptInNewOrder;
    keptInNewOrder.reserve(kept.size());
    // Walks the new order but takes only the survivors, so the result equals the held order
    // exactly when no survivor has moved. An id that arrives twice and was already held also makes
    // the two differ and leads to the reset.
    for (const auto& id : newIds)
        if (keptSet.contains(id)) keptInNewOrder.push_back(id);
    if (keptInNewOrder != kept) {
        // Rows and activities are replaced inside the same reset, so a view that reads afterwards
        // sees both from the same update. Nothing is left to announce, hence the early return.
        beginResetModel();
        recordings_ = recordings;
        activities_ = std::move(newActivities);
        endResetModel();
        return;
    }
    // New rows, at their places.
    for (std::size_t first = 0; first < recordings.size();) {
        if (keptSet.contains(recordings[first].id)) {
            ++first;
            continue;
        }
        // Because the survivors are in the new order and every earlier gap is already filled, row
        // `first` of the held list is the right place for the run. With A, D held and A, B, C, D
        // arriving, B and C go in as rows 1 to 2, and the scan goes on at D. Going forwards is
        // what makes this hold.
        std::size_t end = first + 1;
        while (end < recordings.size() && !keptSet.contains(recordings[end].id)) ++end;
        beginInsertRows({}, static_cast<int>(first), static_cast<int>(end - 1));
        recordings_.insert(recordings_.begin() + static_cast<std::ptrdiff_t>(first),
                           recordings.begin() + static_cast<std::ptrdiff_t>(first),
                           recordings.begin() + static_cast<std::ptrdiff_t>(end));
        endInsertRows();
        first = end;
    }
    // Changed rows, one notice per run of neighbours.
    auto oldActivities = std::move(activities_);
    // From here both lists have the same ids at the same rows, so rows can be compared by index.
    // The old map is kept aside for that comparison, while data() must already answer from the new
    // one when the notices below go out.
    activities_ = std::move(newActivities);
    // 0: unchanged; 1: only the activity (second line and indicator); 2: the record.
    auto change = [&](std::size_t i) {
        // The record is checked first, so a row whose record and activity both changed counts as 2
        // and gets the notice without roles, which covers everything. A row just inserted equals
        // its new record and can only yield 1, when it arrives with an activity.
        if (!(recordings_[i] == recordings[i])) return 2;
        const auto& id = recordings[i].id;
        auto before = oldActivities.find(id);
        auto after = activities_.find(id);
        // Covers an activity that starts, one that ends, and one whose text changes. The second
        // half reads `after` only when `before` exists; if `after` were missing then, the first
        // half would already be true and stop the evaluation.
        bool activityChanged = (before == oldActivities.end()) != (after == activities_.end()) ||
                               (before != oldActivities.end() && before->second != after->second);
        return activityChanged ? 1 : 0;
    };
    // An activity names the roles it changes: the list then repaints that row alone
    // instead of laying out and repainting every row.
    const QList<int> activityRoles = {secondLineRole, isActivityRole, indicatorRole, Qt::AccessibleTextRole};
    for (std::size_t first = 0; first < recordings.size();) {
        const int kind = change(first);
        if (kind == 0) {
            ++first;
            continue;
        }
        // A run holds one kind only, so that a changed record next to a changed activity does not
        // widen the activity's notice to a full one. The run is copied after it has been measured,
        // because change() needs the old records.
        std::size_t end = first + 1;
        while (end < recordings.size() && change(end) == kind) ++end;
        std::copy(recordings.begin() + static_cast<std::ptrdiff_t>(first),
                  recordings.begin() + static_cast<std::ptrdiff_t>(end),
                  recordings_.begin() + static_cast<std::ptrdiff_t>(first));
        // The last index is inclusive, hence end - 1. An empty role list is Qt's way of saying
        // that any role may have changed.
        Q_EMIT dataChanged(index(static_cast<int>(first)), index(static_cast<int>(end - 1)),
                           kind == 1 ? activityRoles : QList<int>{});
        first = end;
    }
}

// Qt asks this for children of a row too; a flat list must answer 0 there.
int RecordingListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(recordings_.size());
}

QVariant RecordingListModel::data(const QModelIndex& index, int role) const {
    // The range check comes before the lookup because an index kept from before a removal can
    // point past the end.
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    const auto& recording = recordings_[static_cast<std::size_t>(index.row())];
    auto activity = activityOf(recording.id);
    Row r = row(recording, activity);
    switch (role) {
        case Qt::DisplayRole: return QString::fromStdString(r.title);
        case Qt::AccessibleTextRole: return QString::fromStdString(r.title + ", " + r.secondLine);
        case Qt::ToolTipRole: return QString::fromStdString(r.title);
        case idRole: return QString::fromStdString(recording.id.string());
        case symbolRole: return QString::fromStdString(r.symbol);
        case secondLineRole: return QString::fromStdString(r.secondLine);
        case isActivityRole: return r.secondLineIsActivity;
        case indicatorRole: return static_cast<int>(r.indicator);
        default: return {};
    }
}

std::optional<Uuid> RecordingListModel::idAt(int row) const {
    if (row < 0 || row >= rowCount()) return std::nullopt;
    return recordings_[static_cast<std::size_t>(row)].id;
}

// Linear search that gives the first match. The row is valid only until the next update.
std::optional<int> RecordingListModel::rowOf(const Uuid& id) const {
    for (std::size_t i = 0; i < recordings_.size(); ++i)
        if (recordings_[i].id == id) return static_cast<int>(i);
    return std::nullopt;
}

bool RecordingListModel::hasActivity() const { return !activities_.empty(); }

// Rows come out in ascending order. The early return spares the scan over all recordings when
// nothing is running.
std::vector<int> RecordingListModel::activityRows() const {
    std::vector<int> rows;
    if (activities_.empty()) return rows;
    for (std::size_t i = 0; i < recordings_.size(); ++i)
        if (activities_.contains(recordings_[i].id)) rows.push_back(static_cast<int>(i));
    return rows;
}

namespace {

// Row geometry shared by painting and partial repaints.
QRect rowBounds(const QRect& rowRect) { return rowRect.adjusted(4, 1, -4, -1); }
QRect rowContent(const QRect& rowRect) {
    return rowBounds(rowRect).adjusted(horizontalPadding - 4, verticalPadding, -(horizontalPadding - 4),
                                       -verticalPadding);
}
QRectF indicatorBox(const QRect& content) {
    // QRect::right() is the last pixel inside, not the edge after it, hence the + 1. For content
    // from x = 0 with width 100, right() is 99, so the box starts at 86 and ends flush at 100.
    return QRectF(content.right() - indicatorSize + 1, content.center().y() - indicatorSize / 2.0 + 1, indicatorSize,
                  indicatorSize);
}

bool isLineBreak(QChar c) {
    return c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == QChar(0x0085) || c == QChar(0x2028) ||
           c == QChar(0x2029);
}

}  // namespace

// Repaints only the affected rows when the notice names its roles and none of them can influence a
// row's size. An empty role list means anything may have changed, so it goes to the stock
// handling, as does an invalid index.
void RecordingListView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                    const QList<int>& roles) {
    const bool sizeKept = !roles.isEmpty() && std::none_of(roles.begin(), roles.end(), [](int role) {
        return role == Qt::DisplayRole || role == Qt::SizeHintRole || role == Qt::FontRole ||
               role == Qt::DecorationRole;
    });
    if (!sizeKept || !topLeft.isValid() || !bottomRight.isValid()) {
        QListView::dataChanged(topLeft, bottomRight, roles);
        return;
    }
    const QRect visible = viewport()->rect();
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
        QRect rect = visualRect(model()->index(row, 0, rootIndex()));
        // Rows scrolled out of view need no repaint; they read the current data when they are next
        // painted.
        if (rect.intersects(visible)) viewport()->update(rect);
    }
#if QT_CONFIG(accessibility)
    // What the stock view tells assistive tools about a change.
    if (QAccessible::isActive()) {
        QAccessibleTableModelChangeEvent event(this, QAccessibleTableModelChangeEvent::DataChanged);
        event.setFirstRow(topLeft.row());
        event.setFirstColumn(topLeft.column());
        event.setLastRow(bottomRight.row());
        event.setLastColumn(bottomRight.column());
        QAccessible::updateAccessibility(&event);
    }
#endif
}

// Built from the same helpers as paint(), so a repaint limited to this rectangle covers the whole
// indicator. A change to the geometry belongs in those helpers, or the two drift apart.
QRect RecordingRowDelegate::indicatorRect(const QRect& rowRect) {
    // A pixel around for the antialiased edges.
    return indicatorBox(rowContent(rowRect)).toAlignedRect().adjusted(-1, -1, 1, 1);
}

QString RecordingRowDelegate::titleLine(const QString& title, const QFontMetrics& metrics, int width) {
    // The first line that holds anything; an ellipsis when other lines hold more.
    QStringList lines;
    QString line;
    for (QChar c : title) {
        // A carriage return followed by a line feed counts as two breaks and leaves an empty line
        // between them, which the search for non-blank lines below skips.
        if (isLineBreak(c)) {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    lines.push_back(line);
    qsizetype first = 0;
    while (first < lines.size() && lines[first].trimmed().isEmpty()) ++first;
    // Only blank lines: there is no first line to pick, and simplified() reduces the title to an
    // empty string.
    if (first == lines.size()) return metrics.elidedText(title.simplified(), Qt::ElideRight, width);
    bool more = false;
    for (qsizetype i = first + 1; i < lines.size() && !more; ++i) more = !lines[i].trimmed().isEmpty();
    // "\nHello\nWorld" gives "Hello…", while "Hello\n" stays "Hello" because the rest is blank.
    // The eliding below may still shorten the result to fit the width.
    QString shown = more ? lines[first].trimmed() + QChar(0x2026) : lines[first];
    return metrics.elidedText(shown, Qt::ElideRight, width);
}

// The height depends on fonts and constants alone, never on the index, so changed texts cannot
// change it. The fonts and the line spacing must match those in paint(), or the two text lines no
// longer fit.
QSize RecordingRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    QFontMetrics title(Style::font(TextStyle::body, QFont::Medium));
    QFontMetrics caption(Style::font(TextStyle::caption));
    int text = title.height() + lineSpacing + caption.height();
    // The 250 stands in when the option carries no width yet. The extra 4 leaves room for the 1
    // pixel that rowBounds takes at the top and at the bottom.
    return {option.rect.width() > 0 ? option.rect.width() : 250, std::max(tileSize, text) + 2 * verticalPadding + 4};
}

void RecordingRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    // The view hands the same painter to one row after another, so the font, pen and render hint
    // set here must be undone by the restore at the end. An early return would have to restore as
    // well.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const bool selected = option.state & QStyle::State_Selected;
    const QRect bounds = rowBounds(option.rect);
    if (selected) {
        QPainterPath path;
        path.addRoundedRect(QRectF(bounds), 6, 6);
        painter->fillPath(path, option.palette.color(QPalette::Highlight));
    }
    const QColor onSelection = option.palette.color(QPalette::HighlightedText);
    const QRect content = rowContent(option.rect);

    // Source tile: the accent colour's gradient, the symbol in white.
    QRectF tile(content.left(), content.center().y() - tileSize / 2.0 + 1, tileSize, tileSize);
    QColor accent = Style::color(SystemColor::blue);
    QLinearGradient gradient(tile.topLeft(), tile.bottomLeft());
    gradient.setColorAt(0, accent.lighter(115));
    gradient.setColorAt(1, accent.darker(110));
    QPainterPath tilePath;
    tilePath.addRoundedRect(tile, 7, 7);
    painter->fillPath(tilePath, gradient);
    const int glyph = 14;  // 12 pt semibold symbol
    Symbols::paint(*painter, QRectF(tile.center().x() - glyph / 2.0, tile.center().y() - glyph / 2.0, glyph, glyph),
                   index.data(RecordingListModel::symbolRole).toString().toStdString(), Qt::white);

    // Trailing indicator.
    auto indicator = static_cast<RowIndicator>(index.data(RecordingListModel::indicatorRole).toInt());
    // Without an indicator the text may run to the content's edge; with one it ends `spacing`
    // pixels before the box.
    int right = content.right();
    if (indicator != RowIndicator::none) {
        QRectF box = indicatorBox(content);
        if (indicator == RowIndicator::spinner)
            Spinner::paint(*painter, box, step_, selected ? onSelection : Style::color(SystemColor::secondary));
        else
            Symbols::paint(*painter, box, "text.quote", selected ? onSelection : Style::color(SystemColor::blue));
        right = static_cast<int>(box.left()) - spacing;
    }

    // Title over the second line.
    const int textLeft = static_cast<int>(tile.right()) + spacing;
    // In a very narrow list the tile and indicator can use up the whole width, which would make
    // the difference negative.
    const int textWidth = std::max(0, right - textLeft);
    QFont titleFont = Style::font(TextStyle::body, QFont::Medium);
    QFont captionFont = Style::font(TextStyle::caption);
    QFontMetrics titleMetrics(titleFont);
    QFontMetrics captionMetrics(captionFont);
    int textHeight = titleMetrics.height() + lineSpacing + captionMetrics.height();
    int top = content.center().y() - textHeight / 2 + 1;

    painter->setFont(titleFont);
    painter->setPen(selected ? onSelection : option.palette.color(QPalette::Text));
    QString title = titleLine(index.data(Qt::DisplayRole).toString(), titleMetrics, textWidth);
    painter->drawText(QRect(textLeft, top, textWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter, title);

    const bool activity = index.data(RecordingListModel::isActivityRole).toBool();
    QColor second = activity ? Style::color(SystemColor::purple) : Style::color(SystemColor::secondary);
    // The purple and grey would be hard to tell from the highlight, so a selected row uses the
    // highlight's text colour and marks an ordinary second line by lower opacity instead.
    if (selected) second = activity ? onSelection : Style::withOpacity(onSelection, 0.8);
    painter->setFont(captionFont);
    painter->setPen(second);
    QString line =
        captionMetrics.elidedText(index.data(RecordingListModel::secondLineRole).toString(), Qt::ElideRight, textWidth);
    painter->drawText(QRect(textLeft, top + titleMetrics.height() + lineSpacing, textWidth, captionMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter, line);
    painter->restore();
}

}  // namespace murmelode::Library
