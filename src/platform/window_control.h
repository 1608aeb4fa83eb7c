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
    // Shows the window as the active window.
    virtual QCoro::Task<> show() = 0;
    virtual QCoro::Task<> focus() = 0;

signals:
    // The window left the minimised state, e.g. from the task bar.
    void restored();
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
    QCoro::Task<> show() override;
    QCoro::Task<> focus() override;

private:
    void setState(Qt::WindowState state, bool on);
    void watchNativeWindow();

    QPointer<QWidget> m_window;
    bool m_watching = false;
    bool m_wasMinimized = false;
};
