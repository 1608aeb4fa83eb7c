#pragma once

#include <functional>
#include <optional>

#include <QColor>
#include <QEasingCurve>
#include <QList>
#include <QPointer>

#include "app/panel_control.h"
#include "app/shared_enums.h"

class CameraAdapter;
class CameraBackdrop;
class GlassPanel;
class QScrollArea;
class QVariantAnimation;
class SettingSlider;


// What the settings overlay reads and changes of its screen.
class CameraSettingsHost {
public:
    virtual ~CameraSettingsHost() = default;
    virtual bool settingsPanelOpen() const = 0;
    virtual ConfigMenu openMenu() const = 0;
    // One change of both, with a rebuild of the screen.
    virtual void setSettingsPanel(bool open, ConfigMenu menu) = 0;
    virtual int countdownDuration() const = 0;
    virtual bool previewMirrored() const = 0;
    virtual bool captureMirrored() const = 0;
    virtual CameraAdapter* activeAdapter() const = 0;
    virtual void togglePreviewMirror() = 0;
    virtual void toggleCaptureMirror() = 0;
    virtual void rotatePreview() = 0;
    virtual void onCountdownChanged(int seconds) = 0;
};

// One round button of the settings bar. An inert button (the zoom and the
// camera badge) still takes the focus and shows it, but does nothing.
class SideBarButton : public PanelControl {
    Q_OBJECT
public:
    SideBarButton(const QString& name, char16_t glyph, ConfigMenu menu,
                  std::function<void()> onTap, bool enabled, QWidget* parent = nullptr);

    void setLook(std::optional<QColor> fixedColor, bool outlined);
    void setActive(bool active);
    bool isActive() const { return m_active; }
    bool isInert() const { return !m_enabled; }
    ConfigMenu menu() const { return m_menu; }
    char16_t glyph() const { return m_glyph; }
    std::optional<QColor> fixedColor() const { return m_fixedColor; }
    bool isOutlined() const { return m_outlined; }
    // The icon's colour as drawn now.
    QColor iconColor() const;
    QSize sizeHint() const override { return {48, 44}; }

protected:
    void focusLookChanged() override;
    void paintEvent(QPaintEvent* event) override;

private:
    char16_t m_glyph;
    ConfigMenu m_menu;
    bool m_enabled;
    std::optional<QColor> m_fixedColor;
    bool m_outlined = false;
    bool m_active = false;
    AnimatedLevel m_focus;
    AnimatedLevel m_fill;
};

// The round button that opens and closes the bar.
class PanelToggle : public PanelControl {
    Q_OBJECT
public:
    explicit PanelToggle(QWidget* parent = nullptr);
    void setOpen(bool open);
    bool isOpen() const { return m_open; }
    QSize sizeHint() const override { return {48, 48}; }

protected:
    void focusLookChanged() override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_open = false;
    AnimatedLevel m_focus;
};

// The operator's camera settings in the top-left corner of the camera
// screen: the toggle, the bar of icon buttons (mirror the preview, mirror
// the photo, turn the preview, the camera badge, the countdown) and the
// countdown popup beside it. While the bar is open a transparent layer
// under it closes it on a tap. Nothing of it is stored.
class CameraSettingsOverlay : public ScreenBase {
    Q_OBJECT
public:
    static constexpr int kBarMs = 300;

    CameraSettingsOverlay(CameraSettingsHost& host, CameraBackdrop* backdrop,
                          QWidget* parent = nullptr);

    // Reads the host again (after any change of its state or camera).
    void refresh();

    // The bar's ease-in-out: the cubic Bezier 0.42, 0, 0.58, 1.
    static QEasingCurve barCurve();
    // The tallest the open bar may be: screen height - top inset - 160.
    int maxBarHeight() const;
    int topInset() const { return 0; }

    PanelToggle* toggleButton() const { return m_toggle; }
    QList<SideBarButton*> barButtons() const { return m_buttons; }
    SideBarButton* timerButton() const;
    QWidget* bar() const { return m_bar; }
    QScrollArea* barScroll() const { return m_scroll; }
    QWidget* barrier() const { return m_barrier; }
    GlassPanel* popup() const { return m_popup; }
    SettingSlider* timerSlider() const { return m_timerSlider; }
    QVariantAnimation* barAnimation() const { return m_animation; }
    // The bar's height now (animated) and once the animation ends.
    int barHeight() const;
    int barTargetHeight() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    enum class ButtonSet { none, webcam, dslr };
    void buildButtons(ButtonSet set);
    void closePanel();
    void placeChildren();
    void updateMask();
    void animateBar(bool open);
    void setBarLevel(double level);
    void syncPopup();

    CameraSettingsHost& m_host;
    QPointer<CameraBackdrop> m_backdrop;
    QWidget* m_barrier = nullptr;
    PanelToggle* m_toggle = nullptr;
    QWidget* m_bar = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_column = nullptr;
    QList<SideBarButton*> m_buttons;
    ButtonSet m_set = ButtonSet::none;
    GlassPanel* m_popup = nullptr;
    SettingSlider* m_timerSlider = nullptr;
    QVariantAnimation* m_animation = nullptr;
    double m_barLevel = 0;
    bool m_open = false;
};
