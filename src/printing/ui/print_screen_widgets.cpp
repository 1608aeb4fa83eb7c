/*
 * Draws the print screen's own widgets: the blurred backdrop, the tilted photo card, the QR tile
 * and the two kinds of button. Setters store new state and cause a repaint; the paint events draw
 * from that state, and the photo's shadow is built on the first paint that needs it and then kept.
 * Two jobs finish later than the call that starts them: the backdrop's blur on a pool thread and
 * the QR image's download in a coroutine. Either may end after its input has changed, so each
 * compares what it started with against the current value before it stores a result.
 */
#include "printing/ui/print_screen_widgets.h"

#include <cmath>
#include <cstring>

#include <QFutureWatcher>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QtConcurrent>

#include "app/input_modality.h"
#include "app/network_image_cache.h"
#include "imaging/image_engine.h"
#include "printing/ui/print_backdrop.h"
#include "printing/ui/print_style.h"

namespace {

// QPainter::rotate takes degrees, so paintEvent converts this: 0.02 rad is about 1.15 degrees,
// clockwise.
constexpr double kTilt = 0.02;  // radians
constexpr int kFramePad = 14;
constexpr int kShadowBlur = 24;
// The main button while it cannot print.
const QColor kInertFill(0x4A, 0x4A, 0x52);
const QColor kInertRing(255, 255, 255, 90);

// A soft dark shadow of a w x h rectangle, with room for its blur around it.
QImage makeShadow(QSize size) {
    // The margin is 48 px on each side, so a 600 x 900 card gives a 696 x 996 image.
    // CompositeView::paintEvent subtracts the same 2 * kShadowBlur when it places the shadow, so
    // the two must change together.
    const int w = size.width() + 4 * kShadowBlur;
    const int h = size.height() + 4 * kShadowBlur;
    QImage alpha(w, h, QImage::Format_Grayscale8);
    alpha.fill(0);
    // Goes row by row through scanLine because QImage pads rows to a multiple of four bytes. The
    // value 150 of 255 makes the unblurred shadow about 59 percent opaque.
    for (int y = 2 * kShadowBlur; y < 2 * kShadowBlur + size.height(); ++y)
        std::memset(alpha.scanLine(y) + 2 * kShadowBlur, 150, size_t(size.width()));
    // Without the image engine the shadow keeps its hard edge.
    if (ImageEngine* engine = ImageEngine::get()) {
        QImage soft =
            engine->gaussianBlur(alpha, kShadowBlur / 2.0, ImageEngine::Border::reflect101);
        if (!soft.isNull()) alpha = std::move(soft);
    }
    QImage shadow(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        // Black has the same pixel value premultiplied or not, so qRgba can be written straight
        // into this format. A coloured shadow would need qPremultiply.
        auto* line = reinterpret_cast<QRgb*>(shadow.scanLine(y));
        const uchar* a = alpha.constScanLine(y);
        for (int x = 0; x < w; ++x) line[x] = qRgba(0, 0, 0, a[x]);
    }
    return shadow;
}

}  // namespace

// ---- PrintBackdrop -------------------------------------------------------------------------

