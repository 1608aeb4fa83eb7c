#pragma once

#include <QPointer>
#include <QWidget>

#include "app/panel_control.h"

class CameraBackdrop;
class CaptureSession;
class ProgressRing;

// A capture that brought no photo (a DSLR time-out, an SDK error), told to
// the guest: a red snack bar for kCaptureFailedSnackMs. Both capture screens
// show it; context picks the language.
inline constexpr int kCaptureFailedSnackMs = 3000;
void showCaptureFailed(const QObject* context);

// The white flash at the start of a capture (80 % white).
class FlashLayer : public QWidget {
    Q_OBJECT
public:
    explicit FlashLayer(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The countdown: 45 % black with the remaining seconds in the centre.
class CountdownLayer : public QWidget {
    Q_OBJECT
public:
    explicit CountdownLayer(QWidget* parent = nullptr);
    void setSeconds(int seconds);
    int seconds() const { return m_seconds; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_seconds = 0;
};

// While the photo is processed: the screen blurred under dark glass with a
// white progress circle; by default 40 % black, a ring of 48 and
// "正在处理照片..." / "Processing photo..." below it.
class ProcessingVeil : public QWidget {
    Q_OBJECT
public:
    static constexpr double kBlurSigma = 10;

    struct Look {
        double glass = 0.4;
        int ringSize = 48;
        bool caption = true;
    };

    ProcessingVeil(CameraBackdrop* backdrop, QWidget* parent = nullptr);
    ProcessingVeil(CameraBackdrop* backdrop, Look look, QWidget* parent = nullptr);
    // Empty without a caption.
    QString text() const;
    void retranslate();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QPointer<CameraBackdrop> m_backdrop;
    Look m_look;
    ProgressRing* m_ring;
    QString m_text;
};

// The shutter: a white ring around a white disc; smaller while a capture
// runs, its disc half-transparent red while the countdown runs, blue with a
// glow while it holds the keyboard focus. Tap and activation start the
// countdown.
class ShutterButton : public PanelControl {
    Q_OBJECT
public:
    static constexpr int kGlow = 24;

    explicit ShutterButton(QWidget* parent = nullptr);
    void setCapturing(bool capturing);
    void setCounting(bool counting);
    bool isCapturing() const { return m_capturing; }
    bool isCounting() const { return m_counting; }
    // The outer circle's side now (96, or 80 while capturing; animated).
    double outerSide() const;
    QSize sizeHint() const override { return {96 + 2 * kGlow, 96 + 2 * kGlow}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_capturing = false;
    bool m_counting = false;
    AnimatedLevel m_shrink;
};

// The strip along the right edge holding the shutter, centred vertically
// 40 from the edge. Only the shutter takes taps.
class ShutterColumn : public QWidget {
    Q_OBJECT
public:
    explicit ShutterColumn(QWidget* parent = nullptr);
    ShutterButton* shutter() const { return m_shutter; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    ShutterButton* m_shutter;
};

// The layers a capture session drives; each screen stacks them its own way.
struct CaptureLayers {
    FlashLayer* flash = nullptr;
    CountdownLayer* countdown = nullptr;
    QWidget* veil = nullptr;
    ShutterButton* shutter = nullptr;

    // The digit while counting, the flash, the veil once the flash is over
    // while the capture runs, and the shutter's look.
    void show(const CaptureSession& session) const;
};
