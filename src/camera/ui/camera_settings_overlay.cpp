/*
 * Draws and drives the settings bar at the left edge: a toggle, a column of buttons that unrolls
 * below it, and a popup with the countdown slider. Taps change nothing here directly; they call
 * the host, and refresh() then reads the host's state back and brings buttons, focus, animation
 * and popup in line. m_open is the state last applied and m_barLevel, from 0 to 1, how far the bar
 * is unrolled. placeChildren() turns that level into geometry and updateMask() decides which area
 * takes taps.
 */
#include "camera/ui/camera_settings_overlay.h"

#include <cmath>

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "app/app_localizations.h"
#include "app/ui/kiosk_style.h"
#include "app/ui/touch_scroll.h"
#include "camera/camera_adapter.h"
#include "camera/dslr_camera_adapter.h"
#include "camera/ui/camera_backdrop.h"
#include "camera/ui/camera_settings_views.h"

using namespace KioskStyle;

namespace {

constexpr int kLeft = 16;
constexpr int kTop = 40;
constexpr int kToggle = 48;
constexpr int kGap = 16;
constexpr int kBarPadding = 8;
constexpr int kButtonHeight = 44;  // 40 and 2 above and below

QEasingCurve focusCurve() { return QEasingCurve(QEasingCurve::InOutQuad); }

}  // namespace

// ---- SideBarButton --------------------------------------------------------------------------

SideBarButton::SideBarButton(const QString& name, char16_t glyph, ConfigMenu menu,
                             std::function<void()> onTap, bool enabled, QWidget* parent)
    : PanelControl(parent), m_glyph(glyph), m_menu(menu), m_enabled(enabled),
      m_focus(this, 200, focusCurve()), m_fill(this, 200, focusCurve()) {
    setObjectName(name);
    setFixedSize(sizeHint());
    setOnTap(std::move(onTap));
}

// Without a fixed colour iconColor() picks one from the active and focus state. An unchanged look
// returns early, as refresh() sets the mirror buttons' look on each pass.
void SideBarButton::setLook(std::optional<QColor> fixedColor, bool outlined) {
    if (m_fixedColor == fixedColor && m_outlined == outlined) return;
    m_fixedColor = std::move(fixedColor);
    m_outlined = outlined;
    update();
}

// The early return matters because refresh() calls this for each button every time; only a real
// change starts the fade.
void SideBarButton::setActive(bool active) {
    if (m_active == active) return;
    m_active = active;
    m_fill.animateTo(active ? 1.0 : 0.0);
}

void SideBarButton::focusLookChanged() { m_focus.animateTo(showsFrame() ? 1.0 : 0.0); }

// A fixed colour wins even under focus. Otherwise an active button is blue, but turns white while
// the focus frame shows, as the circle behind it is blue then.
QColor SideBarButton::iconColor() const {
    if (m_fixedColor) return *m_fixedColor;
    if (m_active && !showsFrame()) return kBlue;
    return Qt::white;
}

void SideBarButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double focus = m_focus.value();
    const QRectF circle(width() / 2.0 - 20, 2, 40, 40);
    // The white fill of an active button fades out as the blue focus fill comes in. With the
    // active fill at 1 and focus at 0.5, white has alpha 0.12 and is mixed half and half with blue
    // of alpha 0.25.
    QColor fill = white(0.24 * m_fill.value() * (1 - focus));
    if (focus > 0) {
        QColor blue = kBlue;
        blue.setAlphaF(float(0.5 * focus));
        fill = mixColors(fill, blue, focus);
    }
    p.setBrush(fill);
    // The ring does not fade: it appears once focus passes one half.
    p.setPen(focus > 0.5 ? QPen(Qt::white, 2) : QPen(Qt::NoPen));
    // Inset by 1 because the 2-pixel pen is centred on the outline and would otherwise reach
    // beyond the 40-pixel circle.
    p.drawEllipse(circle.adjusted(1, 1, -1, -1));
    const double size = 24 + 4 * focus;
    drawGlyph(p, circle, m_glyph, size, iconColor(), m_outlined);
}

// ---- PanelToggle ----------------------------------------------------------------------------

PanelToggle::PanelToggle(QWidget* parent) : PanelControl(parent), m_focus(this, 200, focusCurve()) {
    setObjectName(QStringLiteral("settings_toggle"));
    setFixedSize(sizeHint());
}

