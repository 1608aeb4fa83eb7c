/*
 * Composes the preview of a style from a model picture, the guest's photo and a frame picture,
 * both for the screen and for an exported image. setInputs parses the template, hands addresses or
 * bytes to three NetworkPicture objects and sets their decoding sizes; their changed signals then
 * bring repaints. paintEvent and renderForExport share paintPreview, and m_exporting tells the
 * drawing helpers to leave out loading and failure marks. An export draws only what has arrived,
 * so settled() should be awaited first when the pictures matter.
 */
#include "guest/ui/style_preview.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVariantAnimation>
#include <qcoro/qcorosignal.h>

#include "app/json_text.h"
#include "app/log_service.h"
#include "app/ui/busy_ring.h"
#include "app/ui/kiosk_style.h"

namespace {

constexpr char16_t kBrokenImageGlyph = 0xE3AD;
const QColor kGround(0xEE, 0xEE, 0xEE);
const QColor kMuted(0x9E, 0xA3, 0xAD);

// A number read from its text form; none when it does not read as one.
std::optional<double> numberOf(const Json* value) {
    if (!value) return std::nullopt;
    bool ok = false;
    const double number = jsonTextForm(*value).trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(number)) return std::nullopt;
    return number;
}

const Json* sizeEntry(const Json& style, const char* key) {
    const Json* size = presentValue(style, "size");
    // A "size" that is not an object counts as missing, so the key is never looked up in a plain
    // value.
    return size && size->is_object() ? presentValue(*size, key) : nullptr;
}

std::optional<QString> textOf(const Json& map, const char* key) {
    const Json* value = presentValue(map, key);
    if (!value) return std::nullopt;
    return jsonTextForm(*value);
}

QSize devicePixels(const QPainter& painter, const QRectF& rect, QRectF* deviceRect = nullptr) {
    // The mapped rectangle includes the painter's scale but not the device ratio, which is applied
    // to the returned size only. A width of 200 gives 400 both in an export scaled by 2 and on a
    // screen with ratio 2.
    const QRectF mapped = painter.transform().mapRect(rect);
    if (deviceRect) *deviceRect = mapped;
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    return {int(std::lround(mapped.width() * dpr)), int(std::lround(mapped.height() * dpr))};
}

}  // namespace

StylePreview::StylePreview(QWidget* parent)
    : QWidget(parent),
      m_model(new NetworkPicture(PictureFit::cover, this)),
      m_frame(new NetworkPicture(PictureFit::fill, this)),
      m_photo(new NetworkPicture(PictureFit::cover, this)),
      m_placeholder(KioskStyle::loadAsset(QStringLiteral("assets/images/original_photo_placeholder.png"))),
      m_turn(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("style_preview"));
    m_turn->setStartValue(0.0);
    m_turn->setEndValue(1.0);
    m_turn->setDuration(1000);
    m_turn->setLoopCount(-1);
    // The value itself is not used; each tick only repaints, and the ring takes its angle from
    // BusyRing.
    connect(m_turn, &QVariantAnimation::valueChanged, this, [this] { update(); });
    for (NetworkPicture* picture : {m_model, m_frame, m_photo}) {
        connect(picture, &NetworkPicture::changed, this, [this] {
            // One clock serves all three pictures, so it may stop only when none of them is
            // loading any more.
            const bool loading = m_model->isLoading() || m_frame->isLoading() || m_photo->isLoading();
            if (loading && m_turn->state() != QAbstractAnimation::Running) m_turn->start();
            if (!loading) m_turn->stop();
            update();
        });
    }
}

double StylePreview::aspectRatio(const std::optional<Json>& style) {
    if (!style) return kDefaultAspect;
    const std::optional<double> width = numberOf(sizeEntry(*style, "width"));
    const std::optional<double> height = numberOf(sizeEntry(*style, "height"));
    // A side of no length gives no shape: the default one, never a box of
    // no width.
    if (!width || !height || *height <= 0 || *width <= 0) return kDefaultAspect;
    return *width / *height;
}

double StylePreview::frameWidth(const Json& style) {
    for (const Json* value : {sizeEntry(style, "width"), presentValue(style, "width")}) {
        // A width that is unreadable, zero or negative does not end the search: the top-level
        // "width" is tried after the one inside "size".
        if (const std::optional<double> width = numberOf(value); width && *width > 0) return *width;
    }
    return kDefaultFrameWidth;
}

