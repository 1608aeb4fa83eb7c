#pragma once

#include <functional>
#include <map>

#include <QScrollArea>

// A scrolling list of equally sized items that builds only the items in
// view and a margin around it, and drops those scrolled far away (unless
// they hold the focus). A dropped item is built afresh when it comes back.
class LazyListView : public QScrollArea {
    Q_OBJECT
public:
    // Items are built within this distance of the view...
    static constexpr int kCacheExtent = 250;
    // ...and dropped beyond this one.
    static constexpr int kDropExtent = 3 * kCacheExtent;

    // Builds the item for an index; the view parents, places and shows it.
    using Builder = std::function<QWidget*(int index)>;
    // Brings a built item up to date with the owner's state.
    using Updater = std::function<void(int index, QWidget* item)>;

    // itemExtent is an item's size along the list; across it an item of a
    // vertical list fills the width, one of a horizontal list keeps its
    // height and is centred.
    LazyListView(Qt::Orientation orientation, int itemExtent, int spacing,
                 QWidget* parent = nullptr);

    void setBuilder(Builder build, Updater update);
    int count() const { return m_count; }
    // Items past the new count are dropped; the rest are updated.
    void setCount(int count);
    // Runs the updater on every built item.
    void refresh();

    QWidget* itemAt(int index) const;
    QList<int> builtIndices() const;
    // Scrolls so the item is in view (and so built).
    void scrollToIndex(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // Keys move the focus (which scrolls the list), so none is taken here.
    void keyPressEvent(QKeyEvent* event) override;

private:
    int mainOffset() const;
    int viewportExtent() const;
    void layoutContent();
    void place(int index, QWidget* item) const;
    void updateBuilt();

    Qt::Orientation m_orientation;
    int m_itemExtent;
    int m_spacing;
    int m_count = 0;
    Builder m_build;
    Updater m_update;
    QWidget* m_content;
    std::map<int, QWidget*> m_items;
};
