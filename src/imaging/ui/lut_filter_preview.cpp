/*
 * Turns a photo and a filter into the picture painted over the widget's box. setInputs stores new
 * inputs, raises the token when the result would differ and calls start, which does nothing before
 * the first show or while a pass runs. The pass is the coroutine work: it waits for the decode,
 * the filter cube and the bake in turn, and repeats until the token it began with is still
 * current. Painting takes shownImage and caches a scaled copy.
 */
#include "imaging/ui/lut_filter_preview.h"

#include <cmath>
#include <exception>

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QtConcurrent>
#include <qcoro/qcorofuture.h>

#include "app/log_service.h"
#include "imaging/opencv_lut_engine.h"

namespace {

bool sameBytes(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size()) return false;
    // Copies that share one buffer are settled by the pointer, so only separate buffers are
    // compared byte by byte.
    return a.constData() == b.constData() || a == b;
}

bool samePhoto(const LutFilterPreview::Inputs& a, const LutFilterPreview::Inputs& b) {
    return a.image.cacheKey() == b.image.cacheKey() && sameBytes(a.imageBytes, b.imageBytes) &&
           a.decodeWidth == b.decodeWidth;
}

bool hasPhoto(const LutFilterPreview::Inputs& in) {
    return !in.image.isNull() || !in.imageBytes.isEmpty();
}

}  // namespace

LutFilterPreview::LutFilterPreview(QWidget* parent) : LutFilterPreview(Inputs{}, parent) {}

LutFilterPreview::LutFilterPreview(Inputs inputs, QWidget* parent)
    : ScreenBase(parent), m_inputs(std::move(inputs)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void LutFilterPreview::setInputs(Inputs inputs) {
    const bool photoChanged = !samePhoto(inputs, m_inputs);
    const bool bakeChanged =
        photoChanged || inputs.lut != m_inputs.lut || inputs.applyCurves != m_inputs.applyCurves;
    m_inputs = std::move(inputs);
    if (!bakeChanged) return;
    // A pass in progress notices the new value at its next check; the start call below returns at
    // once while one runs.
    ++m_token;
    // Nothing to bake, or nothing to bake it on: the old result must go at
    // once, even while a bake runs (its result will be dropped).
    if (!wantsBake() || !hasPhoto(m_inputs)) m_baked = QImage();
    if (m_inputs.imageBytes.isEmpty()) m_plain = QImage();
    update();
    emit shownImageChanged();
    start();
}

void LutFilterPreview::setCornerRadius(qreal radius) {
    m_radius = radius;
    update();
}

QImage LutFilterPreview::shownImage() const {
    if (wantsBake() && !m_baked.isNull()) return m_baked;
    if (!m_inputs.image.isNull()) return m_inputs.image;
    return m_inputs.imageBytes.isEmpty() ? QImage() : m_plain;
}

QImage LutFilterPreview::decode(const QByteArray& bytes, std::optional<int> width) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    if (width && *width > 0) {
        QSize size = reader.size();
        // A photo stored as 4000 x 3000 that needs a quarter turn is 3000 x 4000 upright, so width
        // 200 gives height 267; the reader is then asked for 267 x 200 and turns that into 200 x
        // 267. Narrower photos, and those whose size isn't known before reading, are read at full
        // size.
        if (reader.transformation() & QImageIOHandler::TransformationRotate90) size.transpose();
        if (size.width() > *width && size.height() > 0) {
            const int height =
                std::max(1, int(std::lround(double(size.height()) * *width / size.width())));
            // The reader scales before it applies the orientation.
            QSize scaled(*width, height);
            if (reader.transformation() & QImageIOHandler::TransformationRotate90) {
                scaled.transpose();
            }
            reader.setScaledSize(scaled);
        }
    }
    return reader.read();
}

bool LutFilterPreview::plainMatches() const {
    return !m_plain.isNull() && sameBytes(m_plainBytes, m_inputs.imageBytes) &&
           m_plainWidth == m_inputs.decodeWidth;
}

void LutFilterPreview::showEvent(QShowEvent* event) {
    ScreenBase::showEvent(event);
    // Only the first show starts work; inputs set earlier were just stored.
    if (m_started) return;
    m_started = true;
    start();
}

