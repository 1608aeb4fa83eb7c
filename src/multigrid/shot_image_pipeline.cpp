/*
 * Turns the bytes of a capture into a JPEG cut to a slot's shape, as a small thumbnail or in full
 * quality. Both coroutines pass the work to renderInWorker, where renderShotJpeg encodes what
 * renderShot drew; an exception there comes back as text in a RenderOutcome. The thumbnail is
 * returned to the caller, while the full rendering is offered to the provider with the shot id
 * read before the wait, so the provider can turn down a late result.
 */
#include "multigrid/shot_image_pipeline.h"

#include <exception>

#include <QPainter>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include "app/clock.h"
#include "app/log_service.h"
#include "frames/fit_rect_for_aspect.h"
#include "frames/preview_orientation.h"
#include "frames/stitch_canvas.h"
#include "frames/strip_image_codec.h"
#include "multigrid/multi_grid_provider.h"

namespace {

// The rendering in a worker; the worker's own failure comes back as the
// error text, so the caller can name it.
struct RenderOutcome {
    // Empty together with an empty error when the encoder gave nothing; a thrown failure fills
    // error and leaves this empty.
    std::optional<QByteArray> jpeg;
    QString error;
};

// The arguments are taken by value because the coroutine is suspended while the worker runs;
// references could dangle by then.
QCoro::Task<RenderOutcome> renderInWorker(QByteArray capture, ShotGeometry geometry,
                                          ShotImagePipeline::Quality quality) {
    // Made outside the co_await expression: GCC 12 destroys lambda
    // temporaries inside one twice.
    QFuture<RenderOutcome> work = QtConcurrent::run([=] {
        RenderOutcome result;
        try {
            result.jpeg = ShotImagePipeline::renderShotJpeg(capture, geometry, quality);
        } catch (...) {
            result.error = StripImageCodec::failureText(std::current_exception());
        }
        return result;
    });
    RenderOutcome outcome = co_await work;
    co_return outcome;
}

}  // namespace

QImage ShotImagePipeline::renderShot(const QByteArray& capture, const ShotGeometry& geometry, Quality quality) {
    const bool thumbnail = quality == Quality::thumbnail;
    // As stored, without the orientation tag: the preview frames the crop
    // frame was drawn on carry none, and the stills must match them.
    const QImage decoded = StripImageCodec::decode(capture, thumbnail ? kThumbnailDecodeWidth : 0,
                                                   StripImageCodec::Orientation::asStored);
    // The % of a negative number is negative or zero in C++, so 4 is added before the second
    // modulo: -1 becomes 3, and 5 becomes 1.
    const int turns = ((geometry.quarterTurns % 4) + 4) % 4;
    const bool odd = turns % 2 == 1;
    const QRectF crop = fitRectForAspect(geometry.slotAspect, QSizeF(decoded.size()), false, turns);

    // cw and ch are the crop's sides before the turn, ow and oh those after it. A 3000 x 2000 crop
    // with one quarter turn stands 2000 x 3000; under the full cap of 2500, s is 0.833 and out is
    // 1667 x 2500.
    const double cw = crop.width();
    const double ch = crop.height();
    const double ow = odd ? ch : cw;
    const double oh = odd ? cw : ch;
    const double cap = thumbnail ? kThumbnailMaxSide : kFullMaxSide;
    const double longest = qMax(ow, oh);
    const double s = longest > cap ? cap / longest : 1.0;  // never enlarged
    const QSize out(qMax(1, qRound(ow * s)), qMax(1, qRound(oh * s)));
    if (!StripImageCodec::fitsBitmapLimit(out)) throw StripImageError("the shot would be too large");

    QImage rendered(out, QImage::Format_RGB32);
    if (rendered.isNull()) throw StripImageError("cannot make the shot's bitmap");
    // A new QImage has uninitialised pixels, and drawn is not rounded as out is, so an edge may
    // stay partly uncovered.
    rendered.fill(Qt::black);
    // Sized as before the turn, since the painter does the turning: 2500 x 1666.7 in the example
    // above.
    const QSizeF drawn(cw * s, ch * s);
    const PreparedImage prepared = prepareForTarget(decoded, crop, drawn);
    QPainter painter(&rendered);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // Puts the origin at the centre, so that the turn and the mirroring act about the middle and
    // the rectangle centred on zero fills the output. The true passed to setWorldTransform
    // combines it with this shift; without it the shift would be replaced.
    painter.translate(out.width() / 2.0, out.height() / 2.0);
    // Stood as the preview stood: turned, then mirrored as shown.
    painter.setWorldTransform(PreviewOrientation::transform(geometry.captureMirrored, turns), true);
    painter.drawImage(QRectF(QPointF(-drawn.width() / 2, -drawn.height() / 2), drawn), prepared.image,
                      prepared.source);
    painter.end();
    return rendered;
}

