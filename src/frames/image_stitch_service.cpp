/*
 * Composes print images from encoded layers: the render functions decode the layers, paint them
 * bottom to top on a StitchCanvas and encode the result with finish(). Boxes and slots are given
 * in the coordinates of one half, and drawTwice takes care of the other. A layer that fails is
 * logged and left out, except the AI portrait, without which there is no result. A failure of the
 * whole job is logged and comes back as an empty optional instead of an exception. The coroutines
 * at the end run the matching render function through QtConcurrent and await its future, so
 * decoding and painting do not block the caller.
 */
#include "frames/image_stitch_service.h"

#include <cmath>
#include <exception>

#include <QImage>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include "app/log_service.h"
#include "frames/fit_rect_for_aspect.h"
#include "frames/stitch_canvas.h"
#include "frames/strip_image_codec.h"

namespace {

const QString kTag = QStringLiteral("[ImageStitchService] ");

void say(const QString& text) { debugPrint(kTag + text); }

// Twelve significant digits without trailing zeros: 1800.0 is logged as 1800, and 0.1 + 0.2 as
// 0.3.
QString num(double value) { return QString::number(value, 'g', 12); }

// Draws one whole layer over both halves; a failure leaves it out.
void drawWholeLayer(StitchCanvas& canvas, const std::optional<QByteArray>& bytes, const QSizeF& half,
                    const QString& failureLine) {
    // An absent layer is normal and leaves no failure line in the log.
    if (!bytes) return;
    try {
        canvas.drawTwice(StripImageCodec::decode(*bytes), QRectF(QPointF(0, 0), half));
    } catch (...) {
        say(failureLine + StripImageCodec::failureText(std::current_exception()));
    }
}

// Writes a log line and paints nothing; drawTwice has already handled the second half. A clip type
// other than these two logs nothing.
void copyLine(ClipType clipType, const QString& what, const QSizeF& half) {
    if (clipType == ClipType::vertical) {
        say(what + QStringLiteral("：执行右侧复制绘制，偏移量: ") + num(half.width()));
    } else if (clipType == ClipType::horizontal) {
        say(what + QStringLiteral("：执行下方复制绘制，偏移量: ") + num(half.height()));
    }
}

// Backend geometry is used only when it can be drawn.
void requireUsableBox(const QRectF& box) {
    // The comparisons are written as !(x > 0) so that NaN fails too, while isfinite stops
    // infinity, which would pass them. A negative x or y is accepted, so a box may start outside
    // the half.
    if (!std::isfinite(box.x()) || !std::isfinite(box.y()) || !std::isfinite(box.width()) ||
        !std::isfinite(box.height()) || !(box.width() > 0) || !(box.height() > 0)) {
        // The callers run this inside a try block for the layer, so the text ends up in that
        // layer's log line.
        throw StripImageError("unusable box " + num(box.x()).toStdString() + "," + num(box.y()).toStdString() + " " +
                              num(box.width()).toStdString() + "x" + num(box.height()).toStdString());
    }
}

// A photo cropped to its box's shape, keeping the top where the faces are.
void drawCroppedTwice(StitchCanvas& canvas, const QByteArray& bytes, const QRectF& box) {
    // Must come before the division below, which needs a height above zero, and it also spares
    // decoding a picture that has nowhere to go.
    requireUsableBox(box);
    const QImage image = StripImageCodec::decode(bytes);
    // A 1200x1800 photo for a 600x800 box (aspect 0.75) keeps its top 1200x1600, and the lowest
    // 200 rows are dropped. A photo too wide for the box loses equal parts left and right.
    canvas.drawTwice(image, box, fitRectForAspect(box.width() / box.height(), QSizeF(image.size()), true));
}

// Takes the whole picture and fits it to the box without cropping, so its proportions change when
// the box has another shape. Used for layers where cutting off an edge would lose content, such as
// a frame or a QR code.
void drawStretchedTwice(StitchCanvas& canvas, const QByteArray& bytes, const QRectF& box) {
    requireUsableBox(box);
    canvas.drawTwice(StripImageCodec::decode(bytes), box);
}

}  // namespace

// The template's own size counts only when both sides are positive; with one missing, both are
// derived from the slots.
QSizeF ImageStitchService::stripHalfSize(const MultiGridTemplate& layout) {
    if (layout.width > 0 && layout.height > 0) return QSizeF(layout.width, layout.height);
    double w = 0;
    double h = 0;
    // The far edges of the slots give the size: slots of 600x400 at (0, 0) and (0, 420) make a
    // half of 600x820.
    for (const TemplateSlot& slot : layout.gridList) {
        w = qMax(w, slot.x + slot.width);
        h = qMax(h, slot.y + slot.height);
    }
    // Each side falls back to 1000 by itself, so a template with neither size nor slots still gets
    // a 1000x1000 half.
    return QSizeF(w > 0 ? w : 1000, h > 0 ? h : 1000);
}

