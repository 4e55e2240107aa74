#pragma once

#include "Core/Recording.h"
#include "Core/Transcript.h"
#include "Views/Library/TranscriptDecisions.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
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

    void setTranscript(std::shared_ptr<const Transcript> transcript);
    // While the host's first read is on its way the section shows nothing (not
    // the empty state); the next setTranscript ends it.
    void setWaiting(bool waiting);
    void setPlayhead(const Playhead& playhead);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // What a row shows; built on demand, so only rows in view cost anything.
    SegmentRowContent content(int row) const;
    // The same without the text, for a large row.
    SegmentRowContent header(int row) const;
    const std::string& text(int row) const;
    // The row's text in characters (code points), counted once per transcript.
    int characters(int row) const { return characters_.at(static_cast<std::size_t>(row)); }
    bool hasSpeaker(int row) const;
    bool isCurrent(int row) const;
    double start(int row) const;
    // Steps with each transcript handed in.
    std::uint64_t generation() const { return generation_; }

private:
    std::shared_ptr<const Transcript> transcript_;
    std::vector<int> characters_;
    std::uint64_t generation_ = 0;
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
// The same for a text whose height is known (a large text laid out elsewhere).
SegmentRowGeometry segmentRowGeometry(const SegmentRowContent& content, int width, int textHeight);
// A text of this many characters or more is laid out off the main thread and
// painted line by line; its row's live widgets carry no text of their own.
inline constexpr int largeTextCharacters = 20000;

// A large text's lines at one width, laid out off the main thread.
struct LaidOutText {
    int width = 0;  // of the text column
    int height = 0;
    struct Line {
        int start;  // in UTF-16 units
        int length;
        double x;  // from the text column's left edge
        double y;  // top of the line
    };
    std::vector<Line> lines;
};

// Paints the rows; the row under the mouse gets live widgets (a timestamp
// button, selectable text) as its editor, laid out exactly as painted.
//
// Row heights are estimated from the text's length, and measured exactly only
// when a row is painted (is in view); a measured height that differs from its
// estimate calls `heightsChanged` on a later turn, once per turn. So a transcript
// of any length or a change of width costs a pass of arithmetic, not a layout of
// every row.
class SegmentDelegate final : public QStyledItemDelegate {
public:
    // Runs a job off the main thread.
    using Runner = std::function<void(std::function<void()>)>;

    SegmentDelegate(QListView* view, std::function<void(int row)> seek, std::function<void()> heightsChanged);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    void setLiveRow(int row) { liveRow_ = row; }
    int liveRow() const { return liveRow_; }
    // A new transcript forgets every height and layout.
    void forgetHeights() const;
    int totalHeight() const;
    // A row's height now, measured or estimated.
    int rowHeight(int row) const { return heightOf(row); }
    void seek(int row) const { seek_(row); }
    // Whether a row's height is measured at the current width (else estimated).
    bool isMeasured(int row) const;
    int measuredRows() const;
    // Where the row's geometry is, at a width: exact for a measured or small row.
    SegmentRowGeometry geometry(int row, int width) const;
    // Large texts are laid out by `runner`; the thread pool when none is set.
    void setLargeTextRunner(Runner runner) { runner_ = std::move(runner); }
    // Whether the large text of a row is laid out at the current width.
    bool isLaidOut(int row) const;
    // How many rows were painted since the last reset (tests and benchmarks).
    int paintedRows() const { return painted_; }
    void resetPaintedRows() { painted_ = 0; }

private:
    struct LargeText {
        QString text;
        std::shared_ptr<const LaidOutText> laidOut;  // at some width; none yet
        int requestedWidth = -1;                     // being laid out
    };
    void ensureWidth() const;
    int heightOf(int row) const;
    int estimate(int row) const;
    void measured(int row, int height) const;
    LargeText& large(int row) const;
    void requestLayout(int row) const;
    void laidOut(int row, std::uint64_t generation, std::shared_ptr<const LaidOutText> text);
    void paintLargeText(QPainter& painter, const QStyleOptionViewItem& option, const SegmentRowGeometry& g,
                        const LargeText& text, bool rightToLeft) const;
    int width() const;
    int textWidth() const;

    QListView* view_;
    std::function<void(int)> seek_;
    std::function<void()> heightsChanged_;
    Runner runner_;
    int liveRow_ = -1;
    mutable int painted_ = 0;
    mutable int cachedWidth_ = -1;
    mutable std::vector<int> heights_;
    mutable std::vector<char> measured_;
    mutable long long total_ = 0;
    mutable bool changePosted_ = false;
    mutable std::map<int, LargeText> large_;
};

// The segment list: rows laid out again on a later turn when their heights change;
// what assistive tools read of it (SegmentAccessibility.h) asks it for rows.
class SegmentListView final : public QListView {
public:
    using QListView::QListView;
    void heightsChanged() { scheduleDelayedItemsLayout(); }
    // A row's whole height (the list's own item rectangles stop at 16 bits).
    int rowHeight(int row) const;
    SegmentRowGeometry rowGeometry(int row) const;
    // Plays from the row's segment, as its timestamp does.
    void seek(int row) const;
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
    void heightsChanged();

    std::shared_ptr<AppController> app_;
    Recording recording_;
    PlayerModel& player_;
    std::shared_ptr<const Transcript> transcript_;  // shared with the model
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
    Library::SegmentListView* list_;
    Library::SegmentListModel* model_;
    Library::SegmentDelegate* delegate_;
    QWidget* empty_;
    QLabel* emptyDescription_;
};

}  // namespace murmelode
