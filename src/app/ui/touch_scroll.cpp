#include "app/ui/touch_scroll.h"

#include <algorithm>

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QApplication>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QScrollEvent>
#include <QScrollPrepareEvent>
#include <QScroller>
#include <QStyleHints>

namespace {

constexpr char kAreaProperty[] = "lumoraTouchScroll";
constexpr char kKeepsDragsProperty[] = "lumoraKeepsDrags";

bool keepsDrags(const QWidget* widget) {
    return widget->property(kKeepsDragsProperty).toBool() ||
           qobject_cast<const QAbstractSlider*>(widget);
}

// The plain text view counts its vertical scroll in lines.
int lineStep(const QAbstractScrollArea* area) {
    auto* text = qobject_cast<const QPlainTextEdit*>(area);
    return text ? std::max(1, text->fontMetrics().lineSpacing()) : 1;
}

// A view scrolls the ways its content overflows, except one whose bar is
// turned off while the other's is not: a strip a few pixels too low for its
// pictures is no vertical list.
bool canScroll(const QAbstractScrollArea* area, Qt::Orientation orientation) {
    const bool vertical = orientation == Qt::Vertical;
    const QScrollBar* bar = vertical ? area->verticalScrollBar() : area->horizontalScrollBar();
    const Qt::ScrollBarPolicy along =
        vertical ? area->verticalScrollBarPolicy() : area->horizontalScrollBarPolicy();
    const Qt::ScrollBarPolicy across =
        vertical ? area->horizontalScrollBarPolicy() : area->verticalScrollBarPolicy();
    if (along == Qt::ScrollBarAlwaysOff && across != Qt::ScrollBarAlwaysOff) return false;
    return bar->maximum() > bar->minimum();
}

}  // namespace

// One press at a time (the pointer's), seen by the whole application before
// any widget: a press goes to the deepest widget under it, and a drag must
// be taken from there.
class TouchScrollFilter : public QObject {
public:
    static void install() {
        static QPointer<TouchScrollFilter> filter;
        if (filter || !qApp) return;
        filter = new TouchScrollFilter(qApp);
        qApp->installEventFilter(filter);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
            case QEvent::MouseMove:
            case QEvent::MouseButtonRelease:
                // The window's own copy of each event comes first; the
                // widget's is the one a control acts on.
                if (m_sending || !watched->isWidgetType()) return false;
                return mouse(static_cast<QWidget*>(watched), static_cast<QMouseEvent*>(event));
            case QEvent::KeyPress:
                // A key moves the focus and scrolls it into view: a glide
                // going on would carry it away again.
                if (m_gliding) m_gliding->stop();
                return false;
            default:
                return false;
        }
    }

