/*
 * Describes the segment list to assistive tools as a tree: the list, a list item per segment, and
 * a button per timestamp. Qt reaches it through segmentListFactory(), which
 * installSegmentAccessibility() registers. Rows and buttons are created when a tool asks for them
 * and kept as QAccessible ids; each parent deletes the ids of its children. Texts come from the
 * model and rectangles from the list's own row geometry. When the model's generation changes, the
 * list drops the rows it made, so that an item does not go on to speak for another transcript.
 */
#include "Views/Library/SegmentAccessibility.h"

#include "Views/Library/TranscriptDecisions.h"
#include "Views/Library/TranscriptView.h"

#include <QAccessibleWidget>
#include <QPointer>

#include <map>

namespace murmelode::Library {

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

// The rectangle of a row on the screen, its whole height included.
QRect screenRect(const SegmentListView* list, int row, const QRect& inRow = {}) {
    // The position comes from the view but the height from rowHeight(), which is the delegate's
    // figure and can exceed the item height the view keeps.
    const QRect item = list->visualRect(list->model()->index(row, 0));
    // A null `inRow`, the default, means the whole row; otherwise it is in row coordinates and is
    // moved to where the row lies in the viewport.
    const QRect local = inRow.isNull() ? QRect(item.topLeft(), QSize(item.width(), list->rowHeight(row)))
                                       : inRow.translated(item.topLeft());
    // Assistive tools work in screen coordinates, so the viewport rectangle is mapped before it is
    // handed out.
    return QRect(list->viewport()->mapToGlobal(local.topLeft()), local.size());
}

// Tests against the visible region, not the viewport's rectangle: the list is as tall as its rows,
// so it is the host's clipping that puts a row out of view.
bool inView(const SegmentListView* list, int row) {
    const QRect item = list->visualRect(list->model()->index(row, 0));
    return list->viewport()->visibleRegion().intersects(
        QRect(item.topLeft(), QSize(item.width(), list->rowHeight(row))));
}

// A row's accessible state: invalid once it is gone, offscreen while out of view.
QAccessible::State rowState(const SegmentListView* list, int row, bool valid) {
    QAccessible::State s;
    if (!valid) {
        s.invalid = true;
        return s;
    }
    s.offscreen = !inView(list, row);
    return s;
}

// Null when the list is gone or has no model, so callers that may meet either must check. The cast
// relies on the list being given no other kind of model.
const SegmentListModel* segments(const SegmentListView* list) {
    return list ? static_cast<const SegmentListModel*>(list->model()) : nullptr;
}

// A row's timestamp: a button that plays from the segment's start.
class TimestampAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    TimestampAccessible(SegmentListView* list, int row, QAccessibleInterface* item)
        : list_(list), row_(row), item_(item) {}