// Gives the largest centred part of the image with the slot's shape. It divides by the slot's
// sides, so the slot must have an area; renderMultiGrid checks that first. Unlike
// drawCroppedTwice, it centres tall pictures as well instead of keeping their top.
QRectF ImageStitchService::coverSourceRect(const QSizeF& image, const QSizeF& slot) {
    const double s = slot.width() / slot.height();
    const double a = image.width() / image.height();
    if (a > s) {
        // A 3000x2000 photo for a square slot keeps 2000x2000 starting at x = 500.
        const double sw = image.height() * s;
        return QRectF((image.width() - sw) / 2, 0, sw, image.height());
    }
    // A 2000x3000 photo for a square slot keeps 2000x2000 starting at y = 500.
    const double sh = image.width() / s;
    return QRectF(0, (image.height() - sh) / 2, image.width(), sh);
}

// Paints the backup background, the photos, the frame overlay and then the background, each over
// the ones before. Photos and slots are paired by index, and photos beyond the last slot are
// ignored.
std::optional<StitchedImage> ImageStitchService::renderMultiGrid(const std::optional<QByteArray>& background,
                                                                 const std::optional<QByteArray>& backupBackground,
                                                                 const std::optional<QByteArray>& frameOverlay,
                                                                 const QList<MultiGridPhoto>& photos,
                                                                 const MultiGridTemplate& layout) {
    const qsizetype slotCount = layout.gridList.size();
    // Too few photos end the job before a canvas is made; the slot loop relies on this when it
    // indexes photos.
    if (photos.size() < slotCount) {
        say(QStringLiteral("照片数量不足: ") + QString::number(photos.size()) + QLatin1Char('/') +
            QString::number(slotCount));
        return std::nullopt;
    }
    try {
        say(QStringLiteral("开始拼图：template.totalWidth=") + num(layout.width) +
            QStringLiteral(", template.totalHeight=") + num(layout.height) + QStringLiteral(", clipType=") +
            toText(layout.clipType));
        const QSizeF half = stripHalfSize(layout);
        say(QStringLiteral("画布尺寸修正为: ") + num(half.width()) + QLatin1Char('x') + num(half.height()));
        const QString trigger = QStringLiteral(" (触发类型=") + toText(layout.clipType) + QLatin1Char(')');
        // These branches just log the doubling, for example 600 to 1200; the canvas works out its
        // real size from half and the clip type.
        if (layout.clipType == ClipType::vertical) {
            say(QStringLiteral("纵向裁剪：画布宽度由 ") + num(half.width()) + QStringLiteral(" 翻倍为 ") +
                num(half.width() * 2) + trigger);
        } else if (layout.clipType == ClipType::horizontal) {
            say(QStringLiteral("横向裁剪：画布高度由 ") + num(half.height()) + QStringLiteral(" 翻倍为 ") +
                num(half.height() * 2) + trigger);
        }

        StitchCanvas canvas(half, layout.clipType);
        // Checked before painting; the throw goes to the outer catch, which logs it and returns
        // nothing.
        if (!canvas.isValid()) {
            const QSizeF size = StitchCanvas::canvasSize(half, layout.clipType);
            throw StripImageError("cannot make a canvas of " + num(size.width()).toStdString() + "x" +
                                  num(size.height()).toStdString() + " pixels");
        }

        if (backupBackground) {
            say(QStringLiteral("正在绘制备用背景..."));
            drawWholeLayer(canvas, backupBackground, half, QStringLiteral("绘制备用背景失败: "));
            copyLine(layout.clipType, QStringLiteral("备用背景"), half);
        }

        say(QStringLiteral("正在绘制照片层，共 ") + QString::number(slotCount) + QStringLiteral(" 个槽位"));
        for (qsizetype i = 0; i < slotCount; ++i) {
            const TemplateSlot& slot = layout.gridList[i];
            // The try block is inside the loop, so a broken photo costs its own slot and the
            // remaining slots are still painted.
            try {
                // A slot without area has no shape to crop to; it stays empty.
                if (!(slot.width > 0) || !(slot.height > 0)) throw StripImageError("the slot has no area");
                const QImage photo = StripImageCodec::decode(photos[i].hdBytes);
                const QSizeF slotSize(slot.width, slot.height);
                canvas.drawTwice(photo, QRectF(QPointF(slot.x, slot.y), slotSize),
                                 coverSourceRect(QSizeF(photo.size()), slotSize));
            } catch (...) {
                say(QStringLiteral("槽位 ") + QString::number(i) + QStringLiteral(" 渲染失败: ") +
                    StripImageCodec::failureText(std::current_exception()));
            }
        }

        if (frameOverlay) {
            say(QStringLiteral("正在绘制顶层相框..."));
            drawWholeLayer(canvas, frameOverlay, half, QStringLiteral("绘制相框失败: "));
            copyLine(layout.clipType, QStringLiteral("顶层相框"), half);
        }
        // Despite its name this layer goes on last, above photos and frame, so the photos show
        // only where it is transparent.
        drawWholeLayer(canvas, background, half, QStringLiteral("绘制顶层背景失败: "));

        std::optional<StitchedImage> strip = canvas.finish();
        if (!strip) throw StripImageError("the encoder gave no data");
        return strip;
    } catch (...) {
        say(QStringLiteral("拼图过程抛出异常: ") + StripImageCodec::failureText(std::current_exception()));
        return std::nullopt;
    }
}