private:
    using QObject::QObject;

    bool mouse(QWidget* receiver, QMouseEvent* event) {
        const QPointF at = event->globalPosition();
        const qint64 time = qint64(event->timestamp());
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
                // A quick second press may come as a double click alone.
                if (event->button() != Qt::LeftButton) return false;
                // The same press again: on its way up to the widget that
                // takes it, or its double click.
                if (m_tracking && at == m_pressAt && m_target &&
                    (receiver == m_target || receiver->isAncestorOf(m_target))) {
                    return m_caught;
                }
                return press(receiver, at, time);
            case QEvent::MouseMove:
                if (!m_tracking) return false;
                if (!(event->buttons() & Qt::LeftButton)) {
                    reset();
                    return false;
                }
                return move(at, time);
            case QEvent::MouseButtonRelease:
                if (!m_tracking || event->button() != Qt::LeftButton) return false;
                return release(at, time);
            default:
                return false;
        }
    }

    bool press(QWidget* receiver, QPointF at, qint64 time) {
        reset();
        QList<QPointer<QAbstractScrollArea>> areas;
        for (QWidget* w = receiver; w && !w->isWindow(); w = w->parentWidget()) {
            if (keepsDrags(w)) return false;
            auto* area = qobject_cast<QAbstractScrollArea*>(w->parentWidget());
            if (area && area->viewport() == w && area->property(kAreaProperty).toBool()) {
                areas.append(area);
            }
        }
        if (areas.isEmpty()) return false;
        m_tracking = true;
        m_target = receiver;
        m_areas = areas;
        m_pressAt = at;
        m_pressTime = time;
        // A press on a gliding view catches it; the press is no tap then.
        for (const QPointer<QAbstractScrollArea>& area : areas) {
            if (!QScroller::hasScroller(area->viewport()) ||
                QScroller::scroller(area->viewport())->state() != QScroller::Scrolling) {
                continue;
            }
            m_scrolled = area;
            m_caught = feed(QScroller::InputPress, at, time);
            if (!m_caught) m_scrolled = nullptr;
            break;
        }
        return m_caught;
    }

    bool move(QPointF at, qint64 time) {
        if (!m_dragging) {
            const QPoint travel = (at - m_pressAt).toPoint();
            if (travel.manhattanLength() <= QGuiApplication::styleHints()->startDragDistance()) {
                if (m_caught) feed(QScroller::InputMove, at, time);
                return m_caught;
            }
            startDrag(travel);
        }
        if (m_scrolled) feed(QScroller::InputMove, at, time);
        return true;
    }

    bool release(QPointF at, qint64 time) {
        const bool taken = m_caught || m_dragging;
        if (taken && m_scrolled) {
            feed(QScroller::InputRelease, at, time);
            QScroller* scroller = QScroller::scroller(m_scrolled->viewport());
            if (scroller->state() == QScroller::Scrolling) m_gliding = scroller;
        }
        const QPointer<QAbstractScrollArea> owner = m_owner;
        const bool dragged = m_dragging;
        const QPoint travel = (at - m_pressAt).toPoint();
        reset();
        if (dragged && owner) {
            if (TouchScroll* touch = TouchScroll::of(owner)) emit touch->dragFinished(travel);
        }
        return taken;
    }

    void startDrag(QPoint travel) {
        m_dragging = true;
        if (!m_caught) {
            letGo(m_target);
            const Qt::Orientation along =
                std::abs(travel.y()) >= std::abs(travel.x()) ? Qt::Vertical : Qt::Horizontal;
            for (const QPointer<QAbstractScrollArea>& area : m_areas) {
                if (area && canScroll(area, along)) {
                    m_scrolled = area;
                    break;
                }
            }
            if (m_scrolled) {
                feed(QScroller::InputPress, m_pressAt, m_pressTime);
                // The view may refuse a drag from where it was pressed.
                if (QScroller::scroller(m_scrolled->viewport())->state() != QScroller::Pressed) {
                    m_scrolled = nullptr;
                }
            }
        }
        m_owner = m_scrolled ? m_scrolled : m_areas.value(0);
        if (m_owner) {
            if (TouchScroll* touch = TouchScroll::of(m_owner)) emit touch->dragStarted();
        }
    }

    bool feed(QScroller::Input input, QPointF at, qint64 time) {
        QWidget* viewport = m_scrolled->viewport();
        QScroller* scroller = QScroller::scroller(viewport);
        if (input == QScroller::InputPress) {
            QScrollerProperties properties = scroller->scrollerProperties();
            // The drag has begun when the scroller hears of it: it moves
            // the view from the press on, less the distance it took to begin.
            const QPointF perMeter = scroller->pixelPerMeter();
            const double distance = QGuiApplication::styleHints()->startDragDistance();
            properties.setScrollMetric(
                QScrollerProperties::DragStartDistance,
                (distance + 0.5) / std::max({perMeter.x(), perMeter.y(), 1.0}));
            if (lineStep(m_scrolled) > 1) {
                // Whole lines: the view cannot be pulled past its ends.
                const QVariant off = QVariant::fromValue(QScrollerProperties::OvershootAlwaysOff);
                properties.setScrollMetric(QScrollerProperties::HorizontalOvershootPolicy, off);
                properties.setScrollMetric(QScrollerProperties::VerticalOvershootPolicy, off);
            }
            scroller->setScrollerProperties(properties);
        }
        return scroller->handleInput(input, viewport->mapFromGlobal(at), time);
    }

    // The control under the press is released far outside itself: it lets
    // go without acting.
    void letGo(QWidget* target) {
        if (!target) return;
        const QPointF outside(-QWIDGETSIZE_MAX, -QWIDGETSIZE_MAX);
        QMouseEvent release(QEvent::MouseButtonRelease, outside, outside, outside, Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        m_sending = true;
        QCoreApplication::sendEvent(target, &release);
        m_sending = false;
    }

    void reset() {
        m_tracking = m_dragging = m_caught = false;
        m_target = nullptr;
        m_areas.clear();
        m_scrolled = nullptr;
        m_owner = nullptr;
    }

    bool m_tracking = false;
    // Past the drag distance.
    bool m_dragging = false;
    // The press stopped a glide and reached no widget.
    bool m_caught = false;
    bool m_sending = false;
    QPointer<QWidget> m_target;
    // The views around the press, innermost first.
    QList<QPointer<QAbstractScrollArea>> m_areas;
    // The one the drag moves, if any can move its way.
    QPointer<QAbstractScrollArea> m_scrolled;
    // The one that hears of the drag.
    QPointer<QAbstractScrollArea> m_owner;
    QPointF m_pressAt;
    qint64 m_pressTime = 0;
    QPointer<QScroller> m_gliding;
};