void LutFilterPreview::start() {
    // A running pass picks the new inputs up when it finishes its step.
    if (!m_started || m_busy || !isMounted()) return;
    work();
}

QCoro::Task<> LutFilterPreview::work() {
    m_busy = true;
    // The widget can be deleted while the coroutine is suspended. The guard is a local, so it can
    // still be asked, and co_return can leave before members are touched.
    const ScreenGuard alive = guard();
    for (;;) {
        // Token and inputs are taken together, since setInputs may replace the members during a
        // co_await.
        const int token = m_token;
        const Inputs in = m_inputs;
        QImage source = in.image;
        if (source.isNull() && !in.imageBytes.isEmpty()) {
            if (plainMatches()) {
                source = m_plain;
            } else {
                QImage decoded = co_await QtConcurrent::run(&LutFilterPreview::decode,
                                                            in.imageBytes, in.decodeWidth);
                if (!alive) co_return;
                // Tests the photo and not the token: when only the filter changed meanwhile, this
                // decode is still right and the next round reuses it.
                if (sameBytes(m_inputs.imageBytes, in.imageBytes) &&
                    m_inputs.decodeWidth == in.decodeWidth) {
                    m_plain = decoded;
                    m_plainBytes = in.imageBytes;
                    m_plainWidth = in.decodeWidth;
                    update();
                    emit shownImageChanged();
                }
                source = decoded;
            }
        }
        if (token == m_token && !source.isNull() && (in.lut || in.applyCurves)) {
            // An exception must not leave the coroutine, or m_busy would stay true and no later
            // pass could start. A failed bake is logged and not retried until the inputs change.
            try {
                std::optional<QList<float>> curves;
                // Without a curve table the curve stage is skipped: a table of
                // zeros would turn the photo white.
                if (in.applyCurves) curves = LutService::instance().curveTable();
                std::optional<LutCube> cube;
                if (in.lut) {
                    QFuture<LutCube> loading = LutService::instance().loadCube(in.lut);
                    cube = co_await loading;
                    if (!alive) co_return;
                }
                QImage result = source;
                if (curves || cube) {
                    QFuture<QImage> bake = OpenCvLutEngine::applyToImage(curves, cube, source);
                    result = co_await bake;
                    if (!alive) co_return;
                }
                if (token == m_token && !result.isNull()) {
                    m_baked = result;
                    update();
                    emit shownImageChanged();
                }
            } catch (const std::exception& e) {
                debugPrint(QStringLiteral("[LutFilterPreview] 烘焙预览异常: ") +
                           QString::fromUtf8(e.what()));
            } catch (...) {
                debugPrint(QStringLiteral("[LutFilterPreview] 烘焙预览异常: unknown error"));
            }
        }
        // If the token was 5 at the start and two changes made it 7 during the bake, the result is
        // dropped and another round runs for 7; 6 is never baked. No co_await lies between this
        // test and the reset of m_busy, so no change can slip in there.
        if (token == m_token) break;
    }
    m_busy = false;
}

void LutFilterPreview::paintEvent(QPaintEvent*) {
    const QImage image = shownImage();
    if (image.isNull() || width() < 1 || height() < 1) return;
    const qreal dpr = devicePixelRatioF();
    // Sizes are in device pixels: a 100 x 100 box at ratio 2 gives a target of 200 x 200. A 600 x
    // 300 photo is then scaled to 400 x 200 and loses 100 pixels on the left and on the right.
    const QSize target = (QSizeF(size()) * dpr).toSize();
    if (m_scaledKey != image.cacheKey() || m_scaledSize != target || m_scaled.isNull()) {
        // Cover: scale until both sides are filled, then crop the middle.
        const QSize covered = image.size().scaled(target, Qt::KeepAspectRatioByExpanding);
        const QImage scaled =
            image.scaled(covered, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const QRect middle((covered.width() - target.width()) / 2,
                           (covered.height() - target.height()) / 2, target.width(),
                           target.height());
        m_scaled = QPixmap::fromImage(scaled.copy(middle));
        m_scaled.setDevicePixelRatio(dpr);
        m_scaledKey = image.cacheKey();
        m_scaledSize = target;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_radius > 0) {
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), m_radius, m_radius);
        painter.setClipPath(clip);
    }
    painter.drawPixmap(0, 0, m_scaled);
}
