#pragma once

#include <functional>
#include <optional>
#include <stdexcept>

#include <QObject>
#include <QString>
#include <QVariant>
#include <qcoro/qcorotask.h>

// A failed call from the booth to a native plug-in: no native side, or the
// native side refused the call.
class MethodChannelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A named channel between the booth and a native plug-in, both ways.
// Native → booth: the booth installs one handler (setMethodCallHandler) and
// each call is answered with its result; tests stand in for the native side
// through invokeFromNative. Booth → native: invokeMethod calls the native
// side's handler (setNativeHandler); the plug-ins of this build live in
// process (see native_camera_channels.h).
class MethodChannel : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<QVariant(const QString& method, const QVariant& arguments)>;
    // Answers a call or throws (any exception becomes a MethodChannelError).
    using NativeHandler = std::function<QVariant(const QString& method, const QVariant& arguments)>;

    explicit MethodChannel(QString name, QObject* parent = nullptr);

    QString name() const { return m_name; }
    void setMethodCallHandler(Handler handler);
    bool hasHandler() const { return bool(m_handler); }

    // A call from the native side; nullopt when no handler is installed.
    std::optional<QVariant> invokeFromNative(const QString& method, const QVariant& arguments = {});

    void setNativeHandler(NativeHandler handler);
    bool hasNativeHandler() const { return bool(m_nativeHandler); }

    // A call to the native side, answered on a later turn of the event loop
    // like a real platform channel. Throws MethodChannelError when no native
    // side is installed or it fails.
    QCoro::Task<QVariant> invokeMethod(QString method, QVariant arguments = {});

private:
    QString m_name;
    Handler m_handler;
    NativeHandler m_nativeHandler;
};

// "com.lumora/device": USB attach and detach calls ("onUsbDeviceAttached",
// "onUsbDeviceDetached"); its native side is UdevUsbMonitor.
MethodChannel& deviceChannel();
