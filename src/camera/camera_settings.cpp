/*
 * Reads the camera settings out of the preference store into one record and writes them back one
 * key at a time. Nothing is cached here: load() asks the store again on each call, and bad ranges
 * are dealt with on reading, not on writing.
 */
#include "camera/camera_settings.h"

#include <algorithm>
#include <limits>

#include "app/preference_store.h"

namespace {
// Limits instead of wrapping: a stored 3000000000 comes back as 2147483647.
int toInt(qint64 value) {
    return int(std::clamp<qint64>(value, std::numeric_limits<int>::min(),
                                  std::numeric_limits<int>::max()));
}
}  // namespace

CameraSettingsStore::CameraSettingsStore(PreferenceStore* store)
    : m_store(store ? *store : PreferenceStore::instance()) {}

CameraSettings CameraSettingsStore::load() const {
    CameraSettings s;
    // C++ keeps the sign in a remainder, hence the added 4: -1 gives -1, then 3, and 5 gives 1.
    // The result stays within 0..3.
    if (const auto turns = m_store.getInt(kPreviewQuarterTurns))
        s.previewQuarterTurns = int(((*turns % 4) + 4) % 4);
    s.previewMirrored = m_store.getBool(kPreviewMirrored).value_or(false);
    s.captureMirrored = m_store.getBool(kCaptureMirrored).value_or(false);
    // A missing key leaves the record's default of 3 seconds in place.
    if (const auto seconds = m_store.getInt(kCountdownDuration)) s.countdownDuration = toInt(*seconds);
    s.isFrontCamera = m_store.getBool(kIsFrontCamera).value_or(false);
    s.cameraZoom = m_store.getDouble(kCameraZoom).value_or(0.0);
    // Without a stored value the optional stays empty, so "no resolution chosen" can be told from
    // a stored number.
    if (const auto width = m_store.getInt(kResolutionWidth)) s.resolutionWidth = toInt(*width);
    if (const auto height = m_store.getInt(kResolutionHeight)) s.resolutionHeight = toInt(*height);
    s.cameraExposure = m_store.getDouble(kCameraExposure).value_or(0.0);
    return s;
}

// Stored as given; load() folds the number into 0..3.
bool CameraSettingsStore::setPreviewQuarterTurns(int turns) {
    return m_store.setInt(kPreviewQuarterTurns, turns);
}
bool CameraSettingsStore::setPreviewMirrored(bool mirrored) {
    return m_store.setBool(kPreviewMirrored, mirrored);
}
bool CameraSettingsStore::setCaptureMirrored(bool mirrored) {
    return m_store.setBool(kCaptureMirrored, mirrored);
}
bool CameraSettingsStore::setCountdownDuration(int seconds) {
    return m_store.setInt(kCountdownDuration, seconds);
}
bool CameraSettingsStore::setCameraZoom(double zoom) { return m_store.setDouble(kCameraZoom, zoom); }
bool CameraSettingsStore::setCameraExposure(double exposure) {
    return m_store.setDouble(kCameraExposure, exposure);
}
bool CameraSettingsStore::setResolution(int width, int height) {
    // Both writes run before the results are combined, so a failed width does not skip the height.
    // After a false answer one of the two may still have been stored.
    const bool w = m_store.setInt(kResolutionWidth, width);
    const bool h = m_store.setInt(kResolutionHeight, height);
    return w && h;
}

std::optional<QString> CameraSettingsStore::dslrConfig(const QString& key) const {
    return m_store.getString(kDslrConfigPrefix + key);
}

bool CameraSettingsStore::setDslrConfig(const QString& key, const QString& value) {
    return m_store.setString(kDslrConfigPrefix + key, value);
}
