/*
 * Draws the layers shown over the viewfinder during a capture and switches them from the session's
 * state. CaptureLayers::show() is the single entry: it reads the session and pushes digit,
 * visibility and shutter look into the widgets, whose setters ignore unchanged values. The
 * processing veil is also a backdrop consumer, so showing it triggers a fresh blur. The shutter
 * column masks itself down to its button, which leaves the rest of the strip to the widgets
 * beneath.
 */
#include "camera/ui/camera_capture_layers.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/app_localizations.h"
#include "app/overlay_host.h"
#include "app/progress_ring.h"
#include "camera/capture_session.h"
#include "camera/ui/camera_backdrop.h"
#include "app/ui/kiosk_style.h"

using namespace KioskStyle;

void showCaptureFailed(const QObject* context) {
    OverlayHost* host = rootNavigatorKey().currentContext();
    // With no overlay host the message is dropped.
    if (!host) return;
    host->showSnackBar(AppLocalizations::pick(AppLocalizations::of(context), "拍照失败，请重试",
                                              "Capture failed, please try again"),
                       kCaptureFailedSnackMs, SnackBarTone::error);
}

// ---- FlashLayer -----------------------------------------------------------------------------

FlashLayer::FlashLayer(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("camera_flash"));
    // Mouse events pass through to the widgets below.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void FlashLayer::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), white(0.8)); }

// ---- CountdownLayer -------------------------------------------------------------------------

CountdownLayer::CountdownLayer(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("camera_countdown"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void CountdownLayer::setSeconds(int seconds) {
    // The session state may be pushed repeatedly within one second; only a new digit costs a
    // repaint.
    if (seconds == m_seconds) return;
    m_seconds = seconds;
    update();
}

void CountdownLayer::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), black(0.45));
    const QString text = QString::number(m_seconds);
    QPainterPath path;
    const QFont f = KioskStyle::font(160, QFont::Bold);
    path.addText(0, 0, f, text);
    // The path starts at the baseline origin, so it is centred by its outline's bounding box. This
    // centres the visible digits, where font metrics would include empty ascent and descent.
    path.translate(QPointF(rect().center()) - path.boundingRect().center());
    // A soft black shadow (54 %, blur 20) under the white digits.
    for (int i = 5; i >= 1; --i) {
        // The strokes are 20, 16, 12, 8 and 4 wide, each at about 0.11 alpha. Within 2 pixels of
        // the outline all five overlap to about 0.44, and the shadow fades to a single layer 10
        // pixels out.
        p.setPen(QPen(black(0.54 / 5), 4.0 * i, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    }
    // Filled last, so it covers the halves of the strokes that fall inside the digits.
    p.fillPath(path, Qt::white);
}

// ---- ProcessingVeil -------------------------------------------------------------------------

ProcessingVeil::ProcessingVeil(CameraBackdrop* backdrop, QWidget* parent)
    : ProcessingVeil(backdrop, Look(), parent) {}

ProcessingVeil::ProcessingVeil(CameraBackdrop* backdrop, Look look, QWidget* parent)
    : QWidget(parent), m_backdrop(backdrop), m_look(look) {
    setObjectName(QStringLiteral("camera_processing"));
    m_ring = new ProgressRing(this, m_look.ringSize);
    // Registration makes each renewal of the backdrop repaint the veil while it is visible.
    if (m_backdrop) m_backdrop->addConsumer(this);
    retranslate();
}

QString ProcessingVeil::text() const { return m_text; }

// Without a caption the text stays empty. The constructor, each show and a language change all
// come through here.
void ProcessingVeil::retranslate() {
    if (!m_look.caption) return;
    m_text = AppLocalizations::pick(AppLocalizations::of(this), "正在处理照片...", "Processing photo...");
    update();
}

void ProcessingVeil::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

void ProcessingVeil::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    retranslate();
    // The picture may date from an earlier showing, so a new one is requested; until it arrives,
    // the veil paints with what the backdrop has.
    if (m_backdrop) m_backdrop->consumerShown();
}

// Centres ring and caption as one block. With a ring of 48 and a text height of 27 the block is
// 99, so at a height of 1080 the ring's top is at 490. The gap of 24 and the font must match
// paintEvent().
void ProcessingVeil::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const QFontMetrics metrics(KioskStyle::font(18, QFont::Bold));
    const int block = m_ring->height() + (m_look.caption ? 24 + metrics.height() : 0);
    m_ring->move((width() - m_ring->width()) / 2, (height() - block) / 2);
}

