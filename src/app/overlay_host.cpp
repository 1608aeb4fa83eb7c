#include "app/overlay_host.h"

#include <algorithm>
#include <optional>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>

#include "app/app_theme.h"
#include "app/clock.h"
#include "app/screen_base.h"

namespace {
constexpr int kTickMs = 16;
constexpr int kDialogMargin = 40;
constexpr int kSnackBarBottom = 32;
constexpr int kSnackBarMaxWidth = 720;
constexpr int kFloatingSnackBarBottom = 96;
// The text's room inside the bar.
constexpr int kSnackBarPaddingX = 24;
constexpr int kSnackBarPaddingY = 16;
// How far a bar that steps aside keeps from the control and the host's edges.
constexpr int kSnackBarClearance = 12;
// How often a shown bar looks whether a control came to lie under it.
constexpr int kSnackBarRecheckMs = 250;
constexpr char kKeepClearProperty[] = "lumoraKeepClearOfSnackBars";

bool isFloating(SnackBarTone tone) {
    return tone == SnackBarTone::info || tone == SnackBarTone::lockWarning;
}

bool isInputWidget(const QWidget* widget) {
    return qobject_cast<const QAbstractButton*>(widget) ||
           qobject_cast<const QAbstractSlider*>(widget) || qobject_cast<const QLineEdit*>(widget) ||
           qobject_cast<const QComboBox*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget);
}

bool takesFocus(const QWidget* widget) {
    return (widget->focusPolicy() & Qt::ClickFocus) && !widget->focusProxy();
}

// A widget that acts on a tap: a button, a slider, a field, or a focusable
// widget with nothing focusable inside (a card, a cell). Scroll areas and
// the key wrappers that take the focus for a whole screen only hold the
// controls.
bool isControl(const QWidget* widget) {
    if (!widget->isEnabled() || widget->testAttribute(Qt::WA_TransparentForMouseEvents))
        return false;
    if (isInputWidget(widget)) return true;
    if (!takesFocus(widget) || qobject_cast<const QAbstractScrollArea*>(widget)) return false;
    const QList<QWidget*> inside = widget->findChildren<QWidget*>();
    return std::none_of(inside.begin(), inside.end(), [](const QWidget* child) {
        return isInputWidget(child) || takesFocus(child);
    });
}

// The part of widget that shows inside host: cut by every ancestor (a
// scroll area's viewport), empty when it is hidden or scrolled away.
QRect shownRect(const QWidget* widget, const QWidget* host) {
    if (!widget->isVisibleTo(host)) return {};
    QRect shown(widget->mapTo(host, QPoint(0, 0)), widget->size());
    for (const QWidget* above = widget->parentWidget(); above && above != host;
         above = above->parentWidget()) {
        shown &= QRect(above->mapTo(host, QPoint(0, 0)), above->size());
    }
    return shown & host->rect();
}

bool isSkipped(const QWidget* widget, const QList<const QWidget*>& skip) {
    return std::any_of(skip.begin(), skip.end(), [widget](const QWidget* s) {
        return s && (s == widget || s->isAncestorOf(widget));
    });
}

// The controls inside root (the host, or the top dialog) that show in
// host, outside the widgets of skip.
QList<const QWidget*> shownControls(const QWidget* root, const QWidget* host,
                                    const QList<const QWidget*>& skip) {
    QList<const QWidget*> controls;
    for (const QWidget* widget : root->findChildren<QWidget*>()) {
        if (widget->window() != host->window() || !isControl(widget)) continue;
        if (isSkipped(widget, skip) || shownRect(widget, host).isEmpty()) continue;
        controls.append(widget);
    }
    return controls;
}

QList<QRect> controlRects(const QWidget* host, const QList<const QWidget*>& controls) {
    QList<QRect> rects;
    for (const QWidget* control : controls) rects.append(shownRect(control, host));
    return rects;
}

// A card: a small widget of the booth's own (not one of Qt's plain
// containers) around exactly one control, such as a history card and its
// Reprint button: what it shows (a time, a picture) belongs with it.
bool isCard(const QWidget* widget, const QWidget* host, const QList<const QWidget*>& controls) {
    if (!widget || widget == host || widget->metaObject()->className()[0] == 'Q') return false;
    const qint64 area = qint64(widget->width()) * widget->height();
    if (area * 4 > qint64(host->width()) * host->height()) return false;
    return std::count_if(controls.begin(), controls.end(), [widget](const QWidget* control) {
               return widget->isAncestorOf(control);
           }) == 1;
}

