#pragma once

#include "Core/Recording.h"
#include "Core/Uuid.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace murmelode::Library {

// The sidebar's rows: the filtered recordings with their activity texts. update()
// changes only what differs, row by row, keyed by recording id, so the view keeps
// its scroll position and rows that did not change are not repainted.
class RecordingListModel : public QAbstractListModel {
public:
    enum Role {
        idRole = Qt::UserRole + 1,  // QString, the recording id
        symbolRole,                 // QString, the source's symbol name
        secondLineRole,             // QString: the activity text, else the date and duration
        isActivityRole,             // bool: the second line is an activity (purple, spinner)
        indicatorRole,              // int, a RowIndicator
    };

    using QAbstractListModel::QAbstractListModel;

    void update(const std::vector<Recording>& recordings, const std::map<Uuid, std::string>& activities);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    std::optional<Uuid> idAt(int row) const;
    std::optional<int> rowOf(const Uuid& id) const;
    const std::vector<Recording>& recordings() const { return recordings_; }
    // Whether any row shows a spinner.
    bool hasActivity() const;
    // The rows that show a spinner, in order.
    std::vector<int> activityRows() const;

private:
    std::optional<std::string> activityOf(const Uuid& id) const;

    std::vector<Recording> recordings_;
    std::map<Uuid, std::string> activities_;  // only those of listed rows
};

// The sidebar's list. A change that names only roles which keep a row's size (an
// activity's text and spinner) repaints those rows; the stock view lays out and
// repaints every row for any change.
class RecordingListView : public QListView {
public:
    using QListView::QListView;

protected:
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) override;
};

// Paints a row: the source tile, the title over the second line, and the trailing
// spinner or transcript mark.
class RecordingRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Which spoke of the spinners is brightest (0-7).
    void setSpinnerStep(int step) { step_ = step; }
    // Where a row of `rowRect` draws its trailing spinner or mark: a turning spinner
    // repaints only this.
    static QRect indicatorRect(const QRect& rowRect);
    // The title as its single line shows it in `width`: the first line of a title
    // with line breaks, with an ellipsis that tells more follows.
    static QString titleLine(const QString& title, const QFontMetrics& metrics, int width);

    static constexpr int tileSize = 28;

private:
    int step_ = 0;
};

}  // namespace murmelode::Library
