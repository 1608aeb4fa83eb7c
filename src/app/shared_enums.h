#pragma once

#include <optional>

#include <QString>

// Value sets shared across subsystems, with the text form used in log lines:
// the enum's name, a full stop and the value's name (CameraState.ready).

enum class CameraState { off, initializing, ready, error };
enum class CameraType { internal, uvc, dslr };
enum class HotplugEventType { connected, disconnected };
enum class ClipType { horizontal, vertical, none };
enum class GridType { one, two, three, four };
enum class ConfigMenu { none, zoom, timer, exposure, resolution };
enum class MultiGridConfigMenu { none, zoom, timer, exposure, resolution };
// Stored by position (0 to 3); keep the order.
enum class LivePhotoUploadStatus { idle, uploading, uploaded, failed };

QString toText(CameraState value);
QString toText(CameraType value);
QString toText(HotplugEventType value);
QString toText(ClipType value);
QString toText(GridType value);
QString toText(ConfigMenu value);
QString toText(MultiGridConfigMenu value);
QString toText(LivePhotoUploadStatus value);

// "CameraStatus(state: ..., type: ..., error: ...)"; an absent type or error
// prints as null.
QString cameraStatusText(CameraState state, std::optional<CameraType> type,
                         const std::optional<QString>& error);
// "DslrInitException: [code] message"
QString dslrInitExceptionText(const QString& code, const QString& message);