PrintBackdrop::PrintBackdrop(QWidget* parent) : ScreenBase(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PrintBackdrop::setComposite(const QByteArray& bytes) {
    // The first test is cheap and catches a shared QByteArray passed in again; the second compares
    // contents, so an equal copy in another buffer does not start a new blur either.
    if (bytes.constData() == m_bytes.constData() && bytes.size() == m_bytes.size()) return;
    if (bytes == m_bytes) return;
    m_bytes = bytes;
    // Drops the old picture at once, so the plain page colour shows until the new blur lands.
    m_blurred = QImage();
    m_blurredFor = QSize();
    startBlur();
    update();
}

void PrintBackdrop::resizeEvent(QResizeEvent* event) {
    ScreenBase::resizeEvent(event);
    // m_blurredFor changes only when a blur lands, so a drag through several sizes starts several
    // runs and the generation check keeps the newest. Until then paintEvent stretches the previous
    // blur to the new size.
    if (!m_bytes.isEmpty() && m_blurredFor != size()) startBlur();
}

void PrintBackdrop::startBlur() {
    if (m_bytes.isEmpty() || size().isEmpty()) return;
    // A started run is not cancelled. Raising the number makes its result stale, and only the run
    // holding the current number may store its image or clear m_running.
    const int generation = ++m_generation;
    m_running = true;
    auto* watcher = new QFutureWatcher<QImage>(this);
    const QSize target = size();
    // Connected before setFuture so that a quick finish is not missed. deleteLater waits for the
    // event loop, so the watcher can still be read for its result below.
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, generation, target] {
        watcher->deleteLater();
        if (!isMounted() || generation != m_generation) return;
        m_running = false;
        m_blurred = watcher->result();
        m_blurredFor = target;
        update();
    });
    // The worker gets its own QByteArray handle and size and touches no member, so the widget may
    // change or go away while it runs.
    watcher->setFuture(QtConcurrent::run(
        [bytes = m_bytes, target] { return blurredBackdrop(decodeLimitedImage(bytes), target); }));
}

void PrintBackdrop::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), PrintStyle::kPage);
    if (!m_blurred.isNull()) {
        // The blur is laid at one fifth strength over the page colour filled in above.
        p.setOpacity(0.2);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(rect(), m_blurred);
    }
}

// ---- CompositeView -------------------------------------------------------------------------

