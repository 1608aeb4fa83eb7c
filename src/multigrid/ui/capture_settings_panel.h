#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "app/screen_base.h"
#include "app/shared_enums.h"

class CameraAdapter;
class CameraBackdrop;
class GlassPanel;
class MultiGridCameraScreen;
class PanelToggle;
class QScrollArea;
class QVariantAnimation;
class SettingSlider;
class SideBarButton;

// The operator's camera settings on the strip camera, top left: the toggle,
// the bar of round buttons for the active adapter (its DSLR properties, zoom,
// exposure, resolution, the two mirrors, rotate, the countdown) and one
// pop-up beside it. Each change goes to the camera and to the camera keys
// the single-photo screen shares. While open, a tap anywhere else closes it.
class CaptureSettingsPanel : public ScreenBase {
    Q_OBJECT
public:
    static constexpr int kBarMs = 300;

    CaptureSettingsPanel(MultiGridCameraScreen& screen, CameraBackdrop* backdrop,
                         QWidget* parent = nullptr);

    // Reads the screen and its adapter again.
    void refresh();

    // The choices a DSLR property offers: its choices, and for an image
    // format only the ones that are not RAW.
    static QStringList dslrOptions(const CameraAdapter& adapter, const QString& key);
    // The resolutions the adapter offers, as "<w>x<h>".
    static QStringList resolutionOptions(const CameraAdapter& adapter);

    PanelToggle* toggleButton() const { return m_toggle; }
    QList<SideBarButton*> barButtons() const { return m_buttons; }
    SideBarButton* button(const QString& name) const;
    QWidget* bar() const { return m_bar; }
    QWidget* barrier() const { return m_barrier; }
    GlassPanel* popup() const { return m_popup; }
    // What the pop-up shows: "", "zoom", "exposure", "resolution", "timer" or
    // "dslr:<key>".
    QString popupKind() const { return m_popupKind; }
    SettingSlider* popupSlider() const { return m_slider; }
    int maxBarHeight() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void buildButtons(CameraAdapter* adapter);
    void syncPopup(CameraAdapter* adapter);
    void placeChildren();
    void updateMask();
    void animateBar(bool open);

    MultiGridCameraScreen& m_screen;
    QPointer<CameraBackdrop> m_backdrop;
    QWidget* m_barrier = nullptr;
    PanelToggle* m_toggle = nullptr;
    QWidget* m_bar = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_column = nullptr;
    QList<SideBarButton*> m_buttons;
    QString m_buttonSetKey;
    GlassPanel* m_popup = nullptr;
    QString m_popupKind;
    QString m_popupState;
    SettingSlider* m_slider = nullptr;
    QVariantAnimation* m_animation = nullptr;
    double m_barLevel = 0;
    bool m_open = false;
};