double StylePreview::exportRatio(const Json& style, double shownWidth) {
    if (shownWidth <= 0) return 1;
    // The export is never smaller than the shown box and at most four times its size. For a box
    // 400 wide, a frame of 1200 gives 3, one of 2400 is held at 4 and one of 300 is raised to 1.
    return std::clamp(frameWidth(style) / shownWidth, 1.0, 4.0);
}

double StylePreview::currentExportRatio() const {
    return m_inputs.style ? exportRatio(*m_inputs.style, boxRect().width()) : 1.0;
}

void StylePreview::setInputs(Inputs inputs) {
    m_inputs = std::move(inputs);
    // The aspect has to be set before updateTargets() below, because boxRect() divides by it.
    m_aspect = aspectRatio(m_inputs.style);
    // Clearing first means that a style that fails to parse leaves no template, rather than the
    // one of the previous style.
    m_template.reset();
    if (m_inputs.style) {
        try {
            m_template = MultiGridTemplate::fromJson(*m_inputs.style);
        } catch (const std::exception& e) {
            // A parse error is only logged. The preview then stays a blank white card, and the
            // pictures are cleared or given no address.
            debugPrint(QStringLiteral("[SelectionScreen] style preview: ") + QString::fromUtf8(e.what()));
        }
    }
    // Offline, the content slot shows the guest's photo, so no model picture is fetched.
    if (m_template && !m_inputs.offline) {
        m_model->setUrl(modelPictureUrl());
    } else {
        m_model->clear();
    }
    m_frame->setUrl(m_template ? m_template->backImageUrl : std::nullopt);
    // The photo has a place in two cases: offline, where it fills the content slot, and in
    // templates with two or more slots, where the first shows the original.
    const bool photoShown = m_template && (m_inputs.offline || m_template->gridList.size() >= 2);
    if (photoShown && !m_inputs.photoBytes.isEmpty()) {
        m_photo->setBytes(m_inputs.photoBytes);
    } else {
        m_photo->clear();
    }
    // The decoding sizes depend on the template and the aspect, so they are renewed even when the
    // widget's size has not changed.
    updateTargets();
    update();
}

std::optional<QString> StylePreview::modelPictureUrl() const {
    if (!m_inputs.model) return std::nullopt;
    // The large picture is preferred over the logo, the reverse of the model card's order.
    std::optional<QString> url = textOf(*m_inputs.model, "modelImage");
    if (!url) url = textOf(*m_inputs.model, "logoImageUrl");
    return url;
}

// Has to test the same keys as modelPictureUrl(), since it decides between the prompt to select a
// model and the picture's own state.
bool StylePreview::hasModelPicture() const {
    return m_inputs.model && (presentValue(*m_inputs.model, "modelImage") ||
                              presentValue(*m_inputs.model, "logoImageUrl"));
}

QRectF StylePreview::boxRect() const {
    const QRectF room = QRectF(rect()).adjusted(kMargin, kMargin, -kMargin, -kMargin);
    // Leaves an empty rectangle when the margins use up the widget; the painting and sizing code
    // checks for that.
    if (room.width() <= 0 || room.height() <= 0) return {};
    double width = room.width();
    double height = width / m_aspect;
    // The box takes the full width unless that makes it too tall. In a room of 400 by 400 an
    // aspect of 0.5 would need a height of 800, so the box becomes 200 by 400.
    if (height > room.height()) {
        height = room.height();
        width = height * m_aspect;
    }
    return QRectF(room.center().x() - width / 2, room.center().y() - height / 2, width, height);
}

QRectF StylePreview::canvasRect(const QRectF& box, double x, double y, double w, double h) const {
    // Slots are given in template units. In a template 1000 wide shown 250 wide, x = 100 and w =
    // 500 become 25 and 125. Without a positive template side, the box's own side is used and
    // units map one to one.
    const double canvasW = m_template && m_template->width > 0 ? m_template->width : box.width();
    const double canvasH = m_template && m_template->height > 0 ? m_template->height : box.height();
    return QRectF(box.left() + x / canvasW * box.width(), box.top() + y / canvasH * box.height(),
                  w / canvasW * box.width(), h / canvasH * box.height());
}

void StylePreview::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateTargets();
}