void PanelToggle::setOpen(bool open) {
    if (m_open == open) return;
    m_open = open;
    update();
}

void PanelToggle::focusLookChanged() { m_focus.animateTo(showsFrame() ? 1.0 : 0.0); }

void PanelToggle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double focus = m_focus.value();
    const QRectF circle = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setBrush(mixColors(black(0.45), kBlue, focus));
    // Unlike the bar's buttons, the toggle keeps a thin outline when it has no focus.
    p.setPen(focus > 0.5 ? QPen(Qt::white, 2) : QPen(white(0.24), 1));
    p.drawEllipse(circle);
    drawGlyph(p, circle, m_open ? Glyph::close : Glyph::tune, 24, Qt::white);
}

// ---- CameraSettingsOverlay ------------------------------------------------------------------

QEasingCurve CameraSettingsOverlay::barCurve() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // Ease-in and ease-out with mirrored control points, so half the time gives half the height.
    // Qt expects the spline to end at (1, 1).
    curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

// Keeps a reference to the host, which must outlive the overlay. The closing refresh() may already
// query it, so the host has to be able to answer from within its own constructor.
CameraSettingsOverlay::CameraSettingsOverlay(CameraSettingsHost& host, CameraBackdrop* backdrop,
                                             QWidget* parent)
    : ScreenBase(parent), m_host(host), m_backdrop(backdrop) {
    setObjectName(QStringLiteral("CameraSettingsOverlay"));
    m_barrier = new TapCatcher([this] { closePanel(); }, QStringLiteral("settings_barrier"), this);
    m_barrier->hide();

    m_toggle = new PanelToggle(this);
    m_toggle->setOnTap([this] {
        // The toggle does not flip itself; it asks the host, and its icon follows in refresh().
        const bool open = !m_host.settingsPanelOpen();
        m_host.setSettingsPanel(open, open ? m_host.openMenu() : ConfigMenu::none);
    });

    m_bar = new QWidget(this);
    m_bar->setObjectName(QStringLiteral("settings_bar"));
    m_scroll = new QScrollArea(m_bar);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The column keeps the fixed size set in buildButtons(), so a column taller than the bar can
    // be scrolled instead of being squeezed.
    m_scroll->setWidgetResizable(false);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    m_scroll->viewport()->setAutoFillBackground(false);
    TouchScroll::enable(m_scroll);
    m_column = new QWidget;
    m_column->setAttribute(Qt::WA_TranslucentBackground);
    m_scroll->setWidget(m_column);
    // Disabled while the bar is closed, so its buttons cannot take focus; refresh() enables the
    // column on opening.
    m_column->setEnabled(false);

    m_animation = new QVariantAnimation;
    m_animation->setDuration(kBarMs);
    m_animation->setEasingCurve(barCurve());
    connect(m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setBarLevel(value.toDouble()); });
    // Reached only when the animation runs to its end, not through the stop() in animateBar(). The
    // bar is hidden here and not at the start of closing, so it stays visible while it rolls up.
    connect(m_animation, &QVariantAnimation::finished, this, [this] {
        setBarLevel(m_open ? 1.0 : 0.0);
        if (!m_open) m_bar->hide();
    });
    ownAnimation(m_animation);
    m_bar->hide();

    auto* slider = buildSettingSlider(Glyph::timer, QString(), [this](double value) {
        // Whole seconds, the fraction dropped (4.7 gives 4).
        m_host.onCountdownChanged(int(std::trunc(value)));
    }, 10, 1, 1, 3, this);
    m_timerSlider = slider;
    m_popup = buildGlassPanel(slider, m_backdrop, this);
    m_popup->setObjectName(QStringLiteral("settings_popup"));
    m_popup->hide();
    refresh();
}

// Null while the column has no timer button, so callers check the result.
SideBarButton* CameraSettingsOverlay::timerButton() const {
    for (SideBarButton* button : m_buttons) {
        if (button->menu() == ConfigMenu::timer) return button;
    }
    return nullptr;
}

