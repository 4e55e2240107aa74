/*
 * Turns a list of recordings and a map of activity texts into rows of a Qt list, and draws those
 * rows. The model's update() brings its held rows in line with the new list in passes: remove,
 * check the order, insert, refresh. Each pass relies on the state left by the one before, so they
 * can't be swapped. The delegate reads a row only through the model's roles, which data() works
 * out from the held recording and activity at every request. The spinner's step lives in the
 * delegate, so a new step shows only when the rows are painted again.
 */
#include "Views/Library/RecordingList.h"

#include "Views/Components/Style.h"
#include "Views/Components/Symbols.h"
#include "Views/Library/LibraryDecisions.h"
#include "Views/Components/Spinner.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <set>

namespace murmelode::Library {

namespace {

std::vector<Uuid> idsOf(const std::vector<Recording>& recordings) {
    std::vector<Uuid> ids;
    ids.reserve(recordings.size());
    for (const auto& r : recordings) ids.push_back(r.id);
    return ids;
}

// Row geometry (pixels).
constexpr int verticalPadding = 3;
// Measured from the row's edge: paint() spends 4 pixels on the margin around the selection
// background and the other 4 inside it.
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

// `activities` may hold ids that are not in `recordings`; those entries are dropped, which is what
// lets hasActivity() answer from the map alone.
void RecordingListModel::update(const std::vector<Recording>& recordings,
                                const std::map<Uuid, std::string>& activities) {
    const auto newIds = idsOf(recordings);
    const std::set<Uuid> newSet(newIds.begin(), newIds.end());
    std::map<Uuid, std::string> newActivities;
    for (const auto& id : newIds)
        if (auto it = activities.find(id); it != activities.end()) newActivities.emplace(id, it->second);

    // Rows that left the list.
    for (int i = static_cast<int>(recordings_.size()) - 1; i >= 0; --i) {
        // Rows are visited from last to first, so erasing row i leaves the numbers of the rows
        // still to be checked unchanged.
        if (newSet.contains(recordings_[static_cast<std::size_t>(i)].id)) continue;
        // Qt requires the begin call before the data changes and the end call after it, with row
        // numbers as they were before the removal. The same pairing holds for the insertions and
        // the reset below.
        beginRemoveRows({}, i, i);
        recordings_.erase(recordings_.begin() + i);
        endRemoveRows();
    }
    // The rows left must stand in the new order; a reordering (a start time edited
    // on disk) resets the list instead.
    const auto kept = idsOf(recordings_);
    const std::set<Uuid> keptSet(kept.begin(), kept.end());
    std::vector<Uuid> keptInNewOrder;
    for (const auto& id : newIds)
        if (keptSet.contains(id)) keptInNewOrder.push_back(id);
    // With rows A, B held and B, C, A coming in, the kept ids in new order are B, A, which differs
    // from A, B, so the model resets. Past this check the held rows are a subsequence of the new
    // list, and the insertion pass depends on that.
    if (keptInNewOrder != kept) {
        beginResetModel();
        recordings_ = recordings;
        activities_ = std::move(newActivities);
        endResetModel();
        return;
    }
    // New rows, at their places.
    for (std::size_t i = 0; i < recordings.size(); ++i) {
        // Rows before i already match the new list. Holding A, C with A, B, C coming in, row 1 has
        // C where B belongs, so B is inserted there and C moves to row 2, where it matches. After
        // the loop both lists have the same length and ids, so the next loop can index both with
        // i.
        if (i < recordings_.size() && recordings_[i].id == recordings[i].id) continue;
        beginInsertRows({}, static_cast<int>(i), static_cast<int>(i));
        recordings_.insert(recordings_.begin() + static_cast<std::ptrdiff_t>(i), recordings[i]);
        endInsertRows();
    }
    // Changed rows.
    auto oldActivities = std::move(activities_);
    // Replaced only after the insertions, with the old map kept for comparison: an inserted row
    // that has an activity is then found changed below and announced.
    activities_ = std::move(newActivities);
    for (std::size_t i = 0; i < recordings.size(); ++i) {
        const auto& id = recordings[i].id;
        auto before = oldActivities.find(id);
        auto after = activities_.find(id);
        // The first test is true when just one of the maps has the id. The texts are compared only
        // when it is false, so `after` is valid wherever it is dereferenced.
        bool activityChanged = (before == oldActivities.end()) != (after == activities_.end()) ||
                               (before != oldActivities.end() && before->second != after->second);
        if (recordings_[i] == recordings[i] && !activityChanged) continue;
        recordings_[i] = recordings[i];
        auto at = index(static_cast<int>(i));
        Q_EMIT dataChanged(at, at);
    }
}

int RecordingListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(recordings_.size());
}

QVariant RecordingListModel::data(const QModelIndex& index, int role) const {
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

// Gives nothing for a row out of range, including the -1 that an invalid QModelIndex reports.
std::optional<Uuid> RecordingListModel::idAt(int row) const {
    if (row < 0 || row >= rowCount()) return std::nullopt;
    return recordings_[static_cast<std::size_t>(row)].id;
}

// A linear search; the row number holds only until the next update().
std::optional<int> RecordingListModel::rowOf(const Uuid& id) const {
    for (std::size_t i = 0; i < recordings_.size(); ++i)
        if (recordings_[i].id == id) return static_cast<int>(i);
    return std::nullopt;
}

bool RecordingListModel::hasActivity() const { return !activities_.empty(); }

QSize RecordingRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    QFontMetrics title(Style::font(TextStyle::body, QFont::Medium));
    QFontMetrics caption(Style::font(TextStyle::caption));
    int text = title.height() + lineSpacing + caption.height();
    // 250 stands in while the view has given no width. The height covers the taller of tile and
    // text plus the insets paint() takes off: with 30 pixels of text it is 30 + 6 + 4 = 40.
    return {option.rect.width() > 0 ? option.rect.width() : 250, std::max(tileSize, text) + 2 * verticalPadding + 4};
}

void RecordingRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    // The view uses the same painter for other rows, so pen, font and render hints are put back by
    // restore() at the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const bool selected = option.state & QStyle::State_Selected;
    const QRect bounds = option.rect.adjusted(4, 1, -4, -1);
    if (selected) {
        QPainterPath path;
        path.addRoundedRect(QRectF(bounds), 6, 6);
        painter->fillPath(path, option.palette.color(QPalette::Highlight));
    }
    const QColor onSelection = option.palette.color(QPalette::HighlightedText);
    const QRect content =
        bounds.adjusted(horizontalPadding - 4, verticalPadding, -(horizontalPadding - 4), -verticalPadding);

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
    // The right limit of the text; it moves left only when an indicator is drawn, so rows without
    // one use the full width.
    int right = content.right();
    if (indicator != RowIndicator::none) {
        QRectF box(content.right() - indicatorSize + 1, content.center().y() - indicatorSize / 2.0 + 1, indicatorSize,
                   indicatorSize);
        if (indicator == RowIndicator::spinner)
            Spinner::paint(*painter, box, step_, selected ? onSelection : Style::color(SystemColor::secondary));
        else
            Symbols::paint(*painter, box, "text.quote", selected ? onSelection : Style::color(SystemColor::blue));
        right = static_cast<int>(box.left()) - spacing;
    }

    // Title over the second line.
    const int textLeft = static_cast<int>(tile.right()) + spacing;
    // Kept at zero or more, since in a very narrow row the tile and indicator can leave less than
    // no room.
    const int textWidth = std::max(0, right - textLeft);
    QFont titleFont = Style::font(TextStyle::body, QFont::Medium);
    QFont captionFont = Style::font(TextStyle::caption);
    QFontMetrics titleMetrics(titleFont);
    QFontMetrics captionMetrics(captionFont);
    int textHeight = titleMetrics.height() + lineSpacing + captionMetrics.height();
    int top = content.center().y() - textHeight / 2 + 1;

    painter->setFont(titleFont);
    painter->setPen(selected ? onSelection : option.palette.color(QPalette::Text));
    QString title = titleMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, textWidth);
    painter->drawText(QRect(textLeft, top, textWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter, title);

    const bool activity = index.data(RecordingListModel::isActivityRole).toBool();
    QColor second = activity ? Style::color(SystemColor::purple) : Style::color(SystemColor::secondary);
    // On the highlight the usual colours give way to the selection's text colour; an activity
    // stays distinct by being fully opaque.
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
