/*
 * Shows the camera settings at the left edge of the capture screen: a toggle, a bar of buttons
 * that unrolls below it, and one pop-up beside them. The screen object holds the state; taps call
 * into it, and refresh() reads it back and brings buttons, bar, highlights and pop-up in line.
 * Buttons and pop-ups are rebuilt just when a key describing their content changes, which
 * preserves focus and running touches otherwise. While closed, a mask limits the panel to its
 * toggle and the closing bar, so the rest of the screen stays usable.
 */
#include "multigrid/ui/capture_settings_panel.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "app/app_localizations.h"
#include "app/keyboard_navigation.h"
#include "app/ui/kiosk_style.h"
#include "app/ui/touch_scroll.h"
#include "camera/camera_adapter.h"
#include "camera/camera_manager.h"
#include "camera/channel_camera_adapters.h"
#include "camera/dslr_camera_adapter.h"
#include "camera/ui/camera_backdrop.h"
#include "camera/ui/camera_settings_overlay.h"
#include "camera/ui/camera_settings_views.h"
#include "camera/windows_camera_adapter.h"
#include "multigrid/ui/multi_grid_camera_screen.h"

using namespace KioskStyle;

namespace {

// Toggle and bar share the left edge, and the bar starts at 40 + 48 + 16 = 104 from the top.
// kButtonHeight sets the column's fixed height, so it has to match the real height of a button.
constexpr int kLeft = 16;
constexpr int kTop = 40;
constexpr int kToggle = 48;
constexpr int kGap = 16;
constexpr int kBarPadding = 8;
constexpr int kButtonHeight = 44;
constexpr char16_t kBrightnessGlyph = 0xE3AB;  // brightness_6
constexpr char16_t kResolutionGlyph = 0xE3F5;  // image_aspect_ratio

// The adapter's class decides which settings are offered. A null adapter matches none of these
// tests: the cast of a null pointer yields null, and isInternal() checks for it itself.
bool isDslr(const CameraAdapter* a) { return dynamic_cast<const DslrCameraAdapter*>(a) != nullptr; }
bool isWebcam(const CameraAdapter* a) {
    return dynamic_cast<const WindowsCameraAdapter*>(a) != nullptr;
}
bool isUvc(const CameraAdapter* a) { return dynamic_cast<const UvcCameraAdapter*>(a) != nullptr; }
// Internal means whatever is none of the three other kinds, so a new adapter class falls in here
// unless it gets a test of its own.
bool isInternal(const CameraAdapter* a) { return a && !isDslr(a) && !isWebcam(a) && !isUvc(a); }

// The option list and the current size both use this form, for example "1920x1080", so that the
// two can be matched as text.
QString sizeText(QSize size) {
    return QString::number(size.width()) + QLatin1Char('x') + QString::number(size.height());
}

}  // namespace

// The choices the adapter reports for a key, empty for an unknown one. For image format keys,
// matched without regard to case, those rejected by isNotRawImageFormat() are removed; this edits
// a copy, not the adapter's list.
QStringList CaptureSettingsPanel::dslrOptions(const CameraAdapter& adapter, const QString& key) {
    QStringList options = adapter.configChoices().value(key);
    if (key.toLower().contains(QStringLiteral("imageformat"))) {
        options.erase(
            std::remove_if(options.begin(), options.end(),
                           [](const QString& choice) { return !isNotRawImageFormat(choice); }),
            options.end());
    }
    return options;
}

// A webcam always offers the one fixed size and a DSLR none. Other adapters give their own list,
// and one that is not there counts as empty, which hides the button for internal cameras.
QStringList CaptureSettingsPanel::resolutionOptions(const CameraAdapter& adapter) {
    QStringList options;
    if (isWebcam(&adapter)) return {sizeText(QSize(1920, 1080))};
    if (isDslr(&adapter)) return options;
    for (const QSize& size : adapter.resolutionList().value_or(QList<QSize>()))
        options << sizeText(size);
    return options;
}