// Paints the original photo, the AI portrait, the frame, the top layer, the QR code and the
// decorations in that order. The portrait is required; the other layers may be absent or fail
// without stopping the job.
std::optional<StitchedImage> ImageStitchService::renderAiPhoto(const AiPhotoStitchRequest& request) {
    try {
        const QRectF& ai = request.aiBox;
        const bool hasFrameSize = request.frameWidth > 0 && request.frameHeight > 0;
        // Without a full frame size the half reaches to the portrait's far corner: a 500x700 box
        // at (50, 80) gives 550x780.
        const QSizeF half = hasFrameSize ? QSizeF(request.frameWidth, request.frameHeight)
                                         : QSizeF(ai.x() + ai.width(), ai.y() + ai.height());
        const QString trigger = QStringLiteral(" (触发类型=") + toText(request.clipType) + QLatin1Char(')');
        if (request.clipType == ClipType::vertical) {
            say(QStringLiteral("AI拼图纵向裁剪：画布宽度由 ") + num(half.width()) + QStringLiteral(" 翻倍为 ") +
                num(half.width() * 2) + trigger);
        } else if (request.clipType == ClipType::horizontal) {
            say(QStringLiteral("AI拼图横向裁剪：画布高度由 ") + num(half.height()) + QStringLiteral(" 翻倍为 ") +
                num(half.height() * 2) + trigger);
        }
        // The fallback size comes from the portrait's box, which has not been checked yet, so NaN,
        // infinity and zero are stopped here before a canvas is made from them.
        if (!std::isfinite(half.width()) || !std::isfinite(half.height()) || !(half.width() > 0) ||
            !(half.height() > 0)) {
            throw StripImageError("the frame has no size: " + num(half.width()).toStdString() + "x" +
                                  num(half.height()).toStdString());
        }
        StitchCanvas canvas(half, request.clipType);
        if (!canvas.isValid()) {
            const QSizeF size = StitchCanvas::canvasSize(half, request.clipType);
            throw StripImageError("cannot make a canvas of " + num(size.width()).toStdString() + "x" +
                                  num(size.height()).toStdString() + " pixels");
        }

        // Each decoded layer lives only inside its own step.
        if (request.photo && request.photoBox) {
            // Painted before the portrait, which covers it wherever the two boxes overlap.
            try {
                drawCroppedTwice(canvas, *request.photo, *request.photoBox);
            } catch (...) {
                say(QStringLiteral("绘制 Original 照片失败: ") + StripImageCodec::failureText(std::current_exception()));
            }
        }
        try {
            drawCroppedTwice(canvas, request.aiImage, ai);
        } catch (...) {
            // A frame without the portrait would be printed as if it were the
            // guest's photo.
            say(QStringLiteral("绘制 AI 照片失败: ") + StripImageCodec::failureText(std::current_exception()));
            return std::nullopt;
        }
        // The frame and the top layer fill one whole half, whatever size their own pictures have.
        const QRectF whole(QPointF(0, 0), half);
        if (request.frame) {
            try {
                drawStretchedTwice(canvas, *request.frame, whole);
            } catch (...) {
                say(QStringLiteral("绘制相框失败: ") + StripImageCodec::failureText(std::current_exception()));
            }
        }
        if (request.topLayer) {
            try {
                drawStretchedTwice(canvas, *request.topLayer, whole);
            } catch (...) {
                say(QStringLiteral("绘制顶层背景失败: ") + StripImageCodec::failureText(std::current_exception()));
            }
        }
        // Needs both the picture and its box. It follows the frame and the top layer so that
        // neither can cover the code.
        if (request.qrImage && request.qrBox) {
            try {
                drawStretchedTwice(canvas, *request.qrImage, *request.qrBox);
            } catch (...) {
                say(QStringLiteral("二维码绘制失败: ") + StripImageCodec::failureText(std::current_exception()));
            }
        }
        // List order is stacking order: a later decoration covers an earlier one, and may also
        // cover the QR code. One with an unusable box is skipped and the loop goes on.
        for (const StitchLayer& decoration : request.decorations) {
            try {
                drawStretchedTwice(canvas, decoration.bytes, decoration.rect());
            } catch (...) {
                say(QStringLiteral("装饰图层绘制失败: ") + StripImageCodec::failureText(std::current_exception()));
            }
        }

        std::optional<StitchedImage> composite = canvas.finish();
        if (!composite) throw StripImageError("the encoder gave no data");
        return composite;
    } catch (...) {
        say(QStringLiteral("AI 拼图过程抛出异常: ") + StripImageCodec::failureText(std::current_exception()));
        return std::nullopt;
    }
}