CompositeView::CompositeView(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void CompositeView::setComposite(const QByteArray& bytes) {
    // Compares only the buffer and its length, so an equal copy in another buffer is decoded
    // again. The decoding runs on the calling thread.
    if (bytes.constData() == m_bytes.constData() && bytes.size() == m_bytes.size()) return;
    m_bytes = bytes;
    m_image = decodeLimitedImage(bytes);
    update();
}

QRectF CompositeView::frameRect() const {
    if (m_image.isNull()) return {};
    // The card is limited by the whole window as well as by this widget. The 48 px leave 24 on
    // each side, which takes up the corners that the tilt pushes outwards.
    const QSize screen = window() ? window()->size() : size();
    const double maxW = std::min(screen.width() * 0.65, width() - 48.0);
    const double maxH = std::min(screen.height() * 0.85, height() - 48.0);
    const double aspect = double(m_image.width()) / m_image.height();
    // Fits the width first and falls back to the height. With maxW 1248, maxH 918 and a 1200 x
    // 1800 photo, w is 1220 and h 1830; that exceeds 890, so h becomes 890 and w about 593, and
    // the frame is about 621 x 918.
    double w = maxW - 2 * kFramePad;
    double h = w / aspect;
    if (h > maxH - 2 * kFramePad) {
        h = maxH - 2 * kFramePad;
        w = h * aspect;
    }
    // A widget 76 px wide or less leaves no room for the photo; the empty rectangle makes
    // paintEvent draw nothing.
    if (w <= 0 || h <= 0) return {};
    // Centred on (0, 0), because paintEvent moves the origin to the middle of the widget before it
    // draws.
    return QRectF(-w / 2 - kFramePad, -h / 2 - kFramePad, w + 2 * kFramePad, h + 2 * kFramePad);
}

const QImage& CompositeView::shadowFor(QSize size) {
    // Keyed on the size alone, so a new photo of the same shape reuses the shadow and a repaint
    // does not blur again. The returned reference holds its content until a call with another
    // size.
    if (m_shadowFor != size) {
        m_shadow = makeShadow(size);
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
    // Moving the origin first makes the rotation turn the card about its own centre.
    p.translate(width() / 2.0, height() / 2.0);
    p.rotate(kTilt * 180.0 / M_PI);
    const QImage& shadow = shadowFor(frame.size().toSize());
    // Takes the blur margin back off, then shifts the shadow 6 px right and 12 px down along the
    // tilted axes.
    p.drawImage(QPointF(frame.left() - 2 * kShadowBlur + 6, frame.top() - 2 * kShadowBlur + 12),
                shadow);
    QPainterPath card;
    card.addRoundedRect(frame, 6, 6);
    p.fillPath(card, Qt::white);
    p.drawImage(frame.adjusted(kFramePad, kFramePad, -kFramePad, -kFramePad), m_image);
}

// ---- QrCodeCard ----------------------------------------------------------------------------

QrCodeCard::QrCodeCard(QWidget* parent) : ScreenBase(parent) {
    m_spinner = new PrintSpinner(32, PrintStyle::kGrey, this);
    m_spinner->hide();
    setFixedSize(m_side, m_side);
}

void QrCodeCard::setSide(int side) {
    if (side == m_side) return;
    m_side = side;
    setFixedSize(side, side);
    m_spinner->move((side - m_spinner->width()) / 2, (side - m_spinner->height()) / 2);
}

void QrCodeCard::setUrl(const std::optional<QString>& url) {
    // A missing, empty or blank url all become the empty string, which stands for "no address
    // yet".
    const QString wanted = url.value_or(QString()).trimmed();
    // The same url is not loaded again, even after it failed; a different value has to come in
    // between.
    if (wanted == m_url && m_phase != Phase::waiting) return;
    if (wanted == m_url && wanted.isEmpty()) {
        m_spinner->setVisible(true);
        return;
    }
    m_url = wanted;
    m_image = QImage();
    m_phase = wanted.isEmpty() ? Phase::waiting : Phase::loading;
    m_spinner->move((m_side - m_spinner->width()) / 2, (m_side - m_spinner->height()) / 2);
    m_spinner->setVisible(m_phase == Phase::waiting);
    update();
    // Comes last because a QCoro task starts at once, and load compares its url with m_url. The
    // task runs on although its handle is dropped here.
    if (!wanted.isEmpty()) load(wanted);
}

// The url is taken by value, since the coroutine outlives the caller's string.
QCoro::Task<> QrCodeCard::load(QString url) {
    const ScreenGuard shown = guard();
    QString path;
    try {
        auto fetch = NetworkImageCache::instance().getSingleFile(url);
        path = co_await fetch;
    } catch (const std::exception&) {
        path.clear();
    }
    // The guard is tested first because the card may be gone after the wait, and m_url must not be
    // read then. An answer for a url that has since been replaced is dropped.
    if (!shown || url != m_url) co_return;
    // A failed download and an unreadable file both end as a null image, and so in the failed
    // phase.
    m_image = path.isEmpty() ? QImage() : readLimitedImageFile(path);
    m_phase = m_image.isNull() ? Phase::failed : Phase::shown;
    update();
}

void QrCodeCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), 12, 12);
    p.fillPath(box, m_phase == Phase::shown ? QColor(Qt::white) : QColor(0x3A, 0x3A, 0x42));
    if (m_phase == Phase::shown) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The 8 px of white around the code keep its edge apart from the dark screen.
        const QRectF inner = QRectF(rect()).adjusted(8, 8, -8, -8);
        p.drawImage(inner, m_image);
    } else if (m_phase == Phase::failed) {
        p.setPen(PrintStyle::kGrey);
        p.setFont(PrintStyle::iconFont(m_side / 3));
        p.drawText(rect(), Qt::AlignCenter, PrintStyle::glyph(PrintStyle::Glyph::qrCode));
    }
}

// ---- PrintMainButton -----------------------------------------------------------------------

PrintMainButton::PrintMainButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    m_spinner = new PrintSpinner(24, Qt::white, this);
    m_spinner->hide();
    setMinimumHeight(64);
}

// The active flag changes only the painting; it does not disable the button, so clicked can still
// fire and its receiver must decide whether to print.
void PrintMainButton::setLook(Look look, const QString& text, bool active) {
    m_look = look;
    m_active = active;
    setText(text);
    m_spinner->setVisible(look == Look::sending);
    update();
}

// QAbstractButton would click on the space key by itself. Ignoring the event passes it to the
// parent widget instead.
void PrintMainButton::keyPressEvent(QKeyEvent* event) { event->ignore(); }
void PrintMainButton::keyReleaseEvent(QKeyEvent* event) { event->ignore(); }

