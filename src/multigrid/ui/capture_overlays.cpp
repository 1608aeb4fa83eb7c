/*
 * Draws the capture screen's two guides: the dimmed crop frame over the preview and the strip of
 * slot tiles showing progress. For the overlay, aspects go through captureFrameRect() to a target
 * rectangle, two animated levels ease the drawn size towards it, and painting dims the rest and
 * adds border, brackets and label. For the strip, setSlots() matches the tile list to the slot
 * count, hands each tile its thumbnail and then lays everything out. The strip's sizeHint() and
 * place() do the same row arithmetic separately, so a spacing changed in one must change in the
 * other.
 */
#include "multigrid/ui/capture_overlays.h"

#include <algorithm>
#include <cmath>

#include <QLabel>
#include <QLinearGradient>
#include <QPainter>

#include "app/app_localizations.h"
#include "app/ui/kiosk_style.h"
#include "frames/multi_grid_template.h"
#include "app/ui/network_picture.h"

using namespace KioskStyle;

namespace {


// Turns NaN, infinity, zero and negative ratios into 1, so that callers may divide by the result.
double usableAspect(double aspect) { return std::isfinite(aspect) && aspect > 0 ? aspect : 1.0; }

QEasingCurve easeInOut() { return QEasingCurve(QEasingCurve::InOutCubic); }

}  // namespace

// The height test is written as a negated comparison because NaN fails every comparison and so
// also lands in the early return. A width of zero or less passes this line and becomes 1 in
// usableAspect().
double slotAspectOf(const TemplateSlot& slot) {
    if (!(slot.height > 0) || !std::isfinite(slot.width) || !std::isfinite(slot.height)) return 1.0;
    return usableAspect(slot.width / slot.height);
}

// Two fits, one inside the other: first the whole picture into the box, then the slot's shape into
// the picture. With a 1600x900 box, a 4:3 picture and a square slot, the picture becomes 1200x900
// and the cut 900x900, placed at left 350, top 0.
QRectF captureFrameRect(double slotAspect, double frameAspect, QSizeF box) {
    const double wb = std::max(0.0, box.width());
    const double hb = std::max(0.0, box.height());
    // An empty box gives an empty rectangle, which the overlay takes as nothing to draw; it also
    // keeps the division by hb below from meeting zero.
    if (wb <= 0 || hb <= 0) return {};
    const double slot = usableAspect(slotAspect);
    const double frame = usableAspect(frameAspect);
    double fw = 0;
    double fh = 0;
    if (frame > wb / hb) {
        fw = wb;
        fh = wb / frame;
    } else {
        fh = hb;
        fw = hb * frame;
    }
    double cw = 0;
    double ch = 0;
    // A slot wider than the picture takes the full picture width and loses height; otherwise it
    // takes the full height and loses width. Either way the cut never reaches beyond the picture.
    if (slot > frame) {
        cw = fw;
        ch = fw / slot;
    } else {
        ch = fh;
        cw = fh * slot;
    }
    // The first term is the picture's margin in the box, the second the cut's margin in the
    // picture; in the example above 200 + 150 = 350.
    const double left = (wb - fw) / 2 + (fw - cw) / 2;
    const double top = (hb - fh) / 2 + (fh - ch) / 2;
    return {left, top, cw, ch};
}

// ---- RoundedWindowClipper / CornerBracketPainter ---------------------------------------------

QPainterPath RoundedWindowClipper::clipPath(QSizeF size) const {
    // Subtracting the window leaves a path that covers everything except the frame, so one fill of
    // the whole widget dims just the surroundings.
    QPainterPath whole;
    whole.addRect(QRectF(QPointF(0, 0), size));
    QPainterPath window;
    window.addRoundedRect(m_window, kRadius, kRadius);
    return whole.subtracted(window);
}

// Coordinates are local to the bracket's own box, with its origin at the top left. In each case
// both strokes touch the named corner, where their round caps merge into a smooth joint.
QList<QLineF> CornerBracketPainter::lines(QSizeF size) const {
    const double w = size.width();
    const double h = size.height();
    switch (m_corner) {
        case Corner::topLeft:
            return {QLineF(0, 0, w, 0), QLineF(0, 0, 0, h)};
        case Corner::topRight:
            return {QLineF(w, 0, 0, 0), QLineF(w, 0, w, h)};
        case Corner::bottomLeft:
            return {QLineF(0, h, 0, 0), QLineF(0, h, w, h)};
        case Corner::bottomRight:
            return {QLineF(w, h, 0, h), QLineF(w, h, w, 0)};
    }
    // Reached just for a value outside the four enumerators; paint() then draws nothing.
    return {};
}

