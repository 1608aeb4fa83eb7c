#pragma once

#include <optional>

#include <QString>

class PreferenceStore;

// The camera settings both capture screens keep in the preference store,
// with their defaults.
struct CameraSettings {
    int previewQuarterTurns = 0;  // 0..3
    bool previewMirrored = false;
    bool captureMirrored = false;
    int countdownDuration = 3;  // seconds
    bool isFrontCamera = false;
    double cameraZoom = 0.0;  // fraction of the adapter's range
    std::optional<int> resolutionWidth;
    std::optional<int> resolutionHeight;
    double cameraExposure = 0.0;

    bool operator==(const CameraSettings&) const = default;
};

// The one reader and writer of the camera keys, shared by the single-photo
// and the strip capture screens, so a setting saved on one holds on the
// other. Reads go through the store's typed getters: a value of another
// type makes load() throw (PreferenceTypeError), and the caller keeps the
// defaults. Writers answer whether the value is on disk.
class CameraSettingsStore {
public:
    static inline const QString kPreviewQuarterTurns = QStringLiteral("preview_quarter_turns");
    static inline const QString kPreviewMirrored = QStringLiteral("preview_mirrored");
    static inline const QString kCaptureMirrored = QStringLiteral("capture_mirrored");
    static inline const QString kCountdownDuration = QStringLiteral("countdown_duration");
    static inline const QString kIsFrontCamera = QStringLiteral("is_front_camera");
    static inline const QString kCameraZoom = QStringLiteral("camera_zoom");
    static inline const QString kCameraExposure = QStringLiteral("camera_exposure");
    static inline const QString kResolutionWidth = QStringLiteral("camera_res_width");
    static inline const QString kResolutionHeight = QStringLiteral("camera_res_height");
    static inline const QString kDslrConfigPrefix = QStringLiteral("dslr_config_");

    // Defaults to the booth's preference store.
    explicit CameraSettingsStore(PreferenceStore* store = nullptr);

    CameraSettings load() const;

    bool setPreviewQuarterTurns(int turns);
    bool setPreviewMirrored(bool mirrored);
    bool setCaptureMirrored(bool mirrored);
    bool setCountdownDuration(int seconds);
    bool setCameraZoom(double zoom);
    bool setCameraExposure(double exposure);
    bool setResolution(int width, int height);

    // The stored DSLR value of a property key; throws like load().
    std::optional<QString> dslrConfig(const QString& key) const;
    bool setDslrConfig(const QString& key, const QString& value);

private:
    PreferenceStore& m_store;
};
