#pragma once

#include <QImage>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QWidget>

class ClockTimer;
class ScreenBase;

// The blurred picture behind the camera screen's glass panel, error dialog
// and processing veil. It is made from the layers under them (the preview
// and the viewfinder) rendered at an eighth of their size, and renewed at
// most about 15 times a second, only while one of its consumers is shown.
class CameraBackdrop : public QObject {
    Q_OBJECT
public:
    static constexpr int kRefreshMs = 66;
    static constexpr int kDownscale = 8;

    // area: the widget whose coordinates the backdrop covers; sources: the
    // layers rendered into it, bottom first. owner runs the refresh timer.
    CameraBackdrop(ScreenBase* owner, QWidget* area, QList<QWidget*> sources);

    // A view painted with the backdrop; it is repainted on every renewal.
    void addConsumer(QWidget* consumer);
    // Makes a new backdrop now (and keeps renewing while a consumer shows).
    void refresh();
    // Called by a consumer when it is shown.
    void consumerShown();

    // The blurred backdrop of the whole area at reduced size; null before
    // the first renewal.
    QImage blurred(double sigma);
    // Paints the part of the blurred backdrop under consumer into its rect.
    void paintUnder(QPainter& painter, const QWidget* consumer, double sigma);
    int renewals() const { return m_renewals; }

private:
    bool anyConsumerVisible() const;
    void onTick();

    ScreenBase* m_owner;
    QPointer<QWidget> m_area;
    QList<QPointer<QWidget>> m_sources;
    QList<QPointer<QWidget>> m_consumers;
    QImage m_small;
    QMap<int, QImage> m_blurred;  // by sigma x 10
    ClockTimer* m_timer = nullptr;
    bool m_refreshQueued = false;
    int m_renewals = 0;
};