// Where a label's text stands inside it: a layout may stretch the label
// far beyond its words (a title across a whole bar).
QRect labelTextRect(const QLabel* label) {
    if (label->text().isEmpty()) return {};
    const int margin = label->margin();
    const QRect box = label->contentsRect().adjusted(margin, margin, -margin, -margin);
    const bool rich = label->textFormat() == Qt::RichText ||
                      (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    if (rich) return box;
    int flags = int(label->alignment());
    if (label->wordWrap()) flags |= Qt::TextWordWrap;
    return QFontMetrics(label->font()).boundingRect(box, flags, label->text()) & box;
}

// Where root shows in host what a person reads and may need while a bar
// shows: the widgets marked with keepClearOfSnackBars (a preview being
// edited, a composite and its QR code) and, with withTexts, the texts of
// labels and the cards around the controls. The controls themselves are
// counted apart.
QList<QRect> contentRects(const QWidget* root, const QWidget* host,
                          const QList<const QWidget*>& skip,
                          const QList<const QWidget*>& controls, bool withTexts) {
    QList<QRect> rects;
    auto add = [&](const QWidget* widget, const QRect& part) {
        if (part.isEmpty()) return;
        const QRect shown =
            shownRect(widget, host) & part.translated(widget->mapTo(host, QPoint(0, 0)));
        if (!shown.isEmpty()) rects.append(shown);
    };
    for (const QWidget* widget : root->findChildren<QWidget*>()) {
        if (widget->window() != host->window() || isSkipped(widget, skip)) continue;
        const QVariant marked = widget->property(kKeepClearProperty);
        if (marked.typeId() == QMetaType::QRect) {
            add(widget, marked.toRect() & widget->rect());
        } else if (marked.toBool()) {
            add(widget, widget->rect());
        } else if (const auto* label = qobject_cast<const QLabel*>(widget); label && withTexts) {
            add(widget, labelTextRect(label));
        }
    }
    if (!withTexts) return rects;
    for (const QWidget* control : controls) {
        const QWidget* around = control->parentWidget();
        if (isCard(around, host, controls) && !around->property(kKeepClearProperty).isValid())
            add(around, around->rect());
    }
    return rects;
}

bool meetsAny(const QRect& rect, const QList<QRect>& controls) {
    return std::any_of(controls.begin(), controls.end(),
                       [&rect](const QRect& control) { return control.intersects(rect); });
}

// The place nearest to preferred, inside bounds, where a bar of its size
// meets none of the obstacles: beside or between them, or at the top edge.
// None when there is no such place.
std::optional<QRect> placeClear(const QRect& preferred, const QRect& bounds,
                                const QList<QRect>& obstacles) {
    if (!meetsAny(preferred, obstacles)) return preferred;
    const int w = preferred.width();
    const int h = preferred.height();
    QList<int> xs{preferred.x(), bounds.left(), bounds.right() + 1 - w};
    QList<int> ys{preferred.y(), bounds.top()};
    for (const QRect& control : obstacles) {
        xs << control.left() - kSnackBarClearance - w << control.right() + 1 + kSnackBarClearance;
        ys << control.top() - kSnackBarClearance - h << control.bottom() + 1 + kSnackBarClearance;
    }
    std::optional<QRect> best;
    qint64 bestDistance = -1;
    for (int y : ys) {
        if (y < bounds.top() || y + h > bounds.bottom() + 1) continue;
        for (int x : xs) {
            if (x != preferred.x() && (x < bounds.left() || x + w > bounds.right() + 1)) continue;
            const QRect candidate(x, y, w, h);
            const qint64 dx = x - preferred.x();
            const qint64 dy = y - preferred.y();
            const qint64 distance = dx * dx + dy * dy;
            if (bestDistance >= 0 && distance >= bestDistance) continue;
            if (meetsAny(candidate, obstacles)) continue;
            best = candidate;
            bestDistance = distance;
        }
    }
    return best;
}
}  // namespace