void StylePreview::updateTargets() {
    const QRectF box = boxRect();
    if (!m_template || box.isEmpty()) return;
    // Pictures are decoded at the composite's resolution, so the export
    // draws them 1:1 and the screen shows a scaled copy.
    const double ratio = currentExportRatio();
    // Uses the same rounding as renderForExport, so the decoded sizes match the exported pixels
    // when that is called with the current export ratio.
    const QSize out(int(std::lround(box.width() * ratio)), int(std::lround(box.height() * ratio)));
    // The scale is taken back from the rounded size and can differ slightly from the ratio, just
    // as in the export.
    const double sx = out.width() / box.width();
    const double sy = out.height() / box.height();
    auto size = [&](const QRectF& r) {
        return QSize(std::max(1, int(std::lround(r.width() * sx))),
                     std::max(1, int(std::lround(r.height() * sy))));
    };
    const QRectF origin(0, 0, box.width(), box.height());
    m_frame->setTargetSize(out);
    const QList<TemplateSlot>& places = m_template->gridList;
    // The whole box is the default for a slot without a size, matching what paintPreview does in
    // that case.
    QRectF content = origin;
    QSize photo;
    if (places.size() >= 2) {
        const TemplateSlot& first = places[0];
        const TemplateSlot& second = places[1];
        photo = size(canvasRect(origin, first.x, first.y, first.width, first.height));
        content = canvasRect(origin, second.x, second.y, second.width, second.height);
    } else {
        // With no grid at all, the template's single image rectangle acts as the only slot.
        const TemplateSlot only = places.isEmpty()
                                      ? TemplateSlot{m_template->imageX, m_template->imageY,
                                                     m_template->imageWidth, m_template->imageHeight, true}
                                      : places[0];
        if (only.width > 0 && only.height > 0)
            content = canvasRect(origin, only.x, only.y, only.width, only.height);
    }
    m_model->setTargetSize(size(content));
    // Offline, one decoded photo may serve both slots, so it takes the larger of each side: 200 by
    // 300 and 400 by 250 give 400 by 300. With a single slot the photo size is still invalid (-1
    // by -1), and this turns it into the content size.
    if (m_inputs.offline) photo = photo.expandedTo(size(content));
    // Online with a single slot no photo is drawn, so the size stays invalid and no target is set.
    if (photo.isValid()) m_photo->setTargetSize(photo);
}

void StylePreview::paintEvent(QPaintEvent*) {
    const QRectF box = boxRect();
    if (box.isEmpty()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The card's shadow, a few soft rings.
    for (int i = 6; i >= 1; --i) {
        p.setPen(Qt::NoPen);
        // The rings overlap, so this faint black gets denser towards the card. The offset of 3
        // lets the shadow fall below it.
        p.setBrush(QColor(0, 0, 0, 18));
        p.drawRoundedRect(box.adjusted(-i, -i + 3, i, i + 3), kRadius + i, kRadius + i);
    }
    paintPreview(p, box);
}

void StylePreview::paintPreview(QPainter& painter, QRectF box) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath shape;
    shape.addRoundedRect(box, kRadius, kRadius);
    painter.fillPath(shape, Qt::white);
    // Every later clip must intersect with this one; replacing it would let pictures cover the
    // rounded corners.
    painter.setClipPath(shape, Qt::IntersectClip);
    if (!m_inputs.style || !m_template) {
        painter.restore();
        return;
    }
    const QList<TemplateSlot>& places = m_template->gridList;
    if (places.size() < 2) {
        const TemplateSlot only = places.isEmpty()
                                      ? TemplateSlot{m_template->imageX, m_template->imageY,
                                                     m_template->imageWidth, m_template->imageHeight, true}
                                      : places[0];
        if (only.width > 0 && only.height > 0) {
            drawSlotContent(painter, canvasRect(box, only.x, only.y, only.width, only.height));
        } else {
            // A slot without a width or height cannot be placed, so the content takes the whole
            // box on a grey ground.
            painter.fillRect(box, kGround);
            drawSlotContent(painter, box);
        }
    } else {
        const TemplateSlot& first = places[0];
        const QRectF photoRect = canvasRect(box, first.x, first.y, first.width, first.height);
        painter.save();
        painter.setClipRect(photoRect, Qt::IntersectClip);
        // The photo has one scaled copy for this slot and another for the content slot. Offline it
        // can appear in both at different sizes, and a shared copy would be rescaled twice on each
        // paint.
        drawPhoto(painter, photoRect, m_photoScaled, true);
        drawTag(painter, photoRect, m_inputs.english ? QStringLiteral("Original") : QStringLiteral("原图"));
        painter.restore();
        const TemplateSlot& second = places[1];
        drawSlotContent(painter, canvasRect(box, second.x, second.y, second.width, second.height));
    }
    // The frame comes last so that it lies over the slots and their tags.
    if (m_frame->state() == NetworkPicture::State::loaded) {
        drawPicture(painter, box, m_frame->image(), PictureFit::fill, m_frameScaled);
    } else if (m_frame->isLoading() && !m_exporting) {
        const qreal side = std::min<qreal>(48, std::min(box.width(), box.height()) / 4);
        BusyRing::paint(painter, QRectF(box.center() - QPointF(side / 2, side / 2), QSizeF(side, side)),
                        BusyRing::currentAngle(), QColor(0x60, 0xA5, 0xFA), 3);
    }
    painter.restore();
}