CaptureSettingsPanel::CaptureSettingsPanel(MultiGridCameraScreen& screen, CameraBackdrop* backdrop,
                                           QWidget* parent)
    : ScreenBase(parent), m_screen(screen), m_backdrop(backdrop) {
    setObjectName(QStringLiteral("CaptureSettingsPanel"));
    // Lies behind the other controls while the panel is open, so a tap beside them closes the
    // settings.
    m_barrier = new TapCatcher([this] { m_screen.closeSettings(); }, QStringLiteral("multigrid_settings_barrier"), this);
    m_barrier->hide();

    m_toggle = new PanelToggle(this);
    m_toggle->setObjectName(QStringLiteral("multigrid_settings_toggle"));
    m_toggle->setOnTap([this] { m_screen.toggleSettings(); });

    m_bar = new QWidget(this);
    m_bar->setObjectName(QStringLiteral("multigrid_settings_bar"));
    m_scroll = new QScrollArea(m_bar);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The column keeps the fixed size that buildButtons() gives it and scrolls when it is taller
    // than the visible bar.
    m_scroll->setWidgetResizable(false);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    m_scroll->viewport()->setAutoFillBackground(false);
    TouchScroll::enable(m_scroll);
    m_column = new QWidget;
    m_column->setAttribute(Qt::WA_TranslucentBackground);
    m_scroll->setWidget(m_column);
    // The panel starts closed, and a disabled column keeps its buttons from taking taps or focus
    // until refresh() opens it.
    m_column->setEnabled(false);
    m_bar->hide();

    m_animation = new QVariantAnimation;
    m_animation->setDuration(kBarMs);
    m_animation->setEasingCurve(CameraSettingsOverlay::barCurve());
    // Each step changes the bar's height through placeChildren() and repaints the panel, because
    // the bar's background is painted by the panel itself.
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_barLevel = value.toDouble();
        placeChildren();
        update();
    });
    // Hiding waits for the end so that the closing bar stays visible while it shrinks. The level
    // is set from m_open, so it ends at exactly 0 or 1.
    connect(m_animation, &QVariantAnimation::finished, this, [this] {
        m_barLevel = m_open ? 1.0 : 0.0;
        if (!m_open) m_bar->hide();
        placeChildren();
        update();
    });
    ownAnimation(m_animation);
    refresh();
}

// Finds a button by its object name; null when the current camera has no such button, such as
// settings_exposure with a DSLR.
SideBarButton* CaptureSettingsPanel::button(const QString& name) const {
    for (SideBarButton* b : m_buttons) {
        if (b->objectName() == name) return b;
    }
    return nullptr;
}

// Rebuilds the column when the adapter or anything that decides its buttons has changed, and
// returns early otherwise.
void CaptureSettingsPanel::buildButtons(CameraAdapter* adapter) {
    const QStringList keys = adapter ? adapter->configKeys() : QStringList();
    // The key joins the adapter's address, its config keys, whether it can zoom and how many
    // resolutions it offers; without an adapter it is "0|". A resolution list that fills later
    // changes the count and so brings in its button.
    QString setKey =
        QString::number(quintptr(adapter), 16) + QLatin1Char('|') + keys.join(QLatin1Char('|'));
    if (adapter) {
        setKey += QStringLiteral("|z%1|r%2")
                      .arg(adapter->zoomRange().isEmpty())
                      .arg(resolutionOptions(*adapter).size());
    }
    if (setKey == m_buttonSetKey) return;
    m_buttonSetKey = setKey;
    // Deferred deletion keeps a button alive until control is back in the event loop, so a rebuild
    // started from its own tap does not destroy it under its running handler. The list is cleared
    // at once, so nothing here touches the old buttons again.
    for (SideBarButton* b : m_buttons) b->deleteLater();
    m_buttons.clear();
    // A widget accepts no second layout, so the old one has to go before the new one is created.
    delete m_column->layout();
    auto* layout = new QVBoxLayout(m_column);
    layout->setContentsMargins(0, kBarPadding, 0, kBarPadding);
    layout->setSpacing(0);
    auto add = [&](const QString& name, char16_t glyph, std::function<void()> onTap, bool enabled) {
        auto* b =
            new SideBarButton(name, glyph, ConfigMenu::none, std::move(onTap), enabled, m_column);
        // A button that does nothing takes no focus either.
        if (!enabled) b->setFocusPolicy(Qt::NoFocus);
        layout->addWidget(b);
        m_buttons.append(b);
        return b;
    };
    if (!adapter) {
        // With no camera the column shrinks to its padding, 16 high.
        m_column->setFixedSize(48, kBarPadding * 2);
        placeChildren();
        return;
    }
    // A DSLR gets one button per config key. The object name carries the key, which refresh() uses
    // to find the button to highlight.
    if (isDslr(adapter)) {
        for (const QString& key : keys) {
            add(
                QStringLiteral("dslr_") + key, dslrSettingIcon(key),
                [this, key] { m_screen.openDslr(key); }, true);
        }
        add(
            QStringLiteral("settings_badge"), Glyph::aperture, [] {}, false)
            ->setLook(kPurpleAccent, false);
    }
    // The zoom button is present for every camera; without a zoom range it is dimmed, disabled and
    // does nothing.
    const bool zoomable = !adapter->zoomRange().isEmpty();
    SideBarButton* zoom = add(
        QStringLiteral("settings_zoom"), Glyph::zoomIn,
        zoomable ? std::function<void()>([this] { m_screen.toggleMenu(MultiGridConfigMenu::zoom); })
                 : std::function<void()>([] {}),
        zoomable);
    if (!zoomable) zoom->setLook(white(0.24), false);
    if (isInternal(adapter)) {
        add(
            QStringLiteral("settings_exposure"), kBrightnessGlyph,
            [this] { m_screen.toggleMenu(MultiGridConfigMenu::exposure); }, true);
    }
    // An internal camera needs a non-empty list for this button, a UVC one gets it in any case.
    // Webcam and DSLR have none.
    if ((isInternal(adapter) && !resolutionOptions(*adapter).isEmpty()) || isUvc(adapter)) {
        add(
            QStringLiteral("settings_resolution"), kResolutionGlyph,
            [this] { m_screen.toggleMenu(MultiGridConfigMenu::resolution); }, true);
    }
    add(
        QStringLiteral("settings_preview_mirror"), Glyph::flip,
        [this] { m_screen.togglePreviewMirror(); }, true);
    add(
        QStringLiteral("settings_capture_mirror"), Glyph::cameraFront,
        [this] { m_screen.toggleCaptureMirror(); }, true);
    add(
        QStringLiteral("settings_rotate"), Glyph::screenRotation,
        [this] { m_screen.rotatePreview(); }, true);
    add(
        QStringLiteral("settings_timer"), Glyph::timer,
        [this] { m_screen.toggleMenu(MultiGridConfigMenu::timer); }, true);
    // The height follows from the count: a webcam has five buttons, so 16 + 5 * 44 = 236.
    m_column->setFixedSize(48, kBarPadding * 2 + kButtonHeight * int(m_buttons.size()));
    placeChildren();
}

