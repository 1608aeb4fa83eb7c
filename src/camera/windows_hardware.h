#pragma once

#include <functional>
#include <optional>
#include <stdexcept>

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

class DslrController;
class HotFolderSource;
class PrintPollerGate;
class WindowsHardwareSlot;

// The failure of a DSLR start: a camera answered the self-check but its
// session did not open.
class DslrInitException : public std::runtime_error {
public:
    DslrInitException();
    QString code() const { return QStringLiteral("SERVICE_ERROR"); }
    QString message() const;
    // "DslrInitException: [SERVICE_ERROR] ..."
    QString toString() const;
};

// The DSLR session on the USB bus it shares with the photo printers. Before
// a picture it holds a pause of the cloud print poller and waits (at most
// 20 × 200 ms) while a print task is being processed; the hold ends on every
// way out of the picture. UI thread only.
class WindowsHardware : public QObject {
    Q_OBJECT
public:
    using GateLookup = std::function<PrintPollerGate*()>;

    // gate defaults to the one registered at start-up.
    explicit WindowsHardware(DslrController& controller, GateLookup gate = {},
                             QObject* parent = nullptr);

    QCoro::Task<bool> checkDslrConnected();
    // Throws DslrInitException when the session cannot be opened (the
    // controller is released first).
    QCoro::Task<bool> initDslr();
    QCoro::Task<std::optional<QString>> captureDslr();
    QCoro::Task<> focusDslr();
    // Starts the controller's release without waiting for it.
    void releaseDslr();

    bool isClosed() const { return m_closed; }
    DslrController& controller() const { return m_controller; }

signals:
    // The path of every DSLR picture taken (the capturedPaths stream);
    // silent while closed.
    void capturedPath(const QString& path);
    void capturedPathsClosed();

private:
    DslrController& m_controller;
    GateLookup m_gate;
    bool m_closed = false;
};

// The WindowsHardware of a platform object's slot, made on first use (with
// the process-wide Canon controller) and kept in the slot.
WindowsHardware& windowsHardware(WindowsHardwareSlot& slot);

// Watches for pictures pushed by a camera. On this platform they come from
// a hot folder (settings.json "liveCameraHotFolder", by default
// "LumoraLiveCamera" in the Pictures folder), not over USB.
class PtpEventWatcher : public QObject {
    Q_OBJECT
public:
    static PtpEventWatcher& instance();

    // Whether the booth already holds a photo; such files found in the
    // folder at start are not delivered again.
    void setKnownPaths(std::function<bool(const QString&)> known) { m_known = std::move(known); }
    QCoro::Task<> start();
    void stop();
    bool isRunning() const { return m_running; }
    // The folder watched now (empty while stopped or refused).
    QString hotFolder() const;
    static QString configuredHotFolder();

signals:
    void photoPath(const QString& path);

private:
    bool m_running = false;
    std::function<bool(const QString&)> m_known;
    HotFolderSource* m_source = nullptr;
};