// Draws at the painter's current origin, so the caller translates to the corner first. The save
// and restore pair keeps the pen and render hint from leaking into the caller's later drawing.
void CornerBracketPainter::paint(QPainter& painter, QSizeF size) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(m_color, kStroke, Qt::SolidLine, Qt::RoundCap));
    for (const QLineF& line : lines(size)) painter.drawLine(line);
    painter.restore();
}

// ---- CaptureCropOverlay ----------------------------------------------------------------------

CaptureCropOverlay::CaptureCropOverlay(QWidget* parent)
    : ScreenBase(parent),
      m_width(this, kResizeMs, easeInOut()),
      m_height(this, kResizeMs, easeInOut()) {
    setObjectName(QStringLiteral("CaptureCropOverlay"));
    // The overlay lies over the live preview, so mouse events must pass through to what is below
    // it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// A new label needs just a repaint, while a new aspect moves the target and starts the size
// animation. Calling again with the same values does nothing, so an animation already running is
// not restarted.
void CaptureCropOverlay::setGeometryInputs(double slotAspect, double frameAspect,
                                           const QString& label) {
    const bool changed = slotAspect != m_slotAspect || frameAspect != m_frameAspect;
    m_slotAspect = slotAspect;
    m_frameAspect = frameAspect;
    if (label != m_label) {
        m_label = label;
        update();
    }
    if (changed) updateTarget(true);
}

QRectF CaptureCropOverlay::targetFrame() const {
    return captureFrameRect(m_slotAspect, m_frameAspect, QSizeF(size()));
}

// Only the size is animated; the position follows from the target's centre. Halfway between widths
// 900 and 600 the frame is about 750 wide and still centred. Before the first placement the levels
// hold no real size, so the target itself is used.
QRectF CaptureCropOverlay::currentFrame() const {
    const QRectF target = targetFrame();
    // The frame stays centred on its target while its size eases.
    const double w = m_placed ? m_width.value() : target.width();
    const double h = m_placed ? m_height.value() : target.height();
    return QRectF(target.center().x() - w / 2, target.center().y() - h / 2, w, h);
}

// Without localizations the Chinese wording is used. The label is inserted as given, for example
// "2/4".
QString CaptureCropOverlay::labelText() const {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    if (l10n && l10n->isEnglish()) return QStringLiteral("Photo ") + m_label;
    return QStringLiteral("第 ") + m_label + QStringLiteral(" 张");
}

// Jumps to the target on the first placement or when asked not to animate, otherwise eases there.
// While the widget has no area the target is empty and m_placed stays false, so the first real
// size appears at once instead of growing from zero.
void CaptureCropOverlay::updateTarget(bool animate) {
    const QRectF target = targetFrame();
    if (!m_placed || !animate) {
        m_width.setValue(target.width());
        m_height.setValue(target.height());
        m_placed = !target.isEmpty();
    } else {
        m_width.animateTo(target.width());
        m_height.animateTo(target.height());
    }
    update();
}

void CaptureCropOverlay::resizeEvent(QResizeEvent* event) {
    ScreenBase::resizeEvent(event);
    // A new box is a new layout, not a change to animate.
    updateTarget(false);
}

void CaptureCropOverlay::paintEvent(QPaintEvent*) {
    const QRectF frame = currentFrame();
    if (frame.isEmpty()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.save();
    // The clip applies to the dimming alone. It has to be dropped again before the border and
    // brackets, which lie within the area it cuts out.
    p.setClipPath(RoundedWindowClipper(frame).clipPath(QSizeF(size())));
    p.fillRect(rect(), black(0.65));
    p.restore();

    p.setPen(QPen(white(0.4), 2));
    p.setBrush(Qt::NoBrush);
    // The pen is 2 wide and centred on its line, so an inset of 1 keeps the whole border inside
    // the frame.
    p.drawRect(frame.adjusted(1, 1, -1, -1));
    const QSizeF bracket(20, 20);
    // Each 20x20 bracket box lies inside the frame with its named corner on the frame's corner,
    // hence the 20 taken off on the right and bottom sides.
    const struct {
        CornerBracketPainter::Corner corner;
        QPointF at;
    } corners[] = {
        {CornerBracketPainter::Corner::topLeft, frame.topLeft()},
        {CornerBracketPainter::Corner::topRight, frame.topRight() - QPointF(20, 0)},
        {CornerBracketPainter::Corner::bottomLeft, frame.bottomLeft() - QPointF(0, 20)},
        {CornerBracketPainter::Corner::bottomRight, frame.bottomRight() - QPointF(20, 20)},
    };
    for (const auto& c : corners) {
        p.save();
        p.translate(c.at);
        CornerBracketPainter(c.corner, white(0.8)).paint(p, bracket);
        p.restore();
    }

    const QString text = labelText();
    p.setFont(KioskStyle::font(14, QFont::Bold));
    const QFontMetricsF metrics(p.font());
    const double chipW = metrics.horizontalAdvance(text) + 28;
    const double chipH = metrics.height() + 12;
    // The chip is centred 40 above the frame when its top edge stays at least 8 from the widget's
    // top; otherwise it goes 16 below the frame's top edge, inside it. With a chip 32 high, a
    // frame top of 64 gives 8 and stays above, while 63 gives 7 and moves the chip to 79.
    const QRectF chip(
        frame.center().x() - chipW / 2,
        frame.top() - 40 - chipH / 2 >= 8 ? frame.top() - 40 - chipH / 2 : frame.top() + 16, chipW,
        chipH);
    p.setPen(Qt::NoPen);
    p.setBrush(black(0.55));
    p.drawRoundedRect(chip, chipH / 2, chipH / 2);
    p.setPen(Qt::white);
    p.drawText(chip, Qt::AlignCenter, text);
}

// ---- ProgressTile ----------------------------------------------------------------------------

ProgressTile::ProgressTile(int index, QWidget* parent)
    : PanelControl(parent),
      m_index(index),
      m_currentLevel(this, 300, easeInOut()),
      m_focus(this, 200, easeInOut()) {
    setObjectName(QStringLiteral("progress_tile_%1").arg(index));
    setFixedSize(sizeHint());
    // A new tile is empty and offers no action, so it starts outside the focus order; setContent()
    // lets it in once it holds a photo.
    setFocusPolicy(Qt::NoFocus);
}

// Takes over the slot's state. The picture is decoded again just when the bytes differ from the
// last ones, so repeated updates of the whole strip stay cheap.
void ProgressTile::setContent(const std::optional<QByteArray>& thumbnail, bool current) {
    const bool filled = thumbnail.has_value();
    if (filled && *thumbnail != m_bytes) {
        m_bytes = *thumbnail;
        // Our own small thumbnail; a picture that does not decode still
        // leaves the tile tappable for a retake.
        const QImage decoded = NetworkPicture::decodeFor(
            m_bytes, QSize(kSide, kSide) * devicePixelRatioF(), PictureFit::cover);
        // Sizes are in device pixels: at a scale of 1.5 the 76 pixel tile gets a 114 pixel
        // picture, which keeps it sharp.
        m_picture = NetworkPicture::fitted(decoded, QSize(kSide, kSide) * devicePixelRatioF(),
                                           PictureFit::cover);
    } else if (!filled) {
        // The old bytes must go too; otherwise the same thumbnail coming back later would count as
        // unchanged and leave the tile without its picture.
        m_bytes.clear();
        m_picture = QImage();
    }
    m_filled = filled;
    // Filled wins over current, so a slot that is being retaken keeps its photo and retake look
    // rather than the amber number.
    m_current = current && !filled;
    setFocusPolicy(filled ? Qt::StrongFocus : Qt::NoFocus);
    setCursor(filled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    m_currentLevel.animateTo(m_current ? 1.0 : 0.0);
    update();
}

void ProgressTile::focusLookChanged() { m_focus.animateTo(showsFrame() ? 1.0 : 0.0); }

void ProgressTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The inset of 2 leaves room for the outer half of the 3 wide border, which would otherwise be
    // cut at the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
    QPainterPath shape;
    shape.addRoundedRect(box, 16, 16);
    const double current = m_currentLevel.value();
    const double focus = m_focus.value();
    if (m_filled) {
        p.save();
        p.setClipPath(shape);
        if (!m_picture.isNull())
            p.drawImage(box, m_picture);
        else
            p.fillRect(box, white(0.12));
        // The darkening towards the bottom keeps the white glyph and text readable over bright
        // photos.
        QLinearGradient shade(box.topLeft(), box.bottomLeft());
        shade.setColorAt(0, black(0.15));
        shade.setColorAt(1, black(0.7));
        p.fillRect(box, shade);
        p.restore();
        drawGlyph(p, QRectF(box.left(), box.top() + 12, box.width(), 28), Glyph::refresh, 22,
                  Qt::white);
        p.setPen(Qt::white);
        p.setFont(KioskStyle::font(12, QFont::Bold));
        p.drawText(QRectF(box.left(), box.top() + 42, box.width(), 20), Qt::AlignCenter,
                   AppLocalizations::pick(AppLocalizations::of(this), "重拍", "Retake"));
        p.setBrush(Qt::NoBrush);
        // Colour and width switch at the middle of the focus animation instead of blending.
        p.setPen(focus > 0.5 ? QPen(kBlue, 3) : QPen(white(0.5), 1.5));
        p.drawPath(shape);
        return;
    }
    if (current > 0) {
        QColor glow = kAmber;
        glow.setAlphaF(float(0.35 * current));
        // Rings go from wide and faint to narrow and strong, which builds up a soft glow: the
        // first is 9 wide at 1/7 of the glow's alpha, the last 1.5 wide at 6/7.
        for (int i = 6; i > 0; --i) {
            QColor ring = glow;
            ring.setAlphaF(float(glow.alphaF() * (1.0 - i / 7.0)));
            p.setPen(QPen(ring, i * 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(box, 16, 16);
        }
    }
    p.setBrush(black(0.35));
    p.setPen(current > 0.5 ? QPen(kAmber, 3) : QPen(white(0.25), 1));
    p.drawPath(shape);
    const QColor number = mixColors(white(0.45), kAmber, current);
    p.setPen(number);
    p.setFont(KioskStyle::font(28, QFont::Bold));
    // The box is shifted up by 4 to leave room for the bar below the number. Slots count from 0,
    // the display from 1.
    p.drawText(box.adjusted(0, -4, 0, -4), Qt::AlignCenter, QString::number(m_index + 1));
    if (current > 0) {
        p.setPen(Qt::NoPen);
        QColor bar = kAmber;
        bar.setAlphaF(float(current));
        p.setBrush(bar);
        p.drawRoundedRect(QRectF(box.center().x() - 10, box.bottom() - 14, 20, 4), 2, 2);
    }
}

// ---- CaptureProgressStrip --------------------------------------------------------------------

namespace {
// The grid of the strip in pixels: tiles wrap after six, and the title and hint have fixed heights
// so that the layout does not depend on font metrics.
constexpr int kTileGap = 12;
constexpr int kTilesPerRow = 6;
constexpr int kHeaderHeight = 24;
constexpr int kHintHeight = 22;
}  // namespace

CaptureProgressStrip::CaptureProgressStrip(QWidget* parent) : ScreenBase(parent) {
    setObjectName(QStringLiteral("CaptureProgressStrip"));
    m_title = new QLabel(this);
    m_title->setTextFormat(Qt::PlainText);
    QFont title = KioskStyle::font(14, QFont::Bold);
    title.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    m_title->setFont(title);
    m_title->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    m_hint = new QLabel(this);
    m_hint->setTextFormat(Qt::PlainText);
    QFont hint = KioskStyle::font(12);
    hint.setItalic(true);
    m_hint->setFont(hint);
    m_hint->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.7); background: transparent;"));
    m_hint->setAlignment(Qt::AlignCenter);
    m_hint->hide();
    // Gives the labels their text at once, since sizeHint() measures the title.
    retranslate();
}

void CaptureProgressStrip::retranslate() {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    m_title->setText(AppLocalizations::pick(l10n, "拍摄进度", "Progress"));
    m_hint->setText(
        AppLocalizations::pick(l10n, "点击已拍照片可执行重拍", "Tap a captured photo to retake"));
    // Tiles look up their retake text while painting, so a repaint is enough to change its
    // language.
    for (ProgressTile* tile : m_tiles) tile->update();
}

void CaptureProgressStrip::setSlots(int slotCount, int currentIndex,
                                    const QList<std::optional<QByteArray>>& thumbnails) {
    // The texts follow the window's language, known only once shown in it.
    retranslate();
    // Tiles are added and removed at the end alone, so a tile's index always equals its place in
    // the list and the surviving ones keep their tap handlers. A negative count is treated as
    // none.
    slotCount = std::max(0, slotCount);
    while (m_tiles.size() > slotCount) delete m_tiles.takeLast();
    while (m_tiles.size() < slotCount) {
        auto* tile = new ProgressTile(int(m_tiles.size()), this);
        const int index = tile->index();
        tile->setOnTap([this, tile, index] {
            // The check runs at tap time, because the same tile object changes between empty and
            // filled over its life.
            if (tile->isFilled() && m_onRetake) m_onRetake(index);
        });
        // A child added to a parent that is already visible stays hidden until it is shown
        // explicitly.
        tile->show();
        m_tiles.append(tile);
    }
    m_anyFilled = false;
    for (ProgressTile* tile : m_tiles) {
        const int i = tile->index();
        const std::optional<QByteArray> thumbnail =
            i < thumbnails.size() ? thumbnails.at(i) : std::optional<QByteArray>();
        tile->setContent(thumbnail, i == currentIndex);
        m_anyFilled = m_anyFilled || thumbnail.has_value();
    }
    // The order matters: sizeHint() reads the tile count and m_anyFilled, so both are final before
    // adjustSize(). The explicit place() is needed because an unchanged size brings no resize
    // event, although new tiles still have to be positioned.
    m_hint->setVisible(m_anyFilled);
    updateGeometry();
    adjustSize();
    place();
}

// Answers from the slot data rather than the label's visibility, which would be false while the
// strip itself is hidden.
bool CaptureProgressStrip::hintShown() const { return m_anyFilled; }

// Eight tiles make two rows: width 6 * 76 + 5 * 12 = 516, height 24 + 10 + 2 * 76 + 12 = 198, and
// 228 with the hint. The title or hint may widen the strip beyond the tiles.
QSize CaptureProgressStrip::sizeHint() const {
    const int count = int(m_tiles.size());
    const int perRow = std::max(1, std::min(count, kTilesPerRow));
    const int rows = count == 0 ? 0 : (count + kTilesPerRow - 1) / kTilesPerRow;
    const int tilesW = perRow * ProgressTile::kSide + (perRow - 1) * kTileGap;
    const int width = std::max(
        {tilesW, m_title->sizeHint().width() + 20, m_anyFilled ? m_hint->sizeHint().width() : 0});
    int height = kHeaderHeight + 10 + rows * ProgressTile::kSide + std::max(0, rows - 1) * kTileGap;
    if (m_anyFilled) height += 8 + kHintHeight;
    return {width, height};
}

// Centres each row by itself, so a short last row sits in the middle: two tiles, 164 wide, start
// at x 176 in a strip of 516.
void CaptureProgressStrip::place() {
    const int w = width();
    m_title->setGeometry(18, 0, std::max(0, w - 18), kHeaderHeight);
    int y = kHeaderHeight + 10;
    const int count = int(m_tiles.size());
    for (int row = 0; row * kTilesPerRow < count; ++row) {
        const int inRow = std::min(kTilesPerRow, count - row * kTilesPerRow);
        const int rowW = inRow * ProgressTile::kSide + (inRow - 1) * kTileGap;
        int x = (w - rowW) / 2;
        for (int i = 0; i < inRow; ++i) {
            m_tiles.at(row * kTilesPerRow + i)->move(x, y);
            x += ProgressTile::kSide + kTileGap;
        }
        y += ProgressTile::kSide + kTileGap;
    }
    // Takes back the gap added after the last row, so the hint lies 8 below the tiles, matching
    // the 8 that sizeHint() adds.
    if (count > 0) y -= kTileGap;
    m_hint->setGeometry(0, y + 8, w, kHintHeight);
}

void CaptureProgressStrip::resizeEvent(QResizeEvent* event) {
    ScreenBase::resizeEvent(event);
    place();
}

void CaptureProgressStrip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kAmber);
    // The dot covers x 2 to 10, in the space that place() leaves free by starting the title at 18.
    p.drawEllipse(QPointF(6, kHeaderHeight / 2.0), 4, 4);
}