void StylePreview::drawSlotContent(QPainter& painter, const QRectF& rect) {
    painter.save();
    painter.setClipRect(rect, Qt::IntersectClip);
    if (m_inputs.offline) {
        drawPhoto(painter, rect, m_slotPhotoScaled, false);
        painter.restore();
        return;
    }
    if (!hasModelPicture()) {
        painter.setPen(kMuted);
        // The text grows with the slot within limits: a height of 280 gives 20, and anything under
        // 168 gives 12.
        painter.setFont(KioskStyle::font(std::clamp(rect.height() / 14, 12.0, 22.0), QFont::Medium));
        painter.drawText(rect, Qt::AlignCenter,
                         m_inputs.english ? QStringLiteral("Select Model") : QStringLiteral("请选择模型"));
        painter.restore();
        return;
    }
    if (m_model->state() == NetworkPicture::State::loaded) {
        drawPicture(painter, rect, m_model->image(), PictureFit::cover, m_modelScaled);
    } else {
        // This also covers a picture that has not started loading, which leaves only the grey
        // ground.
        drawState(painter, rect, m_model->state(), true, true);
    }
    drawTag(painter, rect, m_inputs.english ? QStringLiteral("Preview") : QStringLiteral("风格预览"));
    painter.restore();
}

void StylePreview::drawPhoto(QPainter& painter, const QRectF& rect, Scaled& cache, bool placeholder) {
    if (m_photo->state() == NetworkPicture::State::loaded) {
        drawPicture(painter, rect, m_photo->image(), PictureFit::cover, cache);
        return;
    }
    // While exporting, a photo still loading is treated as absent and falls through to the cases
    // below.
    if (m_photo->isLoading() && !m_exporting) {
        drawState(painter, rect, NetworkPicture::State::loading, true, false);
        return;
    }
    // The picture of a photo whose encoding has not arrived yet.
    if (m_inputs.photoBytes.isEmpty() && !m_inputs.photoImage.isNull()) {
        drawPicture(painter, rect, m_inputs.photoImage, PictureFit::cover, cache);
        return;
    }
    if (placeholder) {
        if (!m_placeholder.isNull()) {
            // The placeholder has its own scaled copy, so it does not push out the photo's.
            drawPicture(painter, rect, m_placeholder, PictureFit::cover, m_placeholderScaled);
        } else {
            painter.fillRect(rect, kGround);
        }
        return;
    }
    // In an export an empty content slot is left as it is, without the grey ground or the camera
    // icon.
    if (m_exporting) return;
    painter.fillRect(rect, kGround);
    drawCentredGlyph(painter, rect, KioskStyle::Glyph::photoCamera, kMuted);
}

void StylePreview::drawPicture(QPainter& painter, const QRectF& rect, const QImage& picture,
                               PictureFit fit, Scaled& cache) {
    if (picture.isNull() || rect.isEmpty()) return;
    QRectF device;
    const QSize pixels = devicePixels(painter, rect, &device);
    if (pixels.isEmpty()) return;
    // The fit is not compared, so each cache must always be used with the same one. An export at
    // another pixel size refills the cache, and the next screen paint fills it back.
    if (cache.key != picture.cacheKey() || cache.size != pixels || cache.image.isNull()) {
        cache.image = NetworkPicture::fitted(picture, pixels, fit);
        cache.key = picture.cacheKey();
        cache.size = pixels;
    }
    QImage shown = cache.image;
    if (fit == PictureFit::contain) {
        // Centred in the box, uncut.
        const QSizeF size = QSizeF(shown.size()) / (painter.device() ? painter.device()->devicePixelRatioF() : 1);
        device = QRectF(device.center() - QPointF(size.width() / 2, size.height() / 2), size);
    }
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    shown.setDevicePixelRatio(dpr);
    // Drawn 1:1 in device pixels: the scaling was done once, above.
    painter.save();
    // The rectangle has already been mapped, so keeping the transform would scale and shift it a
    // second time. The clip survives the reset.
    painter.resetTransform();
    // Snapping to whole device pixels avoids a blur from resampling: at a ratio of 1.5, x = 10.4
    // is pixel 15.6, moves to 16 and is drawn at 10.67.
    painter.drawImage(QPointF(std::round(device.x() * dpr) / dpr, std::round(device.y() * dpr) / dpr), shown);
    painter.restore();
}

