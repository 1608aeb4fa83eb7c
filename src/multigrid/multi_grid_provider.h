#pragma once

#include <QObject>

// Stand-in until the multi-grid photobooth issue, which adds templates,
// shots, retakes and stitching. Here: the beauty settings it loads when it
// is first looked up.
class MultiGridProvider : public QObject {
    Q_OBJECT
public:
    explicit MultiGridProvider(QObject* parent = nullptr);

    void loadBeautyPrefs();

    bool isBeautyEnabled() const { return m_isBeautyEnabled; }
    double smoothingIntensity() const { return m_smoothingIntensity; }
    double whiteningIntensity() const { return m_whiteningIntensity; }
    double faceSlimIntensity() const { return m_faceSlimIntensity; }
    double eyeEnlargeIntensity() const { return m_eyeEnlargeIntensity; }

signals:
    void changed();

private:
    bool m_isBeautyEnabled = false;
    double m_smoothingIntensity = 1.0;
    double m_whiteningIntensity = 1.0;
    double m_faceSlimIntensity = 0.0;
    double m_eyeEnlargeIntensity = 0.0;
};