// Of the 160 held back, 104 lie above the bar and 56 stay free below it. A panel lower than 160
// gives 0 rather than a negative height.
int CaptureSettingsPanel::maxBarHeight() const { return std::max(0, height() - 160); }

// Starts from the present level, so a tap during the animation reverses it without a jump. The bar
// is shown before an opening run; after a closing one the finished handler hides it.
void CaptureSettingsPanel::animateBar(bool open) {
    m_animation->stop();
    m_animation->setStartValue(m_barLevel);
    m_animation->setEndValue(open ? 1.0 : 0.0);
    if (open) m_bar->show();
    m_animation->start();
}

// Brings the widgets in line with the screen's state and may be called at any time. Buttons come
// first, since the highlighting below walks the new list, and m_open must be set before
// syncPopup() and updateMask() read it.
void CaptureSettingsPanel::refresh() {
    if (!isMounted()) return;
    CameraAdapter* adapter = m_screen.activeAdapter();
    buildButtons(adapter);

    const bool open = m_screen.isSettingsOpen();
    // The block runs on a change alone, so repeated refreshes do not restart the bar's animation.
    if (open != m_open) {
        m_open = open;
        if (!open) {
            // Focus moves to the toggle before the column is disabled, because a disabled widget
            // loses the focus and keyboard users would lose their place.
            QWidget* focus = QApplication::focusWidget();
            if (focus && (m_bar->isAncestorOf(focus) || (m_popup && m_popup->isAncestorOf(focus))))
                m_toggle->setFocus(Qt::OtherFocusReason);
        }
        m_column->setEnabled(open);
        m_barrier->setVisible(open);
        animateBar(open);
    }
    m_toggle->setOpen(open);

    const MultiGridConfigMenu menu = m_screen.openMenu();
    const std::optional<QString> dslrKey = m_screen.openDslrKey();
    // At most one menu button is highlighted, and an open DSLR key takes precedence over a menu.
    // The mirror buttons instead show their own on or off state, whichever menu is open.
    for (SideBarButton* b : m_buttons) {
        const QString name = b->objectName();
        bool active = false;
        if (dslrKey)
            active = name == QStringLiteral("dslr_") + *dslrKey;
        else if (menu == MultiGridConfigMenu::zoom)
            active = name == QLatin1String("settings_zoom");
        else if (menu == MultiGridConfigMenu::exposure)
            active = name == QLatin1String("settings_exposure");
        else if (menu == MultiGridConfigMenu::resolution)
            active = name == QLatin1String("settings_resolution");
        else if (menu == MultiGridConfigMenu::timer)
            active = name == QLatin1String("settings_timer");
        b->setActive(open && active);
        if (name == QLatin1String("settings_preview_mirror")) {
            const bool on = m_screen.previewMirrored();
            b->setLook(on ? std::optional<QColor>(kBlue) : std::nullopt, !on);
        } else if (name == QLatin1String("settings_capture_mirror")) {
            const bool on = m_screen.captureMirrored();
            b->setLook(on ? std::optional<QColor>(kOrangeAccent) : std::nullopt, !on);
        }
    }
    syncPopup(adapter);
    updateMask();
}

