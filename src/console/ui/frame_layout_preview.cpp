/*
 * Draws a scaled, editable picture of a frame layout held in a FrameConfig it shares with its
 * creator, and turns pointer drags into changes of that config. Layout comes first: layoutCanvases
 * stores the scale in the config and places the canvas and its optional mirror copy, and boxRect
 * then derives the element rectangles that painting, hit testing and the keyboard focus boxes use.
 * Code that changes the config from outside has to call refresh, while a drag updates the config,
 * the boxes and the picture itself. Selections and drags are announced through changed().
 */
#include "console/ui/frame_layout_preview.h"

#include <QEvent>
#include <QImageReader>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/app_localizations.h"
#include "app/keyboard_navigation.h"
#include "console/ui/console_style.h"
#include "console/ui/network_image_view.h"
#include "console/ui/paginated_picker.h"

using namespace ConsoleStyle;

namespace {

// Numbers 0 to 3 are the photo areas; any other number falls to the fifth colour.
QColor colourOf(int element) {
    switch (element) {
        case 0:
            return QColor(0xFF, 0x52, 0x52);
        case 1:
            return QColor(0x44, 0x8A, 0xFF);
        case 2:
            return QColor(0xFF, 0xD7, 0x40);
        case 3:
            return QColor(0x69, 0xF0, 0xAE);
        default:
            return QColor(0xE0, 0x40, 0xFB);
    }
}

}  // namespace

// Gives code outside this file the same colours the boxes are painted with.
QColor frameElementColour(int element) { return colourOf(element); }

// ---- PreviewBoxFocus ----------------------------------------------------------------

PreviewBoxFocus::PreviewBoxFocus(int element, bool mirror, QWidget* parent)
    : QAbstractButton(parent), m_element(element), m_mirror(mirror) {
    // Tab reaches the box, but a click never moves the focus to it.
    setFocusPolicy(Qt::TabFocus);
    // The preview takes the pointer; these boxes only hold the keyboard focus.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The cast relies on the parent being a FrameLayoutPreview, so a box must not be created under
    // another widget. A mirror box can hold the focus, but a click on it selects nothing.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (!m_mirror) static_cast<FrameLayoutPreview*>(parentWidget())->select(m_element);
    });
}

// QAbstractButton would act on keys such as Space itself. Ignoring both press and release passes
// them on to the parent widget instead.
void PreviewBoxFocus::keyPressEvent(QKeyEvent* event) { event->ignore(); }
void PreviewBoxFocus::keyReleaseEvent(QKeyEvent* event) { event->ignore(); }
// The box paints no focus mark of its own: paintBox in the parent draws the white outline, so the
// parent has to repaint when the focus comes or goes.
void PreviewBoxFocus::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    parentWidget()->update();
}
void PreviewBoxFocus::focusOutEvent(QFocusEvent* event) {
    QAbstractButton::focusOutEvent(event);
    parentWidget()->update();
}

// ---- FrameLayoutPreview -------------------------------------------------------------

FrameLayoutPreview::FrameLayoutPreview(FrameConfig* config, QWidget* parent)
    : QWidget(parent), m_config(config) {
    // The config pointer is kept as given, so the config must outlive this widget.
    setObjectName(QStringLiteral("FrameLayoutPreview"));
    setMinimumSize(200, 200);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // With tracking on, moves arrive even when no button is held, which is why mouseMoveEvent
    // first checks that a drag is running.
    setMouseTracking(true);
}

void FrameLayoutPreview::refresh() {
    const QString path = m_config->backgroundPath.value_or(QString());
    // The image is decoded only when the path differs from the last one, so refresh stays cheap
    // for changes to numbers or switches. No path gives a null image, for which paintCanvas draws
    // the prompt.
    if (path != m_imagePath) {
        m_imagePath = path;
        m_image = path.isEmpty() ? QImage() : NetworkImageView::decodeLimited(path);
    }
    layoutCanvases();
    update();
}

