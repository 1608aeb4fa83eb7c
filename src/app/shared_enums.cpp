/*
 * Turns enum values into log text through name tables indexed by the value's position. Each toText
 * overload supplies its enum's name and table to one template, which does the bounds check and
 * joins the parts. The status and exception texts are built on top, by plain concatenation.
 */
#include "app/shared_enums.h"

namespace {

// N is deduced from the table, so the bound follows its length. A value of 7 against four names
// gives "unknown", and a negative one becomes a huge index and ends the same way.
template <typename E, size_t N>
QString textOf(const char* enumName, E value, const char* const (&names)[N]) {
    const auto index = static_cast<size_t>(value);
    const char* name = index < N ? names[index] : "unknown";
    return QString::fromLatin1(enumName) + QLatin1Char('.') + QString::fromLatin1(name);
}

// Serves both menu enums, which list the same values in the same order; if one changes, it needs
// its own table.
const char* const kMenuNames[] = {"none", "zoom", "timer", "exposure", "resolution"};

}  // namespace

QString toText(CameraState value) {
    // The order must match the enum's declaration: ready has position 2 and picks the third name.
    static const char* const names[] = {"off", "initializing", "ready", "error"};
    return textOf("CameraState", value, names);
}

QString toText(CameraType value) {
    static const char* const names[] = {"internal", "uvc", "dslr"};
    return textOf("CameraType", value, names);
}

QString toText(HotplugEventType value) {
    static const char* const names[] = {"connected", "disconnected"};
    return textOf("HotplugEventType", value, names);
}

QString toText(ClipType value) {
    static const char* const names[] = {"horizontal", "vertical", "none"};
    return textOf("ClipType", value, names);
}

QString toText(GridType value) {
    static const char* const names[] = {"one", "two", "three", "four"};
    return textOf("GridType", value, names);
}

QString toText(ConfigMenu value) { return textOf("ConfigMenu", value, kMenuNames); }

QString toText(MultiGridConfigMenu value) {
    return textOf("MultiGridConfigMenu", value, kMenuNames);
}

QString toText(LivePhotoUploadStatus value) {
    static const char* const names[] = {"idle", "uploading", "uploaded", "failed"};
    return textOf("LivePhotoUploadStatus", value, names);
}

// A ready DSLR without an error gives "CameraStatus(state: CameraState.ready, type:
// CameraType.dslr, error: null)". An error that is present but empty prints as nothing, not as
// null.
QString cameraStatusText(CameraState state, std::optional<CameraType> type,
                         const std::optional<QString>& error) {
    return QStringLiteral("CameraStatus(state: ") + toText(state) + QStringLiteral(", type: ") +
           (type ? toText(*type) : QStringLiteral("null")) + QStringLiteral(", error: ") +
           (error ? *error : QStringLiteral("null")) + QLatin1Char(')');
}

QString dslrInitExceptionText(const QString& code, const QString& message) {
    return QStringLiteral("DslrInitException: [") + code + QStringLiteral("] ") + message;
}
