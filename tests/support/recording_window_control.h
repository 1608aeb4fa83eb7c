#pragma once

#include <QStringList>

#include "platform/window_control.h"

// A window control that only records the calls made on it and keeps the
// states they set, for checking what was asked of the window manager and in
// which order.
class RecordingWindowControl : public WindowControl {
    Q_OBJECT
public:
    using WindowControl::WindowControl;

    bool fullScreen = false;
    bool maximized = false;
    bool minimized = false;
    bool alwaysOnTop = false;
    bool visible = false;
    bool focused = false;
    bool lowered = false;
    QStringList calls;

    QCoro::Task<> initialize() override;
    QCoro::Task<> waitUntilReadyToShow() override;
    bool isFullScreen() const override { return fullScreen; }
    QCoro::Task<> setFullScreen(bool on) override;
    bool isMaximized() const override { return maximized; }
    QCoro::Task<> unmaximize() override;
    bool isMinimized() const override { return minimized; }
    QCoro::Task<> restore() override;
    QCoro::Task<> minimize() override;
    bool isAlwaysOnTop() const override { return alwaysOnTop; }
    QCoro::Task<> setAlwaysOnTop(bool on) override;
    QCoro::Task<> lower() override;
    QCoro::Task<> show() override;
    QCoro::Task<> focus() override;

    // As if the user restored the window from the task bar.
    void simulateRestoreFromTaskBar();
    // As if the window became the active one again (a window in front of it
    // closed, or it was picked).
    void simulateActivation();
};