// Rebuilds the column only when the kind of camera changes; otherwise the buttons, their focus and
// their running fades survive a refresh.
void CameraSettingsOverlay::buildButtons(ButtonSet set) {
    if (set == m_set) return;
    m_set = set;
    // deleteLater() keeps an old button alive until control is back in the event loop, so a tap
    // handler of it that is still running stays valid.
    for (SideBarButton* button : m_buttons) button->deleteLater();
    m_buttons.clear();
    // A widget holds only one layout, so the old one must go before the new one is installed. On
    // the first pass this deletes null, which does nothing.
    delete m_column->layout();
    auto* layout = new QVBoxLayout(m_column);
    layout->setContentsMargins(0, kBarPadding, 0, kBarPadding);
    layout->setSpacing(0);
    auto add = [&](const char* name, char16_t glyph, std::function<void()> onTap, bool enabled,
                   ConfigMenu menu = ConfigMenu::none) {
        auto* button = new SideBarButton(QString::fromLatin1(name), glyph, menu, std::move(onTap),
                                         enabled, m_column);
        layout->addWidget(button);
        m_buttons.append(button);
        return button;
    };
    const auto none = [] {};
    if (set == ButtonSet::webcam) {
        add("settings_zoom", Glyph::zoomIn, none, false)->setLook(white(0.24), false);
    }
    add("settings_preview_mirror", Glyph::flip, [this] { m_host.togglePreviewMirror(); }, true);
    add("settings_capture_mirror", Glyph::cameraFront, [this] { m_host.toggleCaptureMirror(); },
        true);
    add("settings_rotate", Glyph::screenRotation, [this] { m_host.rotatePreview(); }, true);
    if (set == ButtonSet::webcam) {
        add("settings_badge", Glyph::usb, none, false)->setLook(kGreenAccent, false);
    } else {
        add("settings_badge", Glyph::aperture, none, false)->setLook(kPurpleAccent, false);
    }
    // Without an action the button opens and closes its popup.
    add("settings_timer", Glyph::timer, {}, true, ConfigMenu::timer)->setOnTap([this] {
        const ConfigMenu next =
            m_host.openMenu() == ConfigMenu::timer ? ConfigMenu::none : ConfigMenu::timer;
        m_host.setSettingsPanel(true, next);
    });
    // The buttons whose action is none do nothing: inert.
    m_column->adjustSize();
    // Six buttons for a webcam give 16 + 6 * 44 = 280 pixels, five for a DSLR give 236.
    m_column->setFixedSize(48, kBarPadding * 2 + kButtonHeight * int(m_buttons.size()));
    placeChildren();
}

// With no inset and a height of 1080 the bar may take 920 pixels. It starts at 40 + 48 + 16 = 104
// and so ends at 1024 at the latest. Very low windows give 0, never a negative height.
int CameraSettingsOverlay::maxBarHeight() const { return std::max(0, height() - topInset() - 160); }

int CameraSettingsOverlay::barTargetHeight() const {
    return std::min(m_column->height(), maxBarHeight());
}

int CameraSettingsOverlay::barHeight() const { return m_bar->isVisible() ? m_bar->height() : 0; }

// Besides moving the children it repaints the overlay, because the bar's box is painted by the
// overlay and not by the bar.
void CameraSettingsOverlay::setBarLevel(double level) {
    m_barLevel = level;
    placeChildren();
    update();
}

void CameraSettingsOverlay::animateBar(bool open) {
    m_animation->stop();
    // Starting from the present level lets a reversal continue where the bar stands: closed at
    // 0.6, it runs from 0.6 to 0 without a jump.
    m_animation->setStartValue(m_barLevel);
    m_animation->setEndValue(open ? 1.0 : 0.0);
    if (open) m_bar->show();
    m_animation->start();
}

void CameraSettingsOverlay::closePanel() { m_host.setSettingsPanel(false, ConfigMenu::none); }

