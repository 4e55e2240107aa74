#pragma once

#include "Core/Recording.h"
#include "Core/Transcript.h"
#include "Views/Library/TranscriptDecisions.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;

namespace murmelode {

class AppController;
class PlayerModel;

namespace Library {

// The segments of one transcript as list rows; the rows' highlight follows a
// playhead, and a new playhead reports only the rows whose highlight changed.
class SegmentListModel final : public QAbstractListModel {
public:
    enum Role { currentRole = Qt::UserRole + 1 };

    using QAbstractListModel::QAbstractListModel;

    void setTranscript(std::optional<Transcript> transcript);
    // While the host's first read is on its way the section shows nothing (not
    // the empty state); the next setTranscript ends it.
    void setWaiting(bool waiting);
    void setPlayhead(const Playhead& playhead);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // What a row shows; built on demand, so only rows in view cost anything.
    SegmentRowContent content(int row) const;
    bool isCurrent(int row) const;
    double start(int row) const;

private:
    std::optional<Transcript> transcript_;
    std::vector<std::string> speakers_;
    SegmentHighlight highlight_;
    Playhead playhead_;
    std::vector<std::size_t> current_;  // ascending
};

// Where the parts of a segment row go at a width.
struct SegmentRowGeometry {
    QRect row;        // the rounded background (the row less the gap below it)
    QRect timestamp;  // the timestamp button
    QRect speaker;    // empty without a speaker line
    QRect text;
    int height = 0;  // including the gap to the next row
};
SegmentRowGeometry segmentRowGeometry(const SegmentRowContent& content, int width);

// Paints the rows; the row under the mouse gets live widgets (a timestamp
// button, selectable text) as its editor, laid out exactly as painted.
class SegmentDelegate final : public QStyledItemDelegate {
public:
    SegmentDelegate(QListView* view, std::function<void(int row)> seek);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    void setLiveRow(int row) { liveRow_ = row; }
    int liveRow() const { return liveRow_; }
    // Row heights are kept per width; a new transcript forgets them.
    void forgetHeights() const;
    int totalHeight() const;
    // How many rows were painted since the last reset (tests and benchmarks).
    int paintedRows() const { return painted_; }
    void resetPaintedRows() { painted_ = 0; }

private:
    int heightOf(int row) const;
    int width() const;

    QListView* view_;
    std::function<void(int)> seek_;
    int liveRow_ = -1;
    mutable int painted_ = 0;
    mutable int cachedWidth_ = -1;
    mutable std::vector<int> heights_;  // 0: not measured yet
};

}  // namespace Library

// The transcript section of the detail view: the heading with the engine, the
// speakers bar with its rename popover, and the segment list whose timestamps
// play from there and whose played segment is highlighted; or the empty state,
// or nothing while a first transcription runs. It reads no file: the host gives
// it the loaded transcript (again after each rename).
class TranscriptView final : public QWidget {
public:
    TranscriptView(std::shared_ptr<AppController> app, Recording recording, PlayerModel& player,
                   QWidget* parent = nullptr);

    void setRecording(const Recording& recording);
    void setTranscript(std::optional<Transcript> transcript);
    // While the host's first read is on its way the section shows nothing (not
    // the empty state); the next setTranscript ends it.
    void setWaiting(bool waiting);

    Library::TranscriptSection section() const { return section_; }
    QListView* segmentList() const { return list_; }
    Library::SegmentListModel* segments() const { return model_; }
    Library::SegmentDelegate* delegate() const { return delegate_; }
    // The row whose live widgets are up (the row under the mouse); -1 for none.
    void openRow(int row);
    const Library::SpeakerRename& rename() const { return rename_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void rebuildChips();
    void openPopover(const std::string& label, QWidget* chip);
    void savePopover();
    void followPlayer();
    void fitListHeight();

    std::shared_ptr<AppController> app_;
    Recording recording_;
    PlayerModel& player_;
    std::optional<Transcript> transcript_;
    Library::TranscriptSection section_ = Library::TranscriptSection::nothing;
    Library::SpeakerRename rename_;
    bool saving_ = false;
    bool waiting_ = false;

    QWidget* content_;
    QLabel* engine_;
    QWidget* speakersBar_;
    QHBoxLayout* chipsLayout_;
    std::vector<QWidget*> chips_;
    QFrame* popover_;
    QLabel* popoverTitle_;
    QLineEdit* popoverField_;
    QLabel* popoverProblem_;
    QPushButton* popoverSave_;
    QListView* list_;
    Library::SegmentListModel* model_;
    Library::SegmentDelegate* delegate_;
    QWidget* empty_;
    QLabel* emptyDescription_;
};

}  // namespace murmelode
