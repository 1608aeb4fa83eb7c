/*
 * Shows a composite on the result screens as a faint blurred backdrop and as a sharp picture in a
 * tilted frame. The backdrop has a worker thread decode and blur the bytes, then stores and paints
 * the image back on the widget's thread. The framed view decodes at once and works out its frame
 * from the image, window and widget sizes, both for painting and for the area kept clear of snack
 * bars.
 */
#include "app/ui/result_backdrop.h"

#include <cmath>

#include <QFutureWatcher>
#include <QPainter>
#include <QPainterPath>
#include <QtConcurrent>

#include "app/overlay_host.h"
#include "app/ui/kiosk_style.h"

namespace {

constexpr double kTilt = 0.02;  // radians
constexpr int kFramePad = 14;
constexpr int kShadowBlur = 24;

}  // namespace

// ---- PrintBackdrop -------------------------------------------------------------------------

PrintBackdrop::PrintBackdrop(BlurFunction blur, QWidget* parent)
    : ScreenBase(parent), m_blur(std::move(blur)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PrintBackdrop::setComposite(const QByteArray& bytes) {
    if (bytes.constData() == m_bytes.constData() && bytes.size() == m_bytes.size()) return;
    if (bytes == m_bytes) return;
    m_bytes = bytes;
    m_blurred = QImage();
    m_blurredFor = QSize();
    startBlur();
    update();
}

void PrintBackdrop::resizeEvent(QResizeEvent* event) {
    ScreenBase::resizeEvent(event);
    // Also starts the first blur when the composite came before the widget had a size, since
    // startBlur() gives up on an empty one.
    if (!m_bytes.isEmpty() && m_blurredFor != size()) startBlur();
}

void PrintBackdrop::startBlur() {
    if (!m_blur || m_bytes.isEmpty() || size().isEmpty()) return;
    // Each run keeps its own number. If a resize starts run 2 while run 1 is still working, run 1
    // ends with 1 against 2 and its image is dropped.
    const int generation = ++m_generation;
    m_running = true;
    auto* watcher = new QFutureWatcher<QImage>(this);
    const QSize target = size();
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, generation, target] {
        watcher->deleteLater();
        if (!isMounted() || generation != m_generation) return;
        m_running = false;
        m_blurred = watcher->result();
        m_blurredFor = target;
        update();
    });
    // The worker gets copies of the function, bytes and size, so it does not touch the widget. The
    // future is set after connecting, so finished cannot be missed.
    watcher->setFuture(QtConcurrent::run([blur = m_blur, bytes = m_bytes, target] {
        return blur(KioskStyle::decodeImageBytes(bytes), target);
    }));
}

void PrintBackdrop::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), KioskStyle::kPage);
    if (!m_blurred.isNull()) {
        p.setOpacity(0.2);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(rect(), m_blurred);
    }
}

// ---- CompositeView -------------------------------------------------------------------------

CompositeView::CompositeView(ShadowFunction shadow, QWidget* parent)
    : QWidget(parent), m_makeShadow(std::move(shadow)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void CompositeView::setComposite(const QByteArray& bytes) {
    if (bytes.constData() == m_bytes.constData() && bytes.size() == m_bytes.size()) return;
    m_bytes = bytes;
    m_image = KioskStyle::decodeImageBytes(bytes);
    markFrame();
    update();
}

// Repeats the translation and rotation of paintEvent(), so the two must change together. The
// result is the upright box around the tilted frame, clipped to the widget.
QRect CompositeView::shownFrame() const {
    const QRectF frame = frameRect();
    if (frame.isEmpty()) return {};
    QTransform placed;
    placed.translate(width() / 2.0, height() / 2.0);
    placed.rotate(kTilt * 180.0 / M_PI);
    return placed.mapRect(frame).toAlignedRect() & rect();
}

void CompositeView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    markFrame();
}

void CompositeView::markFrame() {
    // The guest's picture, and the download code printed into it, stay in
    // sight under a note.
    OverlayHost::keepClearOfSnackBars(this, shownFrame());
}

// Fits by width first, then by height if that is too tall; the result is centred on the origin.
// For a 1000x1500 image with window and widget both 1920x1080, the limits are 1248 and 918: width
// gives 1220x1830, taller than 890, so the picture becomes about 593x890 and the frame 621x918.
QRectF CompositeView::frameRect() const {
    if (m_image.isNull()) return {};
    const QSize screen = window() ? window()->size() : size();
    const double maxW = std::min(screen.width() * 0.65, width() - 48.0);
    const double maxH = std::min(screen.height() * 0.85, height() - 48.0);
    const double aspect = double(m_image.width()) / m_image.height();
    double w = maxW - 2 * kFramePad;
    double h = w / aspect;
    if (h > maxH - 2 * kFramePad) {
        h = maxH - 2 * kFramePad;
        w = h * aspect;
    }
    if (w <= 0 || h <= 0) return {};
    return QRectF(-w / 2 - kFramePad, -h / 2 - kFramePad, w + 2 * kFramePad, h + 2 * kFramePad);
}

const QImage& CompositeView::shadowFor(QSize size) {
    if (m_shadowFor != size) {
        m_shadow = m_makeShadow ? m_makeShadow(size, kShadowBlur) : QImage();
        m_shadowFor = size;
    }
    return m_shadow;
}

void CompositeView::paintEvent(QPaintEvent*) {
    const QRectF frame = frameRect();
    if (frame.isEmpty()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.translate(width() / 2.0, height() / 2.0);
    p.rotate(kTilt * 180.0 / M_PI);
    const QImage& shadow = shadowFor(frame.size().toSize());
    // The shadow has 48 px of room on each side, so it starts that far outside the frame, then
    // moves 6 right and 12 down.
    p.drawImage(QPointF(frame.left() - 2 * kShadowBlur + 6, frame.top() - 2 * kShadowBlur + 12),
                shadow);
    QPainterPath card;
    card.addRoundedRect(frame, 6, 6);
    p.fillPath(card, Qt::white);
    p.drawImage(frame.adjusted(kFramePad, kFramePad, -kFramePad, -kFramePad), m_image);
}