    // The QPointer turns null when the list is destroyed, and the row test catches a model that
    // has become shorter. The methods that read the row check this first.
    bool isValid() const override { return list_ && row_ < list_->model()->rowCount(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return item_->window(); }
    QAccessibleInterface* parent() const override { return item_; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QString text(QAccessible::Text t) const override {
        if (!isValid()) return {};
        if (t == QAccessible::Name) return qt(segments(list_)->header(row_).timestamp);
        if (t == QAccessible::Description || t == QAccessible::Help) return QString::fromUtf8(timestampHelp);
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid()) return {};
        return screenRect(list_, row_, list_->rowGeometry(row_).timestamp);
    }
    QAccessible::State state() const override { return rowState(list_, row_, isValid()); }
    // Tools find the press action through this cast; without it the button would be announced but
    // could not be pressed.
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    QString localizedActionDescription(const QString& name) const override {
        return name == pressAction() ? QString::fromUtf8(timestampHelp) : QString();
    }
    // Takes the same path as a mouse click, through the list to the delegate's seek callback.
    // Other action names and stale rows are ignored.
    void doAction(const QString& name) override {
        if (name == pressAction() && isValid()) list_->seek(row_);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<SegmentListView> list_;
    int row_;
    // Not owned. The item deletes this button in its destructor, so the pointer stays good for the
    // button's lifetime.
    QAccessibleInterface* item_;
};

// One segment: a list item named by its text, holding its timestamp button.
class SegmentAccessible final : public QAccessibleInterface {
public:
    SegmentAccessible(SegmentListView* list, int row, QAccessibleInterface* parent)
        : list_(list), row_(row), parent_(parent) {}
    ~SegmentAccessible() override {
        // The button was registered with QAccessible, so it is deleted by its id, which also
        // removes it from Qt's registry.
        if (timestamp_) QAccessible::deleteAccessibleInterface(timestamp_);
    }

    bool isValid() const override { return list_ && row_ < list_->model()->rowCount(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return parent_->window(); }
    QAccessibleInterface* parent() const override { return parent_; }
    // Makes the button on the first request and keeps its id, so that repeated calls return the
    // same interface. The id is mutable because Qt's method is const.
    QAccessibleInterface* child(int index) const override {
        if (index != 0 || !isValid()) return nullptr;
        if (!timestamp_)
            timestamp_ = QAccessible::registerAccessibleInterface(
                new TimestampAccessible(list_, row_, const_cast<SegmentAccessible*>(this)));
        return QAccessible::accessibleInterface(timestamp_);
    }
    int childCount() const override { return isValid() ? 1 : 0; }
    // Does not create the button: a child that was not handed out yet cannot be the one asked
    // about.
    int indexOfChild(const QAccessibleInterface* child) const override {
        return timestamp_ && child == QAccessible::accessibleInterface(timestamp_) ? 0 : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        auto* stamp = child(0);
        return stamp && stamp->rect().contains(x, y) ? stamp : nullptr;
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QString text(QAccessible::Text t) const override {
        if (!isValid()) return {};
        const auto* model = segments(list_);
        // The name is the whole segment text, read by reference from the model; the speaker and
        // time go into the description below.
        if (t == QAccessible::Name) return qt(model->text(row_));
        if (t == QAccessible::Description) {
            const auto header = model->header(row_);
            return header.speakerLine ? qt(*header.speakerLine + ", " + header.timestamp) : qt(header.timestamp);
        }
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override { return isValid() ? screenRect(list_, row_) : QRect(); }
    QAccessible::State state() const override { return rowState(list_, row_, isValid()); }

private:
    QPointer<SegmentListView> list_;
    int row_;
    QAccessibleInterface* parent_;
    // 0 means that no button was made yet.
    mutable QAccessible::Id timestamp_ = 0;
};

// The list: its rows, made on demand and forgotten with each new transcript.
class SegmentListAccessible final : public QAccessibleWidget {
public:
    explicit SegmentListAccessible(SegmentListView* list) : QAccessibleWidget(list, QAccessible::List) {}
    ~SegmentListAccessible() override { forget(); }

    int childCount() const override {
        const auto* model = segments(list());
        return model ? model->rowCount() : 0;
    }
    QAccessibleInterface* child(int index) const override {
        // Checked before rows_[index], because the map's operator would insert an entry for a bad
        // index.
        if (index < 0 || index >= childCount()) return nullptr;
        // Must come before the lookup, or a row made for the previous transcript could be
        // returned.
        follow();
        auto& id = rows_[index];
        if (!id)
            id = QAccessible::registerAccessibleInterface(
                new SegmentAccessible(list(), index, const_cast<SegmentListAccessible*>(this)));
        return QAccessible::accessibleInterface(id);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        // Searches just the rows already made, after dropping stale ones; -1 covers strangers and
        // rows of an old transcript.
        follow();
        for (const auto& [row, id] : rows_)
            if (QAccessible::accessibleInterface(id) == child) return row;
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        // The tool gives a screen point, while indexAt() expects viewport coordinates.
        const QPoint local = list()->viewport()->mapFromGlobal(QPoint(x, y));
        const QModelIndex index = list()->indexAt(local);
        return index.isValid() ? child(index.row()) : nullptr;
    }

private:
    SegmentListView* list() const { return static_cast<SegmentListView*>(widget()); }
    // A new transcript: the rows made for the old one go.
    void follow() const {
        const auto* model = segments(list());
        const auto generation = model ? model->generation() : 0;
        // Compares generations, not row counts, since two transcripts can have equally many rows.
        if (generation == generation_) return;
        forget();
        generation_ = generation;
    }
    void forget() const {
        // The map is emptied before the deletions start, so a lookup made while they run does not
        // find a half-removed row.
        auto rows = std::move(rows_);
        rows_.clear();
        for (const auto& [row, id] : rows)
            if (id) QAccessible::deleteAccessibleInterface(id);
    }

    mutable std::map<int, QAccessible::Id> rows_;
    mutable std::uint64_t generation_ = 0;
};

QAccessibleInterface* segmentListFactory(const QString&, QObject* object) {
    // Null for other objects leaves them to Qt's remaining factories.
    if (auto* list = dynamic_cast<SegmentListView*>(object)) return new SegmentListAccessible(list);
    return nullptr;
}

}  // namespace

void installSegmentAccessibility() {
    // The static's initializer runs once, so the factory is not registered again for the next
    // view.
    static const bool installed = [] {
        QAccessible::installFactory(segmentListFactory);
        return true;
    }();
    (void)installed;
}

}  // namespace murmelode::Library
