/*
 * Implements two in-process camera plug-ins and the channels that lead to them. A call on a
 * channel goes through its installed lambda to the one shared side object, which checks the
 * arguments and then stores or reads its state. Bad arguments and unknown methods throw
 * std::invalid_argument, which MethodChannel::invokeMethod turns into a MethodChannelError.
 */
#include "platform/native_camera_channels.h"

#include <stdexcept>

#include "platform/method_channel.h"

namespace {

QVariantMap argumentMap(const QVariant& arguments) {
    // The type must match exactly: a call made without arguments is refused, not read as an empty
    // map.
    if (arguments.typeId() != QMetaType::QVariantMap) {
        throw std::invalid_argument("arguments must be a map");
    }
    return arguments.toMap();
}

QString textArgument(const QVariantMap& map, const char* key) {
    const QVariant value = map.value(QLatin1String(key));
    // A missing key yields an invalid QVariant, so it fails here just as a number does; an empty
    // string passes.
    if (value.typeId() != QMetaType::QString) {
        throw std::invalid_argument(std::string("missing text argument ") + key);
    }
    return value.toString();
}

double numberArgument(const QVariantMap& map, const char* key) {
    bool ok = false;
    // Converts where textArgument does not: the text "0.5" is taken as 0.5.
    const double value = map.value(QLatin1String(key)).toDouble(&ok);
    if (!ok) throw std::invalid_argument(std::string("missing number argument ") + key);
    return value;
}

}  // namespace

QVariant DslrCameraNativeSide::handle(const QString& method, const QVariant& arguments) {
    const QVariantMap map = argumentMap(arguments);
    if (method == QLatin1String("setConfigValue")) {
        // Both arguments are read before the insert, so a missing value leaves the old entry in
        // place.
        m_values.insert(textArgument(map, "key"), textArgument(map, "value"));
        return {};
    }
    if (method == QLatin1String("getConfigValue")) {
        const QString key = textArgument(map, "key");
        // An invalid QVariant tells a key never set from one set to empty text.
        return m_values.contains(key) ? QVariant(m_values.value(key)) : QVariant();
    }
    throw std::invalid_argument("not implemented: " + method.toStdString());
}

QVariant UvcCameraNativeSide::handle(const QString& method, const QVariant& arguments) {
    if (method != QLatin1String("setFocusPoint")) {
        throw std::invalid_argument("not implemented: " + method.toStdString());
    }
    const QVariantMap map = argumentMap(arguments);
    m_focus = QPointF(numberArgument(map, "x"), numberArgument(map, "y"));
    return {};
}

DslrCameraNativeSide& dslrCameraNativeSide() {
    static DslrCameraNativeSide side;
    return side;
}

UvcCameraNativeSide& uvcCameraNativeSide() {
    static UvcCameraNativeSide side;
    return side;
}

namespace {

void installDslrSide(MethodChannel& channel) {
    channel.setNativeHandler([](const QString& method, const QVariant& arguments) {
        return dslrCameraNativeSide().handle(method, arguments);
    });
}

void installUvcSide(MethodChannel& channel) {
    channel.setNativeHandler([](const QString& method, const QVariant& arguments) {
        return uvcCameraNativeSide().handle(method, arguments);
    });
}

}  // namespace

MethodChannel& dslrCameraChannel() {
    // Made and given its side once, on the first call; later calls leave a handler removed since
    // then as it is. It is never deleted, so the reference holds until the process ends.
    static MethodChannel* channel = [] {
        auto* made = new MethodChannel(QStringLiteral("com.lumora/dslr_camera"));
        installDslrSide(*made);
        return made;
    }();
    return *channel;
}

MethodChannel& uvcCameraChannel() {
    static MethodChannel* channel = [] {
        auto* made = new MethodChannel(QStringLiteral("com.lumora/uvc_camera"));
        installUvcSide(*made);
        return made;
    }();
    return *channel;
}

// Replaces only the handlers: stored values and the last focus point live in the side objects and
// stay.
void installNativeCameraSides() {
    installDslrSide(dslrCameraChannel());
    installUvcSide(uvcCameraChannel());
}
