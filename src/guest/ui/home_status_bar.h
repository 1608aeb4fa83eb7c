#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QList>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include "app/screen_base.h"
#include "guest/camera_status_feed.h"
#include "guest/ui/home_widgets.h"

class AppLocalizations;
class FocusTween;
class HardwareProvider;

// One control of the home status bar: a round button with its icon, the
// label under it and, for the camera and the printer, a coloured dot and a
// one-line status text.
class StatusControl : public QAbstractButton, public Scalable {
    Q_OBJECT
public:
    static constexpr int kWidth = 76;
    static constexpr int kButton = 48;

    StatusControl(const QString& objectName, char16_t glyph, QWidget* parent = nullptr);

    // No dot and no status text when the colour is invalid.
    void setStatus(const QColor& dot, const QString& text);
    QColor dotColour() const { return m_dot; }
    QString statusText() const { return m_status; }
    void setScale(double scale) override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    char16_t m_glyph;
    QColor m_dot;
    QString m_status;
    double m_scale = 1.0;
    FocusTween* m_focus;
};

// The dot colour and status text of a camera or printer state.
struct StatusLook {
    QColor dot;
    QString text;
    bool operator==(const StatusLook&) const = default;
};

// The row of Camera, Printer, History and Exit near the bottom of the home
// panel. The camera control shows the camera's state and starts a probe by
// itself whenever it sees the camera off (at most one of its own at a
// time); the printer control shows the printer's state.
class HomeStatusBar : public ScreenBase, public Scalable {
    Q_OBJECT
public:
    HomeStatusBar(CameraStatusFeed* camera, HardwareProvider* printer, QWidget* parent = nullptr);

    static StatusLook cameraLook(const CameraFeedStatus& status, const AppLocalizations* l10n);
    static StatusLook printerLook(const HardwareProvider& printer, const AppLocalizations* l10n);

    StatusControl* cameraControl() const { return m_controls[0]; }
    StatusControl* printerControl() const { return m_controls[1]; }
    StatusControl* historyControl() const { return m_controls[2]; }
    StatusControl* exitControl() const { return m_controls[3]; }
    QList<StatusControl*> controls() const { return m_controls; }
    bool isCameraProbeRunning() const { return m_probeRunning; }
    // The least space between controls; the compact layout keeps 16.
    void setMinimumGap(int gap);

    void onCameraTap();
    void onPrinterTap();
    void showCameraStatusDialog();

    void setScale(double scale) override;
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void rebuild() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void scheduleProbeIfOff();
    QCoro::Task<> probeCamera();
    void placeControls();
    int rowsFor(int width) const;

    QPointer<CameraStatusFeed> m_camera;
    QPointer<HardwareProvider> m_printer;
    QList<StatusControl*> m_controls;
    bool m_probeRunning = false;
    int m_minimumGap = 8;
    double m_scale = 1.0;
};