std::optional<QByteArray> ShotImagePipeline::renderShotJpeg(const QByteArray& capture, const ShotGeometry& geometry,
                                                            Quality quality) {
    const QImage shot = renderShot(capture, geometry, quality);
    return StripImageCodec::encodeJpeg(shot, quality == Quality::thumbnail ? kThumbnailJpegQuality
                                                                           : kFullJpegQuality);
}

QCoro::Task<std::optional<QByteArray>> ShotImagePipeline::makeFastThumbnail(QByteArray capture,
                                                                            ShotGeometry geometry) {
    const RenderOutcome outcome = co_await renderInWorker(capture, geometry, Quality::thumbnail);
    if (!outcome.error.isEmpty()) {
        debugPrint(QStringLiteral("[MultiGrid] 快速缩略图提取失败: ") + outcome.error);
        co_return std::nullopt;
    }
    std::optional<QByteArray> jpeg = outcome.jpeg;
    co_return jpeg;
}

QCoro::Task<> ShotImagePipeline::processShotHd(MultiGridProvider* provider, int slotIndex, QByteArray capture,
                                               ShotGeometry geometry) {
    QPointer<MultiGridProvider> target(provider);
    // Read before the wait: read afterwards, it could be the id of a retaken shot, and this
    // capture would pass for that one.
    const std::optional<quint64> shot = provider ? provider->shotId(slotIndex) : std::nullopt;
    const QString slotNumber = QString::number(slotIndex + 1);
    if (!shot) {
        debugPrint(QStringLiteral("[MultiGrid] 后台处理第 ") + slotNumber +
                   QStringLiteral(" 格原图异常: the slot holds no shot"));
        co_return;
    }
    debugPrint(QStringLiteral("[MultiGrid] 正在后台异步处理第 ") + slotNumber + QStringLiteral(" 格高清原图..."));
    const qint64 started = Clock::instance().nowMillis();
    const RenderOutcome outcome = co_await renderInWorker(capture, geometry, Quality::full);
    if (!outcome.error.isEmpty()) {
        debugPrint(QStringLiteral("[MultiGrid] 后台处理第 ") + slotNumber + QStringLiteral(" 格原图异常: ") +
                   outcome.error);
        co_return;
    }
    // The QPointer turns null if the provider is destroyed during the wait, so it must be tested
    // here and not before.
    if (!outcome.jpeg || !target) co_return;
    if (!target->setShotHdBytes(slotIndex, *outcome.jpeg, *shot)) {
        debugPrint(QStringLiteral("[MultiGrid] 第 ") + slotNumber +
                   QStringLiteral(" 格已重拍或会话已重置，丢弃过期的高清原图"));
        co_return;
    }
    debugPrint(QStringLiteral("[MultiGrid] ⚡ 第 ") + slotNumber + QStringLiteral(" 格高清原图后台编码回写成功！耗时: ") +
               QString::number(Clock::instance().nowMillis() - started) + QStringLiteral("ms"));
}
