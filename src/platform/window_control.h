#pragma once

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

class QWidget;

// What the booth needs of the desktop window manager for its kiosk window:
// always on top, full screen, show, focus, and the minimised and maximised
// states. Changes are requests; the window manager may apply them later.
class WindowControl : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QCoro::Task<> initialize() = 0;
    // Completes once the native window exists and can be shown.
    virtual QCoro::Task<> waitUntilReadyToShow() = 0;

    virtual bool isFullScreen() const = 0;
    virtual QCoro::Task<> setFullScreen(bool on) = 0;
    virtual bool isMaximized() const = 0;
    virtual QCoro::Task<> unmaximize() = 0;
    virtual bool isMinimized() const = 0;
    virtual QCoro::Task<> restore() = 0;
    virtual QCoro::Task<> minimize() = 0;
    virtual bool isAlwaysOnTop() const = 0;
    virtual QCoro::Task<> setAlwaysOnTop(bool on) = 0;
    // Below every other window, so that a window about to open lies above it.
    virtual QCoro::Task<> lower() = 0;
    // Shows the window as the active window.
    virtual QCoro::Task<> show() = 0;
    virtual QCoro::Task<> focus() = 0;

    // Always-on-top was switched off for a window the booth shows over the
    // kiosk and takes away itself (its file dialog, the LUT folder's file
    // manager, the admin web view's own windows), and the window has been
    // neither minimised nor lowered since. The kiosk must not come back
    // over such a window by itself.
    bool isHandedOver() const { return m_handedOver; }

signals:
    // The window manager brought the minimised window back, e.g. from the
    // task bar.
    void restored();
    // The window became the active window again after another had been, e.g.
    // when a window in front of it closed or it was picked from a task bar.
    void activated();

protected:
    // What the implementations tell of the requests they were given.
    void noteAlwaysOnTop(bool on) { m_handedOver = !on; }
    void noteSteppedAside() { m_handedOver = false; }

private:
    bool m_handedOver = false;
};

// The kiosk window on X11 (and any other Qt platform) through QWidget/QWindow.
class QWindowControl : public WindowControl {
    Q_OBJECT
public:
    explicit QWindowControl(QWidget* window, QObject* parent = nullptr);

    QCoro::Task<> initialize() override;
    QCoro::Task<> waitUntilReadyToShow() override;
    bool isFullScreen() const override;
    QCoro::Task<> setFullScreen(bool on) override;
    bool isMaximized() const override;
    QCoro::Task<> unmaximize() override;
    bool isMinimized() const override;
    QCoro::Task<> restore() override;
    QCoro::Task<> minimize() override;
    bool isAlwaysOnTop() const override;
    QCoro::Task<> setAlwaysOnTop(bool on) override;
    QCoro::Task<> lower() override;
    QCoro::Task<> show() override;
    QCoro::Task<> focus() override;

private:
    void setState(Qt::WindowState state, bool on);
    void watchNativeWindow();
    void onNativeStateChanged();
    void onFocusWindowChanged();

    QPointer<QWidget> m_window;
    bool m_watching = false;
    // Inside a state change of our own: what the native window reports then
    // is the request, not the window manager's word.
    bool m_requesting = false;
    // The window manager has reported the window minimised.
    bool m_minimizedByManager = false;
    bool m_minimizeWanted = false;
    bool m_fullScreenWanted = false;
    bool m_wasActive = false;
};