void FrameLayoutPreview::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutCanvases();
}

void FrameLayoutPreview::changeEvent(QEvent* event) {
    // The texts are looked up while painting, so a repaint is enough to change their language.
    if (event->type() == QEvent::LanguageChange) update();
    QWidget::changeEvent(event);
}

void FrameLayoutPreview::layoutCanvases() {
    // The scale must be stored before syncFocusBoxes runs below, because boxRect reads it back
    // from the config.
    m_config->previewScale = FrameConfigRules::previewScaleFor(*m_config, size());
    const double s = m_config->previewScale;
    const double w = m_config->canvasWidth * s;
    const double h = m_config->canvasHeight * s;
    const int clip = m_config->clipType;
    // Clip type 2 puts the mirror to the right and 3 puts it below, each after a 2 pixel gap. With
    // w = 200 in a widget 500 wide, type 2 gives a total of 402, a canvas starting at x = 49 and a
    // mirror at 251.
    const double totalW = clip == 2 ? 2 * w + 2 : w;
    const double totalH = clip == 3 ? 2 * h + 2 : h;
    const QPointF origin((width() - totalW) / 2, (height() - totalH) / 2);
    m_canvas = QRectF(origin, QSizeF(w, h));
    if (clip == 2) {
        m_mirror = m_canvas.translated(w + 2, 0);
    } else if (clip == 3) {
        m_mirror = m_canvas.translated(0, h + 2);
    } else {
        m_mirror = QRectF();
    }
    syncFocusBoxes();
}

// Maps an element from canvas units to widget pixels. At scale 0.2 with the canvas at x = 49, an
// area with x = 100 and width 300 starts at 69 and is 60 wide.
QRectF FrameLayoutPreview::boxRect(int element, bool mirror) const {
    const QRectF canvas = mirror ? m_mirror : m_canvas;
    const double s = m_config->previewScale;
    if (element == FrameConfig::kQrElement) {
        return QRectF(canvas.x() + m_config->qrCodeX * s, canvas.y() + m_config->qrCodeY * s,
                      m_config->qrCodeLength * s, m_config->qrCodeLength * s);
    }
    const PhotoArea& a = m_config->areas[size_t(element)];
    return QRectF(canvas.x() + a.x * s, canvas.y() + a.y * s, a.width * s, a.height * s);
}

// Keeps one focus box for each visible element, first on the canvas and then on the mirror, the
// areas before the QR code.
void FrameLayoutPreview::syncFocusBoxes() {
    QList<QPair<int, bool>> wanted;
    for (bool mirror : {false, true}) {
        if (mirror && m_mirror.isEmpty()) continue;
        for (int i = 0; i < int(m_config->areas.size()); ++i) {
            if (m_config->areas[size_t(i)].enabled) wanted << qMakePair(i, mirror);
        }
        if (m_config->qrCodeShow) wanted << qMakePair(FrameConfig::kQrElement, mirror);
    }
    // The boxes are replaced only when the list of elements changes. Recreating them on each drag
    // step would drop the keyboard focus.
    bool same = wanted.size() == m_focusBoxes.size();
    for (int i = 0; same && i < wanted.size(); ++i) {
        same = m_focusBoxes[i]->element() == wanted[i].first &&
               m_focusBoxes[i]->isMirror() == wanted[i].second;
    }
    if (!same) {
        // Deferred deletion lets a box whose own click led here finish its handler before it goes.
        for (PreviewBoxFocus* box : m_focusBoxes) box->deleteLater();
        m_focusBoxes.clear();
        for (const auto& [element, mirror] : wanted) {
            auto* box = new PreviewBoxFocus(element, mirror, this);
            box->setObjectName(
                QStringLiteral("%1Box%2").arg(mirror ? "mirror" : "edit").arg(element));
            box->show();
            m_focusBoxes << box;
        }
    }
    // Geometry is set even when the boxes were kept, since a drag or resize moves them. Rounding
    // goes outwards, so the whole element is covered.
    for (PreviewBoxFocus* box : m_focusBoxes)
        box->setGeometry(boxRect(box->element(), box->isMirror()).toAlignedRect());
}