// The widget of one dialog: the barrier over the whole host and the dialog
// centred on it.
class OverlayEntry : public QWidget {
public:
    OverlayEntry(OverlayHost* host, QWidget* content, DialogOptions options)
        : QWidget(host->hostWidget()), m_host(host), m_content(content), m_options(std::move(options)) {
        setFocusPolicy(Qt::ClickFocus);
        setAccessibleName(m_options.barrierLabel);
        m_content->setParent(this);
        if (!m_options.transition) {
            m_effect = new QGraphicsOpacityEffect(m_content);
            m_effect->setOpacity(0.0);
            m_content->setGraphicsEffect(m_effect);
        }
        m_content->show();
        m_timer = Clock::instance().createTimer(this);
        connect(m_timer, &ClockTimer::timeout, this, [this] { tick(); });
        startTransition(true);
    }

    QWidget* content() const { return m_content; }
    const DialogOptions& options() const { return m_options; }
    DialogRoute* route = nullptr;
    QPointer<QWidget> previousFocus;

    void startTransition(bool in) {
        m_in = in;
        m_startProgress = m_progress;
        m_startMs = Clock::instance().nowMillis();
        if (!in) setAttribute(Qt::WA_TransparentForMouseEvents);
        if (!m_options.transition && !m_content->graphicsEffect()) {
            m_effect = new QGraphicsOpacityEffect(m_content);
            m_effect->setOpacity(m_progress);
            m_content->setGraphicsEffect(m_effect);
        }
        m_timer->start(kTickMs);
    }

    bool isTransitioning() const { return m_timer->isActive(); }

    void layoutContent() {
        setGeometry(parentWidget()->rect());
        if (m_options.fillHost) {
            m_resting = rect();
        } else if (m_options.rightEdge) {
            const int w = std::min(m_content->sizeHint().width(), width());
            m_resting = QRect(width() - w, 0, w, height());
        } else {
            const QSize available = size() - QSize(2 * kDialogMargin, 2 * kDialogMargin);
            const QSize hint = m_content->sizeHint();
            int w = std::clamp(hint.width(), std::min(m_content->minimumSizeHint().width(), available.width()),
                               std::max(available.width(), 0));
            int h = m_content->hasHeightForWidth() ? m_content->heightForWidth(w) : hint.height();
            h = std::min(std::max(h, 0), std::max(available.height(), 0));
            m_resting = QRect((width() - w) / 2, (height() - h) / 2, w, h);
        }
        m_content->setGeometry(m_resting);
        if (m_options.transition) m_options.transition(m_content, m_resting, m_progress);
    }

protected:
    bool event(QEvent* event) override {
        // The content's size hint changed (a dialog switching views): centre it again.
        if (event->type() == QEvent::LayoutRequest && route) layoutContent();
        return QWidget::event(event);
    }

    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QColor barrier = m_options.barrierColor;
        barrier.setAlphaF(barrier.alphaF() * float(m_progress));
        p.fillRect(rect(), barrier);
    }

    void mouseDoubleClickEvent(QMouseEvent* event) override { mousePressEvent(event); }

    void mousePressEvent(QMouseEvent* event) override {
        event->accept();
        if (!m_content->geometry().contains(event->position().toPoint()) &&
            m_options.barrierDismissible && route) {
            route->close();
        }
    }

    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) {
            event->accept();
            if (!event->isAutoRepeat() && route && m_host) m_host->handleBack();
            return;
        }
        event->ignore();
    }

private:
    void tick() {
        const qint64 elapsed = Clock::instance().nowMillis() - m_startMs;
        const double step = std::min(1.0, double(elapsed) / OverlayHost::kTransitionMs);
        m_progress = m_in ? m_startProgress + (1.0 - m_startProgress) * step
                          : m_startProgress * (1.0 - step);
        if (m_effect) m_effect->setOpacity(m_progress);
        if (m_options.transition) m_options.transition(m_content, m_resting, m_progress);
        update();
        if (step < 1.0) {
            // The last frame lands exactly at the end of the transition.
            m_timer->start(int(std::min<qint64>(kTickMs, OverlayHost::kTransitionMs - elapsed)));
            return;
        }
        if (m_in) {
            // Fully shown: draw without the effect, which renders through a pixmap.
            m_content->setGraphicsEffect(nullptr);
            m_effect = nullptr;
        } else {
            hide();
            deleteLater();
        }
    }

    QPointer<OverlayHost> m_host;
    QWidget* m_content;
    DialogOptions m_options;
    QGraphicsOpacityEffect* m_effect = nullptr;
    ClockTimer* m_timer = nullptr;
    bool m_in = true;
    QRect m_resting;
    double m_progress = 0.0;
    double m_startProgress = 0.0;
    qint64 m_startMs = 0;
};