// Works out which pop-up should be open and what it shows, then keeps, updates or replaces the
// present one. An empty kind means none, which is also the result when the panel is closed or has
// no camera.
void CaptureSettingsPanel::syncPopup(CameraAdapter* adapter) {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    QString kind;
    if (m_open && adapter) {
        if (const std::optional<QString> key = m_screen.openDslrKey()) {
            kind = QStringLiteral("dslr:") + *key;
        } else {
            switch (m_screen.openMenu()) {
                case MultiGridConfigMenu::zoom:
                    kind = QStringLiteral("zoom");
                    break;
                case MultiGridConfigMenu::exposure:
                    kind = QStringLiteral("exposure");
                    break;
                case MultiGridConfigMenu::resolution:
                    kind = QStringLiteral("resolution");
                    break;
                case MultiGridConfigMenu::timer:
                    kind = QStringLiteral("timer");
                    break;
                case MultiGridConfigMenu::none:
                    break;
            }
        }
    }

    // What the pop-up shows; a slider of the same kind takes new values in
    // place, so the focused plus or minus keeps the focus.
    QString state;
    QString label;
    double value = 0;
    if (kind == QLatin1String("timer")) {
        value = m_screen.countdownDuration();
        label = QString::number(m_screen.countdownDuration()) + QStringLiteral("s");
    } else if (kind == QLatin1String("zoom")) {
        value = adapter->zoomValue();
        // Maps the zoom value linearly to a factor: with a maximum of 5, a value of 0.5 shows as 1
        // + 0.5 * 4 = "3.0x".
        label = QString::number(1 + value * (adapter->maxZoomFactor() - 1), 'f', 1) +
                QStringLiteral("x");
    } else if (kind == QLatin1String("exposure")) {
        label = QStringLiteral("0");
    } else if (kind == QLatin1String("resolution")) {
        const std::optional<QSize> current = adapter->currentResolution();
        // Options and current choice form the state, for example "1920x1080,1280x720|1280x720", so
        // a change in either rebuilds the dialog. Sliders leave the state empty and are therefore
        // never rebuilt for a new value.
        state = resolutionOptions(*adapter).join(QLatin1Char(',')) + QLatin1Char('|') +
                (current ? sizeText(*current) : QString());
    } else if (kind.startsWith(QLatin1String("dslr:"))) {
        // Cuts off the five characters of "dslr:" to get the config key back.
        const QString key = kind.mid(5);
        state = dslrOptions(*adapter, key).join(QLatin1Char(',')) + QLatin1Char('|') +
                adapter->configValues().value(key);
    }

    // Same kind and content, so the existing pop-up stays, and with it its focus; at most the
    // slider's value and label change.
    if (kind == m_popupKind && state == m_popupState) {
        if (m_slider && m_slider->isAdjustable()) m_slider->setValueAndLabel(label, value);
        placeChildren();
        return;
    }
    // Has to be read before the pop-up is hidden, since hiding a widget takes the focus away from
    // its children.
    QWidget* focus = QApplication::focusWidget();
    const bool focusInside = focus && m_popup && m_popup->isAncestorOf(focus);
    if (m_popup) {
        m_popup->hide();
        // Deferred, because the change may come from a tap on an option inside this very pop-up.
        m_popup->deleteLater();
        m_popup = nullptr;
    }
    // The slider belongs to the old pop-up, so the pointer must not outlive it; the in-place
    // update above would otherwise reach a deleted widget.
    m_slider = nullptr;
    m_popupKind = kind;
    m_popupState = state;
    if (focusInside) m_toggle->setFocus(Qt::OtherFocusReason);
    if (kind.isEmpty()) {
        placeChildren();
        return;
    }

    QWidget* content = nullptr;
    if (kind == QLatin1String("timer")) {
        // The countdown runs from 1 to 10 seconds; the builder takes the maximum before the
        // minimum.
        m_slider = buildSettingSlider(
            Glyph::timer, label, [this](double v) { m_screen.setCountdownSeconds(v); }, 10, 1, 1,
            value);
        content = m_slider;
    } else if (kind == QLatin1String("zoom")) {
        m_slider = buildSettingSlider(
            Glyph::zoomIn, label, [this](double v) { m_screen.applyZoom(v); }, 1, 0, 0.1, value);
        content = m_slider;
    } else if (kind == QLatin1String("exposure")) {
        // Just an internal camera gives a real range, from its own minimum up to 3; for others
        // both ends are 0.
        const double min = isInternal(adapter) ? adapter->minExposure() : 0;
        const double max = isInternal(adapter) ? 3 : 0;
        m_slider = buildSettingSlider(
            kBrightnessGlyph, label, [this](double v) { m_screen.applyExposure(v); }, max, min, 1,
            0);
        content = m_slider;
    } else if (kind == QLatin1String("resolution")) {
        const std::optional<QSize> current = adapter->currentResolution();
        content = showSettingOptionsDialog(
            current ? sizeText(*current) : QString(),
            [this](QString option) { m_screen.chooseResolution(option); },
            resolutionOptions(*adapter),
            AppLocalizations::pick(l10n, "选择分辨率", "Select Resolution"), this);
    } else {
        // What remains here is a DSLR key, as the empty kind and the four menus are handled above.
        const QString key = kind.mid(5);
        content = showSettingOptionsDialog(
            adapter->configValues().value(key),
            [this, key](QString option) { m_screen.chooseDslrOption(key, option); },
            dslrOptions(*adapter, key), dslrSettingTitle(key, l10n), this);
    }
    m_popup = buildGlassPanel(content, m_backdrop, this);
    m_popup->setObjectName(QStringLiteral("multigrid_settings_popup"));
    // The pop-up is created while the panel is already on screen, so it needs an explicit show
    // before it is placed.
    m_popup->show();
    placeChildren();
}

