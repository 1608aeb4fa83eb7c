/*
 * Renders the source layers into one small picture, blurs it on demand and paints the matching
 * cut-out under each consumer. A shown consumer queues a refresh and starts the timer; ticks then
 * renew the picture until no consumer is visible. Blurs are made lazily during painting and cached
 * until the picture changes, so consumers with the same sigma share one.
 */
#include "camera/ui/camera_backdrop.h"

#include <cmath>

#include <QPainter>

#include "app/clock.h"
#include "app/image_blur.h"
#include "app/screen_base.h"

// Parented to owner, so it goes with the screen. The widgets are held as QPointers and turn null
// if they are deleted first.
CameraBackdrop::CameraBackdrop(ScreenBase* owner, QWidget* area, QList<QWidget*> sources)
    : QObject(owner), m_owner(owner), m_area(area) {
    for (QWidget* source : sources) m_sources.append(source);
}

void CameraBackdrop::addConsumer(QWidget* consumer) { m_consumers.append(consumer); }

bool CameraBackdrop::anyConsumerVisible() const {
    for (const auto& consumer : m_consumers) {
        if (consumer && consumer->isVisible()) return true;
    }
    return false;
}

// Consumers shown in the same event-loop pass share one queued refresh.
void CameraBackdrop::consumerShown() {
    // Queued: the consumer is being shown, perhaps inside a layout pass.
    if (!m_refreshQueued) {
        m_refreshQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_refreshQueued = false;
                refresh();
            },
            Qt::QueuedConnection);
    }
    if (!m_timer && m_owner->isMounted()) {
        m_timer = m_owner->startTimer(kRefreshMs, true, [this] { onTick(); });
    }
}

void CameraBackdrop::onTick() {
    // Without a visible consumer the tick cancels its own timer instead of rendering.
    if (!anyConsumerVisible()) {
        m_owner->cancelTimer(m_timer);
        return;
    }
    refresh();
}

void CameraBackdrop::refresh() {
    if (!m_area || !m_owner->isMounted()) return;
    const QSize size = m_area->size();
    if (size.isEmpty()) return;
    // 1920x1080 becomes 240x135. The minimum of 1 keeps a side shorter than 8 pixels from giving a
    // null image.
    const QSize small(std::max(1, size.width() / kDownscale),
                      std::max(1, size.height() / kDownscale));
    QImage image(small, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    {
        // The inner scope ends the painter before the image is compared and moved.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Uses the real ratio, not 1/8, because the division rounds down: a width of 1085 gives
        // 135, and the layers must still fill it exactly.
        painter.scale(double(small.width()) / size.width(), double(small.height()) / size.height());
        for (const auto& source : m_sources) {
            if (!source || !source->isVisible()) continue;
            painter.save();
            // mapTo() requires the source to be a descendant of the area.
            painter.translate(source->mapTo(m_area, QPoint(0, 0)));
            // DrawChildren alone leaves out the source's window background, so gaps keep the black
            // fill.
            source->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
            painter.restore();
        }
    }
    // Nothing under the consumers changed (a held frame, a stalled Live
    // View): the blur and the consumers' repaints are skipped, which are
    // most of a renewal's cost.
    if (image == m_small) return;
    m_small = std::move(image);
    // The cached blurs were made from the previous picture.
    m_blurred.clear();
    ++m_renewals;
    for (const auto& consumer : m_consumers) {
        if (consumer && consumer->isVisible()) consumer->update();
    }
}

QImage CameraBackdrop::blurred(double sigma) {
    if (m_small.isNull()) return {};
    // Sigmas that round to the same tenth share an entry: 10 and 10.04 both give key 100.
    const int key = int(std::lround(sigma * 10));
    auto it = m_blurred.find(key);
    if (it == m_blurred.end()) {
        // The sigma is given in screen pixels; the picture is smaller.
        it = m_blurred.insert(key, blurredImage(m_small, sigma / kDownscale));
    }
    return *it;
}

// Maps the consumer's rectangle into the small picture: with a 1920 wide area and a 240 wide
// picture, x 1600 and width 320 become 200 and 40. Before the first renewal nothing is painted.
// The consumer must be a descendant of the area.
void CameraBackdrop::paintUnder(QPainter& painter, const QWidget* consumer, double sigma) {
    if (!m_area || !consumer) return;
    const QImage picture = blurred(sigma);
    if (picture.isNull()) return;
    const QRect inArea(consumer->mapTo(m_area, QPoint(0, 0)), consumer->size());
    const double fx = double(picture.width()) / m_area->width();
    const double fy = double(picture.height()) / m_area->height();
    const QRectF source(inArea.x() * fx, inArea.y() * fy, inArea.width() * fx,
                        inArea.height() * fy);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(consumer->rect()), picture, source);
    painter.restore();
}