void ProcessingVeil::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The glass has to go over the blur. The ring is a child widget and is painted after this
    // whole method.
    if (m_backdrop) m_backdrop->paintUnder(p, this, kBlurSigma);
    p.fillRect(rect(), black(m_look.glass));
    if (!m_look.caption) return;
    const QFont f = KioskStyle::font(18, QFont::Bold);
    const QFontMetrics metrics(f);
    p.setFont(f);
    p.setPen(Qt::white);
    // QRect::bottom() is the last row inside the ring, hence the 1 before the gap of 24.
    const int top = m_ring->geometry().bottom() + 1 + 24;
    p.drawText(QRect(0, top, width(), int(metrics.height() * 1.2)), Qt::AlignHCenter | Qt::AlignTop,
               m_text);
}

// ---- ShutterButton --------------------------------------------------------------------------

ShutterButton::ShutterButton(QWidget* parent)
    : PanelControl(parent), m_shrink(this, 200, QEasingCurve(QEasingCurve::InOutQuad)) {
    setObjectName(QStringLiteral("camera_shutter"));
    // 144 square: the 96 circle plus 24 on each side, room for the focus glow that a widget's own
    // bounds would otherwise cut off.
    setFixedSize(sizeHint());
}

void ShutterButton::setCapturing(bool capturing) {
    if (capturing == m_capturing) return;
    m_capturing = capturing;
    // The size follows m_shrink, so both directions are animated.
    m_shrink.animateTo(capturing ? 1.0 : 0.0);
}

void ShutterButton::setCounting(bool counting) {
    if (counting == m_counting) return;
    m_counting = counting;
    update();
}

// The level runs from 0 to 1: halfway the side is 88.
double ShutterButton::outerSide() const { return 96 - 16 * m_shrink.value(); }

void ShutterButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    const double outer = outerSide();
    // The disc keeps 8 pixels from the circle's outer edge at any size: 80 inside 96, 64 inside
    // 80.
    const double inner = outer - 16;
    const bool focused = showsFrame();
    const QRectF ring(centre.x() - outer / 2, centre.y() - outer / 2, outer, outer);
    if (focused) {
        QColor glow = kBlue;
        glow.setAlphaF(0.5f);
        drawGlow(p, ring, glow, 20);
    }
    const double stroke = focused ? 6 : 4;
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(focused ? kBlue : QColor(Qt::white), stroke));
    // A pen is centred on its path, so moving in by half the stroke keeps the ring's outer edge at
    // outerSide() for both stroke widths. The gap to the disc is 4 pixels normally and 2 with
    // focus.
    p.drawEllipse(ring.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2));
    QColor disc = m_counting ? kDeepRed : QColor(Qt::white);
    if (m_counting) disc.setAlphaF(0.5f);
    // Applied after the colour choice, so a press darkens the white and the red disc alike;
    // darker() keeps the alpha.
    if (isPressed()) disc = disc.darker(110);
    p.setPen(Qt::NoPen);
    p.setBrush(disc);
    p.drawEllipse(QRectF(centre.x() - inner / 2, centre.y() - inner / 2, inner, inner));
}

// ---- ShutterColumn --------------------------------------------------------------------------

ShutterColumn::ShutterColumn(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("camera_shutter_column"));
    m_shutter = new ShutterButton(this);
}

// At a width of 200 the widget goes to x 40 and ends at 184; without its glow margin the circle
// ends at 160, which is 40 from the edge.
void ShutterColumn::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The visible button stands 40 from the right edge; its glow room is
    // part of the widget.
    const int x = width() - 40 - 96 - ShutterButton::kGlow;
    m_shutter->move(x, (height() - m_shutter->height()) / 2);
    // The mask limits painting and mouse input to the button's rectangle, so it must be set again
    // after every move.
    setMask(QRegion(m_shutter->geometry()));
}

// ---- CaptureLayers --------------------------------------------------------------------------

void CaptureLayers::show(const CaptureSession& session) const {
    // All four layer pointers must be set before the first call; they default to null and are used
    // unchecked.
    const int seconds = session.remainingSeconds();
    // Set before the layer becomes visible, so its first paint has the current digit.
    countdown->setSeconds(seconds);
    countdown->setVisible(seconds > 0);
    flash->setVisible(session.isFlashing());
    // Flash and veil exclude each other: the capture may already be running while the flash is
    // still up.
    veil->setVisible(session.isCapturing() && !session.isFlashing());
    shutter->setCapturing(session.isCapturing());
    shutter->setCounting(session.isCounting());
}
