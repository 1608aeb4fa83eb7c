/*
 * Builds a scrolling panel with a title row and a body column, and steers its focus and position
 * around the on-screen keyboard. A move or resize from outside is recorded as the resting place,
 * and each placement is worked out afresh from it, with the dialog's own moves flagged so they are
 * not recorded. Focus changes are mostly queued behind the current event, and subclasses name the
 * control to focus at that moment.
 */
#include "console/ui/operator_dialog.h"

#include <algorithm>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/keyboard_navigation.h"
#include "app/overlay_host.h"
#include "console/ui/console_style.h"
#include "console/ui/console_widgets.h"
#include "platform/on_screen_keyboard.h"

using namespace ConsoleStyle;

namespace {
constexpr int kMargin = 28;
}

OperatorDialog::OperatorDialog(QWidget* parent) : ScreenBase(parent) {
    // The dialog's own focus scope: focus can rest on it, Tab never lands here.
    setFocusPolicy(Qt::ClickFocus);
    applyDarkPalette(this, kPanel);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new ConsoleScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(m_scroll);

    m_content = new QWidget;
    m_content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(kMargin, 24, kMargin, kMargin);
    column->setSpacing(18);
    auto* header = new QHBoxLayout;
    m_title = new QLabel(m_content);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(ConsoleStyle::font(24, QFont::Bold));
    setTextColor(m_title, kText);
    header->addWidget(m_title, 1);
    m_closeButton = new ConsoleIconButton(Icon::close, m_content);
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    connect(m_closeButton, &QAbstractButton::clicked, this, [this] { closeDialog(); });
    header->addWidget(m_closeButton, 0, Qt::AlignTop);
    column->addLayout(header);
    m_body = new QVBoxLayout;
    m_body->setSpacing(16);
    column->addLayout(m_body);
    m_scroll->setWidget(m_content);
    m_content->setAutoFillBackground(false);  // setWidget turns it on

    own(connect(&OnScreenKeyboard::instance(), &OnScreenKeyboard::bottomInsetChanged, this,
                &OperatorDialog::onKeyboardInsetChanged));
    own(connect(qApp, &QApplication::focusChanged, this, &OperatorDialog::keepEditingInView));
    // Starts from the present inset, so that a dialog built while the keyboard is open still
    // notices it closing.
    m_lastBottomInset = OnScreenKeyboard::instance().bottomInset();
}

QSize OperatorDialog::sizeHint() const {
    return {kPanelWidth, m_content->sizeHint().height() + 2};
}

QSize OperatorDialog::minimumSizeHint() const { return {kPanelWidth, 200}; }

void OperatorDialog::setTitle(const QString& title) { m_title->setText(title); }

bool OperatorDialog::holdsFocus() const {
    const QWidget* focus = QApplication::focusWidget();
    return focus && (focus == this || isAncestorOf(focus));
}

// The check waits until the current event is done, when a move from one field to another has
// settled; only focus that ended outside the dialog, or nowhere, is brought back.
void OperatorDialog::watchTextField(ConsoleFieldCell* cell) {
    connect(cell->lineEdit(), &CellLineEdit::focusChanged, this, [this] {
        afterThisTask([this] {
            if (!holdsFocus()) KeyboardNavigation::focusControl(strayFocusTarget(), Qt::OtherFocusReason);
            requestRebuild();
        });
    });
}

void OperatorDialog::closeDialog(const QVariant& result) {
    if (DialogRoute* route = OverlayHost::routeOf(this)) route->close(result);
}

void OperatorDialog::afterThisTask(std::function<void()> fn) {
    const ScreenGuard shown = guard();
    // With the dialog as context, Qt drops the call if the dialog is destroyed first; the guard
    // taken above is tested again just before fn runs.
    QMetaObject::invokeMethod(
        this,
        [shown, fn = std::move(fn)] {
            if (shown) fn();
        },
        Qt::QueuedConnection);
}

void OperatorDialog::focusLater(QWidget* target) {
    // The target may be deleted before the queued call runs, for instance by a rebuild.
    QPointer<QWidget> wanted(target);
    afterThisTask([wanted] {
        if (wanted) KeyboardNavigation::focusControl(wanted, Qt::OtherFocusReason);
    });
}