DialogRoute::DialogRoute(OverlayHost* host, OverlayEntry* entry)
    : QObject(host), m_host(host), m_entry(entry) {}

QWidget* DialogRoute::content() const { return m_entry ? m_entry->content() : nullptr; }

void DialogRoute::setSuspended(bool suspended) {
    if (m_suspended == suspended || !m_open) return;
    m_suspended = suspended;
    if (m_host) {
        m_host->applySuspension();
        emit m_host->dialogsChanged();
    }
}

void DialogRoute::close(const QVariant& result) {
    if (!m_open) return;
    if (m_host) {
        m_host->closeRoute(this, result);
    } else {
        m_open = false;
        emit closed(result);
    }
}

OverlayHost::OverlayHost(QWidget* host) : QObject(host), m_host(host) {
    host->installEventFilter(this);
}

OverlayHost::~OverlayHost() {
    if (rootNavigatorKey().currentContext() == this) rootNavigatorKey().set(nullptr);
}

void OverlayHost::makeRoot() { rootNavigatorKey().set(this); }

DialogRoute* OverlayHost::showDialog(QWidget* content, DialogOptions options) {
    auto* entry = new OverlayEntry(this, content, std::move(options));
    auto* route = new DialogRoute(this, entry);
    entry->route = route;
    m_entries.removeAll(nullptr);
    m_entries.append(entry);
    entry->previousFocus = QApplication::focusWidget();
    m_routes.append(route);
    entry->layoutContent();
    entry->show();
    entry->raise();
    keepSnackBarOnTop();
    // The dialog holds the focus while it is on top; no control inside is
    // chosen for the user, the arrow keys pick one.
    entry->setFocus(Qt::PopupFocusReason);
    emit dialogsChanged();
    return route;
}

QList<DialogRoute*> OverlayHost::dialogs() const { return m_routes; }

bool OverlayHost::isTransitioning() const {
    for (const auto& entry : m_entries) {
        if (entry && entry->isTransitioning()) return true;
    }
    return false;
}

DialogRoute* OverlayHost::topDialog() const {
    if (m_routes.isEmpty() || m_routes.constLast()->isSuspended()) return nullptr;
    return m_routes.constLast();
}

DialogRoute* OverlayHost::routeOf(const QWidget* content) {
    const auto* entry = content ? dynamic_cast<const OverlayEntry*>(content->parentWidget()) : nullptr;
    return entry && entry->content() == content && entry->route && entry->route->isOpen() ? entry->route
                                                                                           : nullptr;
}

void OverlayHost::applySuspension() {
    qsizetype lastSuspended = -1;
    for (qsizetype i = 0; i < m_routes.size(); ++i) {
        if (m_routes[i]->isSuspended()) lastSuspended = i;
    }
    for (qsizetype i = 0; i < m_routes.size(); ++i) {
        OverlayEntry* entry = m_routes[i]->m_entry;
        if (!entry) continue;
        const bool covered = i <= lastSuspended;
        if (covered && entry->isVisible()) {
            QWidget* focus = QApplication::focusWidget();
            if (focus && (focus == entry || entry->isAncestorOf(focus))) focus->clearFocus();
            entry->hide();
        } else if (!covered && !entry->isVisible()) {
            entry->layoutContent();
            entry->show();
            entry->raise();
        }
    }
    keepSnackBarOnTop();
}

void OverlayHost::keepSnackBarOnTop() {
    if (!m_snackBar) return;
    m_snackBar->raise();
    // What it steps aside from is now the top dialog's, or the screen's.
    placeSnackBar();
}