void PrintMainButton::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    update();
}

void PrintMainButton::focusOutEvent(QFocusEvent* event) {
    QAbstractButton::focusOutEvent(event);
    update();
}

void PrintMainButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(3, 3, -3, -3);
    // The printed look stays green even when active is false.
    const bool inert = !m_active && m_look != Look::printed;
    const QColor fill = inert                     ? kInertFill
                        : m_look == Look::printed ? PrintStyle::kGreen
                                                  : PrintStyle::kBlue;
    const bool focused = showsFocusFrame(this);
    QPainterPath shape;
    shape.addRoundedRect(r, r.height() / 2, r.height() / 2);
    // An inert button stays grey with the focus too; a faint ring shows
    // where the keypad is, without the look of a button that prints.
    p.fillPath(shape, focused && !inert ? QColor(Qt::white) : fill);
    if (focused) {
        p.setPen(inert ? QPen(kInertRing, 2) : QPen(PrintStyle::kBlue, 3));
        p.drawPath(shape);
    }
    // Focus swaps the colours: a blue button with white text turns white with blue text, and a
    // printed one white with green.
    const QColor ink = inert ? PrintStyle::kGrey : focused ? fill : QColor(Qt::white);
    const QFont label = PrintStyle::font(18, QFont::Bold);
    const QFontMetrics fm(label);
    const int textW = fm.horizontalAdvance(text());
    const int iconW = 28;
    const int gap = 10;
    // Icon, gap and text are centred as one group. In a 300 px wide button a 100 px text gives
    // total 138, so the icon starts at 81 and the text at 119.
    const int total = iconW + gap + textW;
    const int x0 = int(r.center().x() - total / 2.0);
    const QRect iconRect(x0, 0, iconW, height());
    if (m_look == Look::sending) {
        // The spinner is a child widget that paints itself, so it is only moved to the icon's
        // place here.
        m_spinner->move(iconRect.center().x() - m_spinner->width() / 2,
                        (height() - m_spinner->height()) / 2);
    } else {
        p.setPen(ink);
        p.setFont(PrintStyle::iconFont(26));
        p.drawText(iconRect, Qt::AlignCenter,
                   PrintStyle::glyph(m_look == Look::printed ? PrintStyle::Glyph::checkCircle
                                                             : PrintStyle::Glyph::print));
    }
    p.setPen(ink);
    p.setFont(label);
    p.drawText(QRect(x0 + iconW + gap, 0, textW + 2, height()), Qt::AlignVCenter | Qt::AlignLeft,
               text());
}

// ---- PrintRoundButton ----------------------------------------------------------------------

PrintRoundButton::PrintRoundButton(char16_t glyph, QWidget* parent)
    : QAbstractButton(parent), m_glyph(glyph) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

void PrintRoundButton::keyPressEvent(QKeyEvent* event) { event->ignore(); }
void PrintRoundButton::keyReleaseEvent(QKeyEvent* event) { event->ignore(); }

void PrintRoundButton::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    update();
}

void PrintRoundButton::focusOutEvent(QFocusEvent* event) {
    QAbstractButton::focusOutEvent(event);
    update();
}

void PrintRoundButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(3, 3, -3, -3);
    const bool focused = showsFocusFrame(this);
    // Scales the fill, ring and glyph together: disabled, the ring's opacity falls from 0.35 to
    // 0.105.
    const double strength = isEnabled() ? 1.0 : 0.3;
    p.setBrush(focused ? QColor(Qt::white) : PrintStyle::faded(Qt::white, 0.08 * strength));
    p.setPen(focused ? QPen(PrintStyle::kBlue, 3)
                     : QPen(PrintStyle::faded(Qt::white, 0.35 * strength), 1.5));
    p.drawEllipse(r);
    p.setPen(focused ? QColor(Qt::black) : PrintStyle::faded(Qt::white, strength));
    p.setFont(PrintStyle::iconFont(26));
    p.drawText(rect(), Qt::AlignCenter, PrintStyle::glyph(m_glyph));
}