// Paints further layers on a strip that is already encoded; the canvas starts from the decoded
// base instead of an empty half.
std::optional<StitchedImage> ImageStitchService::renderOverlay(const QByteArray& base, ClipType clipType,
                                                               const QList<StitchLayer>& layers) {
    // With nothing to add, the base bytes are returned as they came, without being decoded and
    // encoded again.
    if (layers.isEmpty()) return StitchedImage{base, std::nullopt};
    try {
        // Decoding the base sits outside the loop's try block, so an unreadable base fails the
        // whole job, while an unreadable layer is just left out.
        StitchCanvas canvas(StripImageCodec::decode(base), clipType);
        if (!canvas.isValid()) throw StripImageError("cannot make the canvas");
        for (const StitchLayer& layer : layers) {
            try {
                canvas.drawTwice(StripImageCodec::decode(layer.bytes), layer.rect());
            } catch (...) {
                say(QStringLiteral("overlayMultipleLayers 渲染单层失败: ") + StripImageCodec::failureText(std::current_exception()));
            }
        }
        std::optional<StitchedImage> strip = canvas.finish();
        if (!strip) throw StripImageError("the encoder gave no data");
        return strip;
    } catch (...) {
        say(QStringLiteral("overlayMultipleLayers 整体失败: ") + StripImageCodec::failureText(std::current_exception()));
        return std::nullopt;
    }
}

// Parameters are taken by value and copied into the lambda, so the work does not depend on the
// caller's objects while the coroutine is suspended. The copies are cheap because QByteArray and
// QList share their data.
QCoro::Task<std::optional<StitchedImage>> ImageStitchService::stitchMultiGrid(
    std::optional<QByteArray> background, std::optional<QByteArray> backupBackground,
    std::optional<QByteArray> frameOverlay, QList<MultiGridPhoto> photos, MultiGridTemplate layout) {
    // Made outside the co_await expression: GCC 12 destroys lambda
    // temporaries inside one twice.
    QFuture<std::optional<StitchedImage>> work = QtConcurrent::run([=] {
        return renderMultiGrid(background, backupBackground, frameOverlay, photos, layout);
    });
    std::optional<StitchedImage> strip = co_await work;
    co_return strip;
}

QCoro::Task<std::optional<StitchedImage>> ImageStitchService::stitchAiPhoto(AiPhotoStitchRequest request) {
    // Made outside the co_await expression, as in stitchMultiGrid.
    QFuture<std::optional<StitchedImage>> work =
        QtConcurrent::run([request = std::move(request)] { return renderAiPhoto(request); });
    std::optional<StitchedImage> composite = co_await work;
    co_return composite;
}

QCoro::Task<std::optional<StitchedImage>> ImageStitchService::overlayMultipleLayers(
    QByteArray base, ClipType clipType, QList<StitchLayer> layers) {
    // Gives the same answer as renderOverlay for an empty list, without starting background work.
    if (layers.isEmpty()) co_return StitchedImage{base, std::nullopt};
    // Kept in a named future for the same reason as in stitchMultiGrid.
    QFuture<std::optional<StitchedImage>> work =
        QtConcurrent::run([=] { return renderOverlay(base, clipType, layers); });
    std::optional<StitchedImage> strip = co_await work;
    co_return strip;
}