QWidget* OverlayHost::focusScope() const {
    DialogRoute* top = topDialog();
    return top ? top->m_entry.data() : nullptr;
}

bool OverlayHost::handleBack() {
    DialogRoute* top = topDialog();
    if (!top || !top->m_entry) return false;
    const auto& onBack = top->m_entry->options().onBack;
    if (!onBack || onBack()) top->close();
    return true;
}

void OverlayHost::closeRoute(DialogRoute* route, const QVariant& result) {
    if (!route->m_open) return;
    route->m_open = false;
    const bool wasTop = route == topDialog();
    m_routes.removeAll(route);
    OverlayEntry* entry = route->m_entry;
    QPointer<QWidget> previous = entry ? entry->previousFocus : nullptr;
    if (entry) {
        entry->route = nullptr;
        QWidget* focus = QApplication::focusWidget();
        if (focus && (focus == entry || entry->isAncestorOf(focus))) focus->clearFocus();
        if (auto* screen = qobject_cast<ScreenBase*>(entry->content())) screen->release();
        entry->startTransition(false);
    }
    if (wasTop) {
        if (previous && previous->isVisible()) {
            previous->setFocus(Qt::PopupFocusReason);
        } else if (QWidget* scope = focusScope()) {
            scope->setFocus(Qt::PopupFocusReason);
        }
    }
    // Dialogs below a closed suspended one come back into view.
    if (route->isSuspended()) applySuspension();
    emit route->closed(result);
    emit dialogsChanged();
    route->deleteLater();
}

bool OverlayHost::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_host && event->type() == QEvent::Resize) layoutOverlays();
    return QObject::eventFilter(watched, event);
}

void OverlayHost::layoutOverlays() {
    for (DialogRoute* route : m_routes) {
        if (route->m_entry) route->m_entry->layoutContent();
    }
    placeSnackBar();
}

QList<QRect> OverlayHost::snackBarObstacles(SnackBarClearance clearance) const {
    // Under an open dialog only the dialog is in use: its barrier covers
    // the screen.
    const DialogRoute* top = topDialog();
    const QWidget* root = top && top->m_entry ? top->m_entry.data() : m_host.data();
    QList<const QWidget*> skip{m_snackBar.data()};
    if (root == m_host) {
        for (const auto& entry : m_entries) skip.append(entry.data());
    }
    const QList<const QWidget*> controls = shownControls(root, m_host, skip);
    QList<QRect> rects = controlRects(m_host, controls);
    if (clearance != SnackBarClearance::controls)
        rects += contentRects(root, m_host, skip, controls, clearance == SnackBarClearance::everything);
    return rects;
}

void OverlayHost::keepClearOfSnackBars(QWidget* widget, bool keepClear) {
    if (widget) widget->setProperty(kKeepClearProperty, keepClear ? QVariant(true) : QVariant());
}

void OverlayHost::keepClearOfSnackBars(QWidget* widget, const QRect& area) {
    if (widget) widget->setProperty(kKeepClearProperty, area);
}

void OverlayHost::placeSnackBar() {
    if (!m_snackBar || !m_host) return;
    const int w = std::max(std::min(kSnackBarMaxWidth, m_host->width() - 2 * kDialogMargin), 0);
    m_snackBar->setFixedWidth(w);
    const int h = m_snackBar->heightForWidth(w);
    const int bottom = isFloating(m_snackBarTone) ? kFloatingSnackBarBottom : kSnackBarBottom;
    // At the bottom, centred, unless that covers a control the person may
    // press next (a save button, a pager, a card's print button): then as
    // near to there as it covers none.
    const QRect preferred((m_host->width() - w) / 2, m_host->height() - bottom - h, w, h);
    const QRect bounds = m_host->rect().adjusted(kSnackBarClearance, kSnackBarClearance,
                                                 -kSnackBarClearance, -kSnackBarClearance);
    // Best clear of the texts too; where the screen leaves no such room,
    // clear of the marked widgets and the controls, or of the controls at
    // least.
    std::optional<QRect> place;
    for (SnackBarClearance clearance : {SnackBarClearance::everything, SnackBarClearance::marked,
                                        SnackBarClearance::controls}) {
        m_snackBarClearance = clearance;
        place = placeClear(preferred, bounds, snackBarObstacles(clearance));
        if (place) break;
    }
    m_snackBar->setGeometry(place.value_or(preferred));
}

