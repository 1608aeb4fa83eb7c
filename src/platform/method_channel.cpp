/*
 * Carries calls both ways between the booth and a native side, each side being one replaceable
 * function. Calls from the native side run the booth's handler at once and return its result.
 * Calls to the native side first wait one event loop turn, and then a failure derived from
 * std::exception reaches the caller as MethodChannelError.
 */
#include "platform/method_channel.h"

#include <exception>

#include <QTimer>
#include <qcoro/qcorotimer.h>

MethodChannel::MethodChannel(QString name, QObject* parent)
    : QObject(parent), m_name(std::move(name)) {}

void MethodChannel::setMethodCallHandler(Handler handler) { m_handler = std::move(handler); }

std::optional<QVariant> MethodChannel::invokeFromNative(const QString& method,
                                                        const QVariant& arguments) {
    if (!m_handler) return std::nullopt;
    // Copy: the handler may replace itself while it runs.
    const Handler handler = m_handler;
    return handler(method, arguments);
}

void MethodChannel::setNativeHandler(NativeHandler handler) {
    m_nativeHandler = std::move(handler);
}

QCoro::Task<QVariant> MethodChannel::invokeMethod(QString method, QVariant arguments) {
    // Handler and name are copied before the wait, as nothing after it reads the channel:
    // replacing the handler meanwhile does not affect this call.
    const NativeHandler handler = m_nativeHandler;
    const QString channel = m_name;
    {
        // A platform channel never answers within the call itself.
        QTimer hop;
        hop.setSingleShot(true);
        hop.start(0);
        co_await hop;
    }
    if (!handler) {
        throw MethodChannelError(QStringLiteral("no native handler for \"%1\" on %2")
                                     .arg(method, channel)
                                     .toStdString());
    }
    try {
        co_return handler(method, arguments);
    } catch (const MethodChannelError&) {
        // Passed on unchanged: the clause below would catch it too and wrap its text again.
        throw;
    } catch (const std::exception& e) {
        throw MethodChannelError(QStringLiteral("%1 on %2 failed: %3")
                                     .arg(method, channel, QString::fromUtf8(e.what()))
                                     .toStdString());
    }
}

MethodChannel& deviceChannel() {
    static MethodChannel channel(QStringLiteral("com.lumora/device"));
    return channel;
}
