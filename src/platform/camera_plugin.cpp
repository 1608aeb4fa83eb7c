/*
 * Gives the camera enums their text and each preset its nominal frame size, and builds the
 * plug-in's error. The switches have no default, so a compiler can warn when a new enum value is
 * left out.
 */
#include "platform/camera_plugin.h"

#include <QSize>

QString toText(CameraLensDirection value) {
    switch (value) {
        case CameraLensDirection::front:
            return QStringLiteral("CameraLensDirection.front");
        case CameraLensDirection::back:
            return QStringLiteral("CameraLensDirection.back");
        case CameraLensDirection::external:
            return QStringLiteral("CameraLensDirection.external");
    }
    // Reached only by a value outside the enum, such as one cast from an integer.
    return QStringLiteral("CameraLensDirection.external");
}

QString toText(ResolutionPreset value) {
    switch (value) {
        case ResolutionPreset::low:
            return QStringLiteral("ResolutionPreset.low");
        case ResolutionPreset::medium:
            return QStringLiteral("ResolutionPreset.medium");
        case ResolutionPreset::high:
            return QStringLiteral("ResolutionPreset.high");
        case ResolutionPreset::veryHigh:
            return QStringLiteral("ResolutionPreset.veryHigh");
        case ResolutionPreset::ultraHigh:
            return QStringLiteral("ResolutionPreset.ultraHigh");
        case ResolutionPreset::max:
            return QStringLiteral("ResolutionPreset.max");
    }
    return QStringLiteral("ResolutionPreset.medium");
}

QSize nominalSize(ResolutionPreset preset) {
    switch (preset) {
        case ResolutionPreset::low:
            return {320, 240};
        case ResolutionPreset::medium:
            return {720, 480};
        case ResolutionPreset::high:
            return {1280, 720};
        case ResolutionPreset::veryHigh:
            return {1920, 1080};
        case ResolutionPreset::ultraHigh:
            return {3840, 2160};
        case ResolutionPreset::max:
            return {4096, 2160};
    }
    // An unknown preset gets the size of medium, matching the text fallback above.
    return {720, 480};
}

// The base class is built first, so what() is composed before the two strings are moved into the
// members. Code "CameraModuleMissing" with description "x" reads as
// CameraException(CameraModuleMissing, x).
CameraPluginError::CameraPluginError(QString code, QString description)
    : std::runtime_error(("CameraException(" + code + ", " + description + ")").toStdString()),
      m_code(std::move(code)),
      m_description(std::move(description)) {}
