#pragma once

#include <QObject>
#include <QVariantList>

// Stand-in until the guest photo flow issue, which loads the cached photo
// list ("live_camera_photos_" + event) and runs the uploads. Here: the empty
// photo list it starts with when first looked up.
class LiveCameraProvider : public QObject {
    Q_OBJECT
public:
    explicit LiveCameraProvider(QObject* parent = nullptr);

    const QVariantList& photos() const { return m_photos; }

signals:
    void changed();

private:
    QVariantList m_photos;
};
