#pragma once

#include <optional>

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include "app/beauty_preferences.h"
#include "app/json.h"

// Stand-in until the session state holder issue: the photo session,
// catalogue, generation and history parts of this class come with it.
// Here: the login state and beauty settings that start-up loads.
class WeddingProvider : public QObject {
    Q_OBJECT
public:
    explicit WeddingProvider(QObject* parent = nullptr);

    // Loads the stored login state; start-up awaits it. Schedules the update
    // check 2 s after it completes.
    QCoro::Task<> loadLoginState();
    void loadBeautyPrefs();

    QString loginCode() const { return m_loginCode; }
    const std::optional<Json>& authInfo() const { return m_authInfo; }
    bool isDeviceBound() const { return m_isDeviceBound; }
    std::optional<QString> supportQrPath() const { return m_supportQrPath; }
    int previewQualityLevel() const { return m_previewQualityLevel; }
    bool isBeautyEnabled() const { return m_beauty.isBeautyEnabled; }
    double smoothingIntensity() const { return m_beauty.smoothingIntensity; }
    double whiteningIntensity() const { return m_beauty.whiteningIntensity; }
    double faceSlimIntensity() const { return m_beauty.faceSlimIntensity; }
    double eyeEnlargeIntensity() const { return m_beauty.eyeEnlargeIntensity; }

signals:
    void changed();
    // The update check ran (its dialog belongs to the backend client).
    void updateCheckStarted();

private:
    void checkForUpdate();

    QString m_loginCode;
    std::optional<Json> m_authInfo;
    bool m_isDeviceBound = false;
    std::optional<QString> m_supportQrPath;
    int m_previewQualityLevel = 3;
    BeautyPreferences m_beauty;
};