void StylePreview::drawState(QPainter& painter, const QRectF& rect, NetworkPicture::State state,
                             bool spinner, bool brokenIcon) {
    // Returns before the ground is filled, so an export shows the card's white where a picture is
    // missing.
    if (m_exporting) return;
    painter.fillRect(rect, kGround);
    if (state == NetworkPicture::State::loading && spinner) {
        const qreal side = std::min<qreal>(40, std::min(rect.width(), rect.height()) / 3);
        BusyRing::paint(painter, QRectF(rect.center() - QPointF(side / 2, side / 2), QSizeF(side, side)),
                        BusyRing::currentAngle(), QColor(0x60, 0xA5, 0xFA), 3);
    } else if (state == NetworkPicture::State::failed && brokenIcon) {
        drawCentredGlyph(painter, rect, kBrokenImageGlyph, kMuted);
    }
}

void StylePreview::drawTag(QPainter& painter, const QRectF& rect, const QString& text) {
    painter.save();
    const QFont font = KioskStyle::font(12, QFont::Bold);
    const QFontMetricsF metrics(font);
    // The tag is as wide as its text plus 8 on each side. These are box units, so an export scales
    // the tag along with everything else.
    const QRectF tag(rect.left() + 8, rect.top() + 8, metrics.horizontalAdvance(text) + 16, 22);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 150));
    painter.drawRoundedRect(tag, 6, 6);
    painter.setPen(Qt::white);
    painter.setFont(font);
    painter.drawText(tag, Qt::AlignCenter, text);
    painter.restore();
}

void StylePreview::drawCentredGlyph(QPainter& painter, const QRectF& rect, char16_t glyph, QColor colour) {
    painter.save();
    // A quarter of the shorter side, held between 16 and 64: a slot of 200 by 300 gets a glyph of
    // 50.
    const int size = int(std::clamp(std::min(rect.width(), rect.height()) / 4, 16.0, 64.0));
    painter.setFont(KioskStyle::iconFont(size));
    painter.setPen(colour);
    painter.drawText(rect, Qt::AlignCenter, QString(QChar(glyph)));
    painter.restore();
}

QCoro::Task<> StylePreview::settled() {
    QPointer<StylePreview> self(this);
    // The pictures are awaited one after another, which takes no longer than the slowest, since
    // they load independently of this loop.
    for (NetworkPicture* picture : {m_frame, m_model, m_photo}) {
        QPointer<NetworkPicture> alive(picture);
        QCoro::Task<> waiting = picture->settled();
        co_await waiting;
        // The widget may be destroyed during the wait, and its child pictures with it. Going on
        // would call settled() on a deleted object.
        if (!self) co_return;
    }
}

QImage StylePreview::renderForExport(double ratio) {
    const QRectF box = boxRect();
    // A null image tells the caller that nothing could be drawn; the same is returned if the size
    // rounds to zero or the image cannot be allocated.
    if (box.isEmpty() || ratio <= 0) return {};
    const QSize out(int(std::lround(box.width() * ratio)), int(std::lround(box.height() * ratio)));
    if (out.isEmpty()) return {};
    QImage image(out, QImage::Format_RGB32);
    if (image.isNull()) return {};
    // A new QImage holds undefined pixels. White also fills the corners outside the rounded card,
    // since this format has no transparency.
    image.fill(Qt::white);
    QPainter painter(&image);
    // The scale comes from the rounded size, so the box fills the image exactly: 333.3 wide at 1.5
    // becomes 500 pixels, with no partly covered edge.
    painter.scale(out.width() / box.width(), out.height() / box.height());
    // The flag must be set only around this call, or later screen paints would leave out their
    // spinners and icons.
    m_exporting = true;
    // The box is moved to the origin, and the shadow stays out because paintEvent draws it, not
    // paintPreview.
    paintPreview(painter, QRectF(QPointF(0, 0), box.size()));
    m_exporting = false;
    painter.end();
    return image;
}