bool FrameLayoutPreview::hasFocusedBox(int element, bool mirror) const {
    return std::any_of(m_focusBoxes.cbegin(), m_focusBoxes.cend(), [&](PreviewBoxFocus* b) {
        return b->element() == element && b->isMirror() == mirror && b->hasFocus();
    });
}

// Emits changed() even if the element was already selected.
void FrameLayoutPreview::select(int element) {
    m_config->selectedElement = element;
    emit changed();
    update();
}

QString FrameLayoutPreview::localText(const char* zh, const char* en) const {
    return AppLocalizations::pick(AppLocalizations::of(this), zh, en);
}

void FrameLayoutPreview::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.fillRect(rect(), QColor(0x0E, 0x0E, 0x14));
    paintCanvas(p, m_canvas, false);
    if (!m_mirror.isEmpty()) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xE5, 0x39, 0x35));
        // The red line fills the 2 pixel gap that layoutCanvases left between the two copies.
        if (m_config->clipType == 2) {
            p.drawRect(QRectF(m_canvas.right(), m_canvas.top(), 2, m_canvas.height()));
        } else {
            p.drawRect(QRectF(m_canvas.left(), m_canvas.bottom(), m_canvas.width(), 2));
        }
        paintCanvas(p, m_mirror, true);
    }
}

void FrameLayoutPreview::paintCanvas(QPainter& p, const QRectF& canvas, bool mirror) {
    p.save();
    // Boxes reaching past the canvas are cut off here; the extra pixel keeps the border line
    // whole.
    p.setClipRect(canvas.adjusted(-1, -1, 1, 1));
    if (!m_image.isNull()) {
        p.drawImage(canvas, m_image);
    } else {
        p.fillRect(canvas, QColor(0x24, 0x24, 0x30));
        p.setPen(kMuted);
        p.setFont(iconFont(48));
        // Shifting top and bottom alike moves the icon 40 pixels above the centre, and the text
        // below it 40 pixels under.
        p.drawText(canvas.adjusted(0, -40, 0, -40), Qt::AlignCenter, glyph(PickerIcon::addPhoto));
        p.setFont(ConsoleStyle::font(15));
        p.drawText(canvas.adjusted(16, 40, -16, 40), Qt::AlignCenter | Qt::TextWordWrap,
                   localText("请在右侧选择并上传 PNG 背景图",
                             "Please select and upload PNG background on the right"));
    }
    for (int i = 0; i < int(m_config->areas.size()); ++i) {
        if (m_config->areas[size_t(i)].enabled) paintBox(p, canvas, i, mirror);
    }
    if (m_config->qrCodeShow) paintBox(p, canvas, FrameConfig::kQrElement, mirror);
    p.setPen(QPen(withAlpha(Qt::white, 0.3), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(canvas);
    if (mirror) {
        const QString label = localText("镜像复制只读区", "Mirror Copy Read-only Area");
        p.setFont(ConsoleStyle::font(12, QFont::Bold));
        const int w = QFontMetrics(p.font()).horizontalAdvance(label) + 16;
        const QRectF tag(canvas.right() - 8 - w, canvas.top() + 8, w, 24);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xE5, 0x39, 0x35));
        p.drawRoundedRect(tag, 4, 4);
        p.setPen(Qt::white);
        p.drawText(tag, Qt::AlignCenter, label);
    }
    p.restore();
}