// Can be called at any time and any number of times: the opening and closing steps run only when
// the host's state differs from m_open.
void CameraSettingsOverlay::refresh() {
    if (!isMounted()) return;
    CameraAdapter* adapter = m_host.activeAdapter();
    // No adapter, or one that is not a DSLR, gets the webcam buttons.
    buildButtons(dynamic_cast<DslrCameraAdapter*>(adapter) ? ButtonSet::dslr : ButtonSet::webcam);

    const bool open = m_host.settingsPanelOpen();
    if (open != m_open) {
        m_open = open;
        if (!open) {
            // The keypad's focus leaves with the bar.
            QWidget* focus = QApplication::focusWidget();
            // Must come before the column is disabled below, since Qt takes the focus from a
            // disabled widget and would choose the next one itself.
            if (focus && (m_bar->isAncestorOf(focus) || m_popup->isAncestorOf(focus)))
                m_toggle->setFocus(Qt::OtherFocusReason);
        }
        m_column->setEnabled(open);
        m_barrier->setVisible(open);
        animateBar(open);
    }
    m_toggle->setOpen(open);

    const ConfigMenu menu = m_host.openMenu();
    for (SideBarButton* button : m_buttons) {
        // The test against none is needed because buttons without a menu carry none themselves and
        // would otherwise all light up while no menu is open.
        button->setActive(open && menu != ConfigMenu::none && button->menu() == menu);
        // The mirror buttons are found by object name, so renaming them in buildButtons() breaks
        // their look without any error.
        if (button->objectName() == QLatin1String("settings_preview_mirror")) {
            const bool on = m_host.previewMirrored();
            button->setLook(on ? std::optional<QColor>(kBlue) : std::nullopt, !on);
        } else if (button->objectName() == QLatin1String("settings_capture_mirror")) {
            const bool on = m_host.captureMirrored();
            button->setLook(on ? std::optional<QColor>(kOrangeAccent) : std::nullopt, !on);
        }
    }
    syncPopup();
    updateMask();
}

// The slider is set even while the popup is hidden, so it shows the right value when it appears.
void CameraSettingsOverlay::syncPopup() {
    const bool show = m_open && m_host.openMenu() == ConfigMenu::timer;
    const int seconds = m_host.countdownDuration();
    m_timerSlider->setValueAndLabel(QString::number(seconds) + QStringLiteral("s"), seconds);
    if (show != m_popup->isVisible()) {
        QWidget* focus = QApplication::focusWidget();
        // Applies when only the menu closes: focus goes back to the timer button before the popup
        // hides. When the whole panel closes, refresh() has already moved it to the toggle.
        if (!show && focus && m_popup->isAncestorOf(focus)) {
            if (SideBarButton* timer = timerButton()) timer->setFocus(Qt::OtherFocusReason);
        }
        m_popup->setVisible(show);
    }
    placeChildren();
}

void CameraSettingsOverlay::placeChildren() {
    m_barrier->setGeometry(rect());
    const int top = kTop + topInset();
    m_toggle->move(kLeft, top);
    const int barTop = top + kToggle + kGap;
    // A level of 0.5 with a target of 280 gives a bar 140 pixels high.
    const int height = int(std::lround(barTargetHeight() * m_barLevel));
    m_bar->setGeometry(kLeft, barTop, 48, height);
    // The scroll area keeps its full target height while the bar around it grows, so the buttons
    // are uncovered from the top instead of shifting or shrinking.
    m_scroll->setGeometry(0, 0, 48, barTargetHeight());
    // The popup is sized anew on each pass and placed at x = 16 + 48 + 16 = 80, level with the
    // toggle.
    m_popup->adjustSize();
    m_popup->move(kLeft + kToggle + kGap, top);
    m_barrier->lower();
    updateMask();
}

// While open the mask is removed, so the barrier can catch taps anywhere beside the bar.
void CameraSettingsOverlay::updateMask() {
    if (m_open) {
        clearMask();
        return;
    }
    // Closed: only the toggle (with room for its glow) and a closing bar
    // take taps; the rest reaches the layers below.
    QRegion region(m_toggle->geometry().adjusted(-12, -12, 12, 12));
    // A mask also clips drawing, so without this the bar would vanish at once instead of rolling
    // up.
    if (m_bar->isVisible()) region += m_bar->geometry();
    setMask(region);
}

void CameraSettingsOverlay::resizeEvent(QResizeEvent* event) {
    ScreenBase::resizeEvent(event);
    placeChildren();
}

void CameraSettingsOverlay::paintEvent(QPaintEvent*) {
    if (!m_bar->isVisible() || m_barLevel <= 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1-pixel outline on whole pixels, which keeps it sharp and
    // inside the bar's area.
    const QRectF box = QRectF(m_bar->geometry()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Fill and outline fade with the level: at 0.5 their alphas are 0.225 and 0.12.
    p.setBrush(black(0.45 * m_barLevel));
    p.setPen(QPen(white(0.24 * m_barLevel), 1));
    p.drawRoundedRect(box, 24, 24);
}
