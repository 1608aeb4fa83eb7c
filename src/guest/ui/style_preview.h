#pragma once

#include <optional>

#include <QImage>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "app/json.h"
#include "frames/multi_grid_template.h"
#include "app/ui/network_picture.h"

class QVariantAnimation;

// The selection screen's style preview: a white box with the style's shape
// in which the photo slots show the face model's picture (or, offline, the
// captured photo), a two-slot style the guest's photo in its first slot, and
// the style's top layer ("backImageUrl") over it all. The same painting
// serves the screen and the offline composite, which is painted at the
// style's own resolution from pictures decoded at that size.
class StylePreview : public QWidget {
    Q_OBJECT
public:
    static constexpr double kDefaultAspect = 0.75;
    static constexpr double kDefaultFrameWidth = 1800;
    static constexpr int kMargin = 32;
    static constexpr qreal kRadius = 8;

    explicit StylePreview(QWidget* parent = nullptr);

    struct Inputs {
        std::optional<Json> style;
        std::optional<Json> model;
        bool offline = false;
        // The captured photo's encoding, and its picture while it encodes.
        QByteArray photoBytes;
        QImage photoImage;
        bool english = false;
    };
    void setInputs(Inputs inputs);
    const Inputs& inputs() const { return m_inputs; }

    // Width to height of a style's box: "size" "width" over "height", read
    // as numbers; 0.75 without a style, a size, a number or a positive side.
    static double aspectRatio(const std::optional<Json>& style);
    // The style's own width ("size" "width", else "width", else 1800).
    static double frameWidth(const Json& style);
    // The scale the composite is painted at for a box shown width wide:
    // the frame width over it, within 1 to 4.
    static double exportRatio(const Json& style, double shownWidth);

    // Where the box lies in this view.
    QRectF boxRect() const;
    double currentExportRatio() const;

    // Paints the box's content into box (the painter's own coordinates). On
    // the screen, pictures still loading show a spinner and failed ones an
    // icon; in an export only loaded pictures are drawn.
    void paintPreview(QPainter& painter, QRectF box);

    // Settles once no picture the box shows is still loading.
    QCoro::Task<> settled();
    // The box painted at ratio times its size on screen (opaque); null when
    // there is nothing to paint or the size is unusable.
    QImage renderForExport(double ratio);

    NetworkPicture* modelPicture() const { return m_model; }
    NetworkPicture* framePicture() const { return m_frame; }
    NetworkPicture* photoPicture() const { return m_photo; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Scaled {
        qint64 key = 0;
        QSize size;
        QImage image;
    };
    void updateTargets();
    // The rectangle of canvas units (x, y, w, h) in box.
    QRectF canvasRect(const QRectF& box, double x, double y, double w, double h) const;
    void drawSlotContent(QPainter& painter, const QRectF& rect);
    void drawPhoto(QPainter& painter, const QRectF& rect, Scaled& cache, bool placeholder);
    void drawPicture(QPainter& painter, const QRectF& rect, const QImage& picture, PictureFit fit,
                     Scaled& cache);
    void drawState(QPainter& painter, const QRectF& rect, NetworkPicture::State state,
                   bool spinner, bool brokenIcon);
    void drawTag(QPainter& painter, const QRectF& rect, const QString& text);
    void drawCentredGlyph(QPainter& painter, const QRectF& rect, char16_t glyph, QColor colour);
    std::optional<QString> modelPictureUrl() const;
    bool hasModelPicture() const;

    Inputs m_inputs;
    std::optional<MultiGridTemplate> m_template;
    double m_aspect = kDefaultAspect;
    NetworkPicture* m_model;
    NetworkPicture* m_frame;
    NetworkPicture* m_photo;
    QImage m_placeholder;
    Scaled m_modelScaled, m_frameScaled, m_photoScaled, m_slotPhotoScaled, m_placeholderScaled;
    bool m_exporting = false;
    QVariantAnimation* m_turn;
};
