/*
 * Paints preview frames through one transform that serves both drawing and the mapping of taps, so
 * the two agree on mirror, turn and fit. The view takes the source's present frame when it is
 * built and reads the next one on each frameChanged. Until a good frame has come it paints the
 * busy ring or the placeholder text.
 */
#include "camera/ui/camera_frame_view.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>

namespace {

class FrameViewFactory : public CameraPreviewFactory {
public:
    QWidget* create(const PreviewSpec& spec, QWidget* parent) override {
        return new CameraFrameView(spec, parent);
    }
};

}  // namespace

CameraFrameView::CameraFrameView(PreviewSpec spec, QWidget* parent)
    : QWidget(parent), m_spec(std::move(spec)) {
    // Qt then skips clearing the background, so paintEvent() must cover the whole widget itself;
    // its black fill does.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Keeps the turns in 0..3, for negative values too: 5 becomes 1 and -1 becomes 3.
    m_spec.quarterTurns &= 3;
    if (m_spec.source) {
        m_frame = m_spec.source->frame();
        connect(m_spec.source.get(), &PreviewFrameSource::frameChanged, this, [this] {
            const QImage next = m_spec.source->frame();
            // An undecodable frame leaves the last good one on screen.
            if (!next.isNull() || m_frame.isNull()) m_frame = next;
            // Once a good frame is held, a null one never replaces it, so the ring need not be
            // started again.
            if (m_spinner && !m_frame.isNull()) m_spinner->stop();
            update();
        });
    }
    if (m_spec.busy) {
        m_spinner = new QTimer(this);
        m_spinner->setInterval(50);
        connect(m_spinner, &QTimer::timeout, this, [this] {
            // 30 degrees every 50 ms is a full turn in 12 steps, or 600 ms.
            m_spinnerAngle = (m_spinnerAngle + 30) % 360;
            update();
        });
        if (m_frame.isNull()) m_spinner->start();
    }
}

CameraFrameView::~CameraFrameView() = default;

void CameraFrameView::setQuarterTurns(int quarterTurns) {
    m_spec.quarterTurns = quarterTurns & 3;
    update();
}

void CameraFrameView::setMirror(bool mirror) {
    m_spec.mirror = mirror;
    update();
}

QTransform CameraFrameView::currentTransform() const {
    return previewTransform(m_spec.mirror, m_spec.quarterTurns, QSizeF(m_frame.size()),
                            QRectF(rect()));
}

// Maps the point back through the inverse of the painting transform and divides by the frame's
// size. In a 1920 x 1080 frame, pixel (960, 270) becomes (0.5, 0.25). Points on the black bars
// fall outside the frame and give none; the far edges still count and give 1.
std::optional<QPointF> CameraFrameView::framePointAt(QPointF widgetPoint) const {
    if (m_frame.isNull()) return std::nullopt;
    bool invertible = false;
    const QTransform inverse = currentTransform().inverted(&invertible);
    if (!invertible) return std::nullopt;
    const QPointF p = inverse.map(widgetPoint);
    if (p.x() < 0 || p.y() < 0 || p.x() > m_frame.width() || p.y() > m_frame.height())
        return std::nullopt;
    return QPointF(p.x() / m_frame.width(), p.y() / m_frame.height());
}

void CameraFrameView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!m_frame.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Set after the black fill, which needs plain widget coordinates.
        painter.setTransform(currentTransform());
        painter.drawImage(QPointF(0, 0), m_frame);
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_spec.busy) {
        const double size = 48;
        const QRectF ring(width() / 2.0 - size / 2, height() / 2.0 - size / 2, size, size);
        painter.setPen(QPen(QColor(255, 255, 255, 60), 4));
        painter.drawEllipse(ring);
        painter.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arcs in sixteenths of a degree, counter-clockwise; the minus sign makes the
        // 100 degree arc run clockwise.
        painter.drawArc(ring, -m_spinnerAngle * 16, 100 * 16);
        return;
    }
    if (!m_spec.placeholderText.isEmpty()) {
        QFont font = painter.font();
        font.setPixelSize(18);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, m_spec.placeholderText);
    }
}

void CameraFrameView::installAsPreviewFactory() {
    // Static because its address is handed out and has to stay valid after this call.
    static FrameViewFactory factory;
    CameraPreviewFactory::install(&factory);
}
