#include "platform/method_channel.h"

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

MethodChannel& deviceChannel() {
    static MethodChannel channel(QStringLiteral("com.lumora/device"));
    return channel;
}
