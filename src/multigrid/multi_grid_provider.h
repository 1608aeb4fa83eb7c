#pragma once

#include <QObject>

#include "app/beauty_preferences.h"

// Stand-in until the multi-grid photobooth issue, which adds templates,
// shots, retakes and stitching. Here: the beauty settings it loads when it
// is first looked up.
class MultiGridProvider : public QObject {
    Q_OBJECT
public:
    explicit MultiGridProvider(QObject* parent = nullptr);

    void loadBeautyPrefs();

    bool isBeautyEnabled() const { return m_beauty.isBeautyEnabled; }
    double smoothingIntensity() const { return m_beauty.smoothingIntensity; }
    double whiteningIntensity() const { return m_beauty.whiteningIntensity; }
    double faceSlimIntensity() const { return m_beauty.faceSlimIntensity; }
    double eyeEnlargeIntensity() const { return m_beauty.eyeEnlargeIntensity; }

signals:
    void changed();

private:
    // Smoothing starts at 1.0 here, not 5.0 as in the single-photo flow.
    BeautyPreferences m_beauty{.smoothingIntensity = 1.0};
};