TouchScroll* TouchScroll::enable(QAbstractScrollArea* area) {
    if (!area) return nullptr;
    if (TouchScroll* on = of(area)) return on;
    TouchScrollFilter::install();
    return new TouchScroll(area);
}

TouchScroll* TouchScroll::of(const QAbstractScrollArea* area) {
    return area ? area->findChild<TouchScroll*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void TouchScroll::keepDrags(QWidget* widget) {
    if (widget) widget->setProperty(kKeepsDragsProperty, true);
}

TouchScroll::TouchScroll(QAbstractScrollArea* area) : QObject(area) {
    area->setProperty(kAreaProperty, true);
    if (lineStep(area) > 1) area->viewport()->installEventFilter(this);
}

QAbstractScrollArea* TouchScroll::area() const {
    return static_cast<QAbstractScrollArea*>(parent());
}

bool TouchScroll::isMoving() const {
    QWidget* viewport = area()->viewport();
    return QScroller::hasScroller(viewport) &&
           QScroller::scroller(viewport)->state() != QScroller::Inactive;
}

bool TouchScroll::eventFilter(QObject* watched, QEvent* event) {
    // The scroller speaks pixels; the plain text view's vertical bar counts lines.
    QAbstractScrollArea* view = area();
    if (watched != view->viewport()) return false;
    const int step = lineStep(view);
    if (event->type() == QEvent::ScrollPrepare) {
        auto* prepare = static_cast<QScrollPrepareEvent*>(event);
        prepare->setViewportSize(view->viewport()->size());
        prepare->setContentPosRange(QRectF(0, 0, view->horizontalScrollBar()->maximum(),
                                           qreal(view->verticalScrollBar()->maximum()) * step));
        prepare->setContentPos(QPointF(view->horizontalScrollBar()->value(),
                                       qreal(view->verticalScrollBar()->value()) * step));
        prepare->accept();
        return true;
    }
    if (event->type() == QEvent::Scroll) {
        const QPointF to = static_cast<QScrollEvent*>(event)->contentPos();
        view->horizontalScrollBar()->setValue(qRound(to.x()));
        view->verticalScrollBar()->setValue(qRound(to.y() / step));
        return true;
    }
    return false;
}