void FrameLayoutPreview::paintBox(QPainter& p, const QRectF& canvas, int element, bool mirror) {
    Q_UNUSED(canvas);
    const QRectF r = boxRect(element, mirror);
    const QColor colour = colourOf(element);
    // Selection shows only on the editable copy, while the focus outline can appear on either.
    const bool selected = !mirror && m_config->selectedElement == element;
    const bool focused = hasFocusedBox(element, mirror);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(colour, selected ? 0.30 : (mirror ? 0.10 : 0.15)));
    p.drawRect(r);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(focused ? QColor(Qt::white) : colour, selected || focused ? 2 : 1));
    p.drawRect(r);
    if (element == FrameConfig::kQrElement) {
        p.setPen(colour);
        // Half the box width, held between 12 and 64: a box 200 wide gets 64, one 20 wide gets 12.
        p.setFont(iconFont(int(std::clamp(r.width() * 0.5, 12.0, 64.0))));
        p.drawText(r, Qt::AlignCenter, glyph(Icon::qrCode));
    } else {
        const QString label = localText("照片 ", "Photo ") + QString::number(element + 1);
        p.setFont(ConsoleStyle::font(13, QFont::Bold));
        const QSizeF size(QFontMetrics(p.font()).horizontalAdvance(label) + 16, 24);
        const QRectF tag(r.center() - QPointF(size.width() / 2, size.height() / 2), size);
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(colour, 0.7));
        p.drawRoundedRect(tag, 4, 4);
        p.setPen(Qt::white);
        p.drawText(tag, Qt::AlignCenter, label);
    }
    if (!mirror) {
        const int side = element == FrameConfig::kQrElement ? kQrHandle : kAreaHandle;
        const QRectF handle(r.right() - side, r.bottom() - side, side, side);
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawRect(handle);
        p.setPen(Qt::black);
        p.setFont(iconFont(side - 4));
        p.drawText(handle, Qt::AlignCenter, glyph(PickerIcon::openWith));
    }
}

void FrameLayoutPreview::mousePressEvent(QMouseEvent* event) {
    m_drag = Drag::none;
    const QPointF at = event->position();
    // The mirror takes no pointer input at all.
    if (!m_canvas.contains(at)) return;
    // Tries elements in the reverse of the painting order, so where boxes overlap the topmost one
    // is taken. A press on empty canvas leaves the selection as it was.
    QList<int> order;
    if (m_config->qrCodeShow) order << FrameConfig::kQrElement;
    for (int i = int(m_config->areas.size()) - 1; i >= 0; --i) {
        if (m_config->areas[size_t(i)].enabled) order << i;
    }
    for (int element : order) {
        const QRectF r = boxRect(element, false);
        const int side = element == FrameConfig::kQrElement ? kQrHandle : kAreaHandle;
        const QRectF handle(r.right() - side, r.bottom() - side, side, side);
        // The handle lies in the box's corner, so it has to be tested before the body or a resize
        // could never start.
        if (handle.contains(at)) {
            m_drag = Drag::resize;
        } else if (r.contains(at)) {
            m_drag = Drag::move;
        } else {
            continue;
        }
        m_dragElement = element;
        m_last = at;
        select(element);
        return;
    }
}

void FrameLayoutPreview::mouseMoveEvent(QMouseEvent* event) {
    if (m_drag == Drag::none) return;
    const QPointF at = event->position();
    // Each step is measured from the previous event, in widget pixels: from (100, 100) to (103,
    // 98) passes 3 and -2, and the next step counts from (103, 98).
    const double dx = at.x() - m_last.x(), dy = at.y() - m_last.y();
    m_last = at;
    if (m_dragElement == FrameConfig::kQrElement) {
        m_drag == Drag::move ? FrameConfigRules::moveQr(*m_config, dx, dy)
                             : FrameConfigRules::resizeQr(*m_config, dx, dy);
    } else if (m_drag == Drag::move) {
        FrameConfigRules::moveArea(*m_config, m_dragElement, dx, dy);
    } else {
        FrameConfigRules::resizeArea(*m_config, m_dragElement, dx, dy);
    }
    syncFocusBoxes();
    update();
    emit changed();
}

void FrameLayoutPreview::mouseReleaseEvent(QMouseEvent*) { m_drag = Drag::none; }
