/*
 * Keeps live widgets for a window of a long list while the scroll bar behaves as if the whole list
 * existed. The content widget is sized for the full count, and the widgets built so far sit in one
 * map ordered by index. Scrolling, resizing, showing and a new count end in updateBuilt, which
 * deletes items far from the view and then builds missing ones near it. Items appear only once a
 * builder is set.
 */
#include "imaging/ui/lazy_list_view.h"

#include <algorithm>

#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>

#include "app/ui/touch_scroll.h"

LazyListView::LazyListView(Qt::Orientation orientation, int itemExtent, int spacing,
                           QWidget* parent)
    : QScrollArea(parent),
      m_orientation(orientation),
      m_itemExtent(itemExtent),
      m_spacing(spacing),
      m_content(new QWidget) {
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    // The area must leave the content's size alone: layoutContent sets a length that counts
    // unbuilt items too.
    setWidgetResizable(false);
    setWidget(m_content);
    viewport()->setAutoFillBackground(false);
    m_content->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral(
        "QScrollArea { background: transparent; }"
        "QScrollBar:vertical { background: transparent; width: 4px; margin: 2px 0; }"
        "QScrollBar::handle:vertical { background: rgba(255,255,255,70); border-radius: 2px;"
        " min-height: 32px; }"
        "QScrollBar::add-line, QScrollBar::sub-line { height: 0; width: 0; }"
        "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }"));
    if (orientation == Qt::Vertical) {
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    } else {
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    TouchScroll::enable(this);
    QScrollBar* bar = orientation == Qt::Vertical ? verticalScrollBar() : horizontalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this] { updateBuilt(); });
}

// Builds nothing by itself: the new builder is first used at the next count change, scroll, resize
// or show, and items already built stay.
void LazyListView::setBuilder(Builder build, Updater update) {
    m_build = std::move(build);
    m_update = std::move(update);
}

void LazyListView::setCount(int count) {
    count = std::max(0, count);
    for (auto it = m_items.begin(); it != m_items.end();) {
        if (it->first >= count) {
            delete it->second;
            it = m_items.erase(it);
        } else {
            ++it;
        }
    }
    // Set before the layout, because shorter content can pull the scroll bar back, and the
    // updateBuilt run this triggers must already stop at the new end.
    m_count = count;
    layoutContent();
    refresh();
    updateBuilt();
}

void LazyListView::refresh() {
    if (!m_update) return;
    for (const auto& [index, item] : m_items) m_update(index, item);
}

QWidget* LazyListView::itemAt(int index) const {
    const auto it = m_items.find(index);
    return it == m_items.end() ? nullptr : it->second;
}

QList<int> LazyListView::builtIndices() const {
    QList<int> indices;
    for (const auto& entry : m_items) indices.append(entry.first);
    return indices;
}

void LazyListView::scrollToIndex(int index) {
    if (index < 0 || index >= m_count) return;
    const int start = index * (m_itemExtent + m_spacing);
    QScrollBar* bar = m_orientation == Qt::Vertical ? verticalScrollBar() : horizontalScrollBar();
    // Moves by the least amount that brings the item in. With extent 100, spacing 10 and a 500
    // high view at offset 0, item 6 spans 660 to 760, so the bar goes to 260.
    if (start < bar->value()) {
        bar->setValue(start);
    } else if (start + m_itemExtent > bar->value() + viewportExtent()) {
        bar->setValue(start + m_itemExtent - viewportExtent());
    }
    updateBuilt();
}

int LazyListView::mainOffset() const {
    return m_orientation == Qt::Vertical ? verticalScrollBar()->value()
                                         : horizontalScrollBar()->value();
}

int LazyListView::viewportExtent() const {
    return m_orientation == Qt::Vertical ? viewport()->height() : viewport()->width();
}

void LazyListView::layoutContent() {
    // One gap fewer than items: 3 items of 100 with spacing 10 give 320. Without the test an empty
    // list would get a negative length.
    const int length = m_count > 0 ? m_count * m_itemExtent + (m_count - 1) * m_spacing : 0;
    if (m_orientation == Qt::Vertical) {
        m_content->resize(viewport()->width(), length);
    } else {
        m_content->resize(length, viewport()->height());
    }
    for (const auto& [index, item] : m_items) place(index, item);
}

void LazyListView::place(int index, QWidget* item) const {
    const int start = index * (m_itemExtent + m_spacing);
    if (m_orientation == Qt::Vertical) {
        item->setGeometry(0, start, m_content->width(), m_itemExtent);
    } else {
        const int height = std::min(item->sizeHint().height(), m_content->height());
        item->setGeometry(start, (m_content->height() - height) / 2, m_itemExtent, height);
    }
}

void LazyListView::updateBuilt() {
    // A hidden list builds nothing; showEvent catches up.
    if (!isVisible()) return;
    const int offset = mainOffset();
    const int extent = viewportExtent();
    const int stride = m_itemExtent + m_spacing;
    QWidget* focus = QApplication::focusWidget();
    for (auto it = m_items.begin(); it != m_items.end();) {
        const int start = it->first * stride;
        // The drop distance exceeds the build distance so that small scrolls back and forth don't
        // rebuild items. With extent 100, spacing 10, offset 1000 and a view of 500, items 6 to 15
        // get built, while an existing one goes only if it ends before 250 or starts after 2250,
        // as items 1 and 21 do.
        const bool far =
            start + m_itemExtent < offset - kDropExtent || start > offset + extent + kDropExtent;
        const bool holdsFocus = focus && (focus == it->second || it->second->isAncestorOf(focus));
        if (far && !holdsFocus) {
            delete it->second;
            it = m_items.erase(it);
        } else {
            ++it;
        }
    }
    if (!m_build || m_count == 0) return;
    const int first = std::max(0, (offset - kCacheExtent) / stride);
    const int last = std::min(m_count - 1, (offset + extent + kCacheExtent) / stride);
    for (int index = first; index <= last; ++index) {
        if (m_items.count(index)) continue;
        QWidget* item = m_build(index);
        // A null item isn't recorded, so the builder is asked for this index again on the next
        // pass.
        if (!item) continue;
        item->setParent(m_content);
        m_items.emplace(index, item);
        place(index, item);
        if (m_update) m_update(index, item);
        // A child added to a parent that is already visible stays hidden until it is shown.
        item->show();
    }
}

void LazyListView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    layoutContent();
    updateBuilt();
}

void LazyListView::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    layoutContent();
    updateBuilt();
}

void LazyListView::keyPressEvent(QKeyEvent* event) { event->ignore(); }
