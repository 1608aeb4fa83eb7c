#pragma once

#include <functional>
#include <optional>

#include <QObject>
#include <QString>
#include <QVariant>

// A named channel on which a native plug-in calls methods of the booth. The
// booth installs one handler; each call is answered with the handler's
// result. Tests stand in for the native side through invokeFromNative.
class MethodChannel : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<QVariant(const QString& method, const QVariant& arguments)>;

    explicit MethodChannel(QString name, QObject* parent = nullptr);

    QString name() const { return m_name; }
    void setMethodCallHandler(Handler handler);
    bool hasHandler() const { return bool(m_handler); }

    // A call from the native side; nullopt when no handler is installed.
    std::optional<QVariant> invokeFromNative(const QString& method, const QVariant& arguments = {});

private:
    QString m_name;
    Handler m_handler;
};

// "com.lumora/device": USB attach and detach calls ("onUsbDeviceAttached",
// "onUsbDeviceDetached"); its native side is UdevUsbMonitor.
MethodChannel& deviceChannel();