void OverlayHost::recheckSnackBar() {
    // A screen may change under a shown bar (a page loads, a pane opens):
    // it steps aside again only when something it kept clear of now lies
    // under it.
    if (m_snackBar && m_host &&
        meetsAny(m_snackBar->geometry(), snackBarObstacles(m_snackBarClearance)))
        placeSnackBar();
}

QRect OverlayHost::currentSnackBarGeometry() const {
    return m_snackBar ? m_snackBar->geometry() : QRect();
}

void OverlayHost::showSnackBar(const QString& text, int durationMs, SnackBarTone tone) {
    m_snackBarQueue.enqueue({text, durationMs, tone});
    emit snackBarRequested(text, tone);
    if (!m_snackBar) showNextSnackBar();
}

QString OverlayHost::currentSnackBarText() const { return m_snackBar ? m_snackBar->text() : QString(); }

void OverlayHost::hideCurrentSnackBar() {
    if (!m_snackBar) return;
    // Its timers go with it: none may end the bar that follows.
    for (ClockTimer* timer : m_snackBar->findChildren<ClockTimer*>()) timer->stop();
    showNextSnackBar();
}

void OverlayHost::showNextSnackBar() {
    if (m_snackBar) {
        m_snackBar->deleteLater();
        m_snackBar = nullptr;
    }
    m_snackBarTone = SnackBarTone::neutral;
    if (m_snackBarQueue.isEmpty() || !m_host) return;
    const QueuedSnackBar next = m_snackBarQueue.dequeue();
    const ColorScheme& s = AppTheme::current().scheme();
    QColor ground = QColor::fromRgba(s.inverseSurface);
    QColor ink = QColor::fromRgba(s.inverseOnSurface);
    int radius = 4;
    switch (next.tone) {
        case SnackBarTone::neutral: break;
        case SnackBarTone::success: ground = QColor(0x2E, 0x7D, 0x32); break;
        case SnackBarTone::error: ground = QColor(0xC6, 0x28, 0x28); break;
        case SnackBarTone::warning: ground = QColor(0xF5, 0x7C, 0x00); break;
        case SnackBarTone::info: ground = QColor(0x19, 0x76, 0xD2); break;
        case SnackBarTone::lockWarning: ground = QColor(0xEF, 0x6C, 0x00); break;
    }
    if (next.tone != SnackBarTone::neutral) ink = Qt::white;
    if (isFloating(next.tone)) radius = 12;
    auto* bar = new QLabel(m_host);
    bar->setTextFormat(Qt::PlainText);
    bar->setWordWrap(true);
    bar->setText(next.text);
    bar->setFont(AppTheme::bodyLarge());
    // The padding lives in the style sheet: a label's contents margins are
    // its frame's, which the style sheet sets anew.
    bar->setStyleSheet(
        QStringLiteral(
            "QLabel { background: %1; color: %2; border-radius: %3px; padding: %4px %5px; }")
            .arg(ground.name(), ink.name())
            .arg(radius)
            .arg(kSnackBarPaddingY)
            .arg(kSnackBarPaddingX));
    bar->ensurePolished();
    m_snackBar = bar;
    m_snackBarTone = next.tone;
    layoutOverlays();
    bar->show();
    // Above every dialog and its barrier: a note on what was just done
    // (a save that closed a screen over a dialog) is read in full.
    bar->raise();
    m_snackBarTimer = Clock::instance().singleShot(next.durationMs, bar, [this] { showNextSnackBar(); });
    ClockTimer* recheck = Clock::instance().createTimer(bar);
    recheck->setSingleShot(false);
    connect(recheck, &ClockTimer::timeout, this, [this] { recheckSnackBar(); });
    recheck->start(kSnackBarRecheckMs);
}

void RootNavigatorKey::set(OverlayHost* host) {
    if (m_host == host) return;
    m_host = host;
    emit contextChanged(host);
}

RootNavigatorKey& rootNavigatorKey() {
    static RootNavigatorKey key;
    return key;
}