// Sets all positions from the panel's size and m_barLevel. It runs on each animation step, so it
// must not start anything that changes the level.
void CaptureSettingsPanel::placeChildren() {
    m_barrier->setGeometry(rect());
    m_toggle->move(kLeft, kTop);
    const int barTop = kTop + kToggle + kGap;
    const int target = std::min(m_column->height(), maxBarHeight());
    // The bar is a window that grows over content of full height, so buttons are uncovered rather
    // than squeezed. With a target of 236 and a level of 0.5 the bar is 118 high while the scroll
    // area stays at 236.
    m_bar->setGeometry(kLeft, barTop, 48, int(std::lround(target * m_barLevel)));
    m_scroll->setGeometry(0, 0, 48, target);
    if (m_popup) {
        m_popup->adjustSize();
        // Beside the toggle, at x 16 + 48 + 16 = 80, and raised above the other children so that
        // nothing covers it.
        m_popup->move(kLeft + kToggle + kGap, kTop);
        m_popup->raise();
    }
    // The barrier spans the whole panel, so it must lie below the toggle, bar and pop-up or it
    // would take their taps.
    m_barrier->lower();
    updateMask();
}

// Open, the whole panel takes input so that the barrier can catch taps outside. Closed, the mask
// leaves the toggle with a margin of 12 and the bar while it is still closing; taps elsewhere go
// to the widgets behind. A mask also cuts off painting, so the bar's area must be in it.
void CaptureSettingsPanel::updateMask() {
    if (m_open) {
        clearMask();
        return;
    }
    QRegion region(m_toggle->geometry().adjusted(-12, -12, 12, 12));
    if (m_bar->isVisible()) region += m_bar->geometry();
    setMask(region);
}

void CaptureSettingsPanel::resizeEvent(QResizeEvent* event) {
    ScreenBase::resizeEvent(event);
    placeChildren();
}

void CaptureSettingsPanel::paintEvent(QPaintEvent*) {
    if (!m_bar->isVisible() || m_barLevel <= 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half pixel inset puts the 1 wide outline on whole pixels. A radius of 24 is half the
    // bar's width of 48, which gives it round ends, and both alphas follow the level so that the
    // background fades with the movement.
    const QRectF box = QRectF(m_bar->geometry()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setBrush(black(0.45 * m_barLevel));
    p.setPen(QPen(white(0.24 * m_barLevel), 1));
    p.drawRoundedRect(box, 24, 24);
}