// A step from 300 to 0 restores the focus; 300 to 200 or 0 to 300 only places the dialog again.
// The old inset must be compared before it is overwritten.
void OperatorDialog::onKeyboardInsetChanged(double inset) {
    // Only the step from open to closed counts.
    if (m_lastBottomInset > 0 && inset == 0) restoreFieldFocus();
    m_lastBottomInset = inset;
    placeAboveKeyboard();
}

// Starts from the resting place, not the current geometry, so repeated calls don't add up and a
// closed keyboard puts the dialog back. Does nothing until a resting place is known.
void OperatorDialog::placeAboveKeyboard() {
    QWidget* area = parentWidget();
    if (!area || m_resting.isEmpty()) return;
    QRect target = m_resting;
    const int covered = isVisible() ? OnScreenKeyboard::coveredHeight(area) : 0;
    const int roomBottom = area->height() - covered - kKeyboardGap;
    if (covered > 0 && target.bottom() >= roomBottom) {
        // With an area 800 high and 300 covered, roomBottom is 484. A dialog 600 high at top 100
        // needs a lift of 216 but gets 84, which leaves it at top 16; its bottom is then cut to
        // 483, a height of 468. The height is not cut below 200, even if the panel then reaches
        // under the keyboard.
        const int lift = std::min(target.bottom() + 1 - roomBottom, std::max(target.top() - kKeyboardGap, 0));
        target.translate(0, -lift);
        if (target.bottom() >= roomBottom) target.setBottom(std::max(roomBottom, target.top() + 200) - 1);
    }
    if (geometry() != target) {
        // setGeometry sends move and resize events to event() while it runs; without the flag the
        // lifted place would be recorded as the resting one.
        m_placing = true;
        setGeometry(target);
        m_placing = false;
    }
    m_scroll->followKeyboard();
    // Comes after the new geometry, since what has to be scrolled depends on the height left.
    keepEditingInView();
}

void OperatorDialog::keepEditingInView() {
    if (!isVisible() || OnScreenKeyboard::instance().bottomInset() <= 0) return;
    QWidget* focus = QApplication::focusWidget();
    // Scrolls only for a focused control that takes text input; focus on a plain button leaves the
    // scroll position alone.
    if (!focus || !m_content->isAncestorOf(focus) || !focus->testAttribute(Qt::WA_InputMethodEnabled)) return;
    // The button first, then the field: where both do not fit, the field
    // wins. The field with room for its label above it.
    QWidget* submit = submitControl();
    if (submit && submit->isVisible()) m_scroll->ensureWidgetVisible(submit, 0, kKeyboardGap);
    m_scroll->ensureWidgetVisible(focus, 0, 28);
}

void OperatorDialog::restoreFieldFocus() {
    if (!isMounted()) return;
    // Parked on the dialog itself: the focus stays inside, on nothing in particular.
    setFocus(Qt::OtherFocusReason);
    // The target is asked for when the delay ends, so it fits the form as it is then.
    startTimer(kFocusRestoreDelayMs, false, [this] {
        KeyboardNavigation::focusControl(restoreFocusTarget(), Qt::OtherFocusReason);
        requestRebuild();
    });
}

void OperatorDialog::showEvent(QShowEvent* event) {
    ScreenBase::showEvent(event);
    // Showing the dialog again after it was hidden leaves the focus where it is.
    if (m_firstShown) return;
    m_firstShown = true;
    afterThisTask([this] { KeyboardNavigation::focusControl(initialFocusTarget(), Qt::OtherFocusReason); });
}

bool OperatorDialog::event(QEvent* event) {
    const bool result = ScreenBase::event(event);
    if (event->type() == QEvent::ParentChange && isMounted()) retranslate();
    if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && !m_placing) {
        // The overlay placed the dialog (it opened, or its size changed).
        m_resting = geometry();
        // Placement is queued rather than nested inside the geometry event, and a move and resize
        // that arrive together share one call. With the keyboard closed the resting place already
        // stands.
        if (OnScreenKeyboard::instance().bottomInset() > 0 && !m_placeQueued) {
            m_placeQueued = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    // Cleared before placing, so a later change from outside can queue another
                    // call.
                    m_placeQueued = false;
                    placeAboveKeyboard();
                },
                Qt::QueuedConnection);
        }
    }
    return result;
}

// The panel shows through the scroll area because its viewport and content don't fill their own
// backgrounds.
void OperatorDialog::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintPanel(p, QRectF(rect()), 24, kPanel, withAlpha(Qt::white, 0.10));
}
