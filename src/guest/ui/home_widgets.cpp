/*
 * Paints the home screen's parts: a background picture that slowly changes scale, labels and a
 * chip that follow a common scale, mode tiles with a focus glow, and a translucent side panel. The
 * background holds three images: the picture as given, a covering copy made for the current size,
 * and the latest frame. A large enough scale change has a worker thread draw a new frame, while
 * painting just copies the frame at hand. The scalable widgets keep their unscaled sizes and
 * derive fonts and geometry from them again on a change, so repeated scaling does not add up.
 */
#include "guest/ui/home_widgets.h"

#include <cmath>

#include <QFutureWatcher>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QtConcurrent/QtConcurrentRun>

#include "app/input_modality.h"
#include "app/ui/focus_tween.h"
#include "app/ui/kiosk_style.h"

// ---- BreathingBackground ----------------------------------------------------------

BreathingBackground::BreathingBackground(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("home_background"));
    // Qt no longer clears the widget before painting, so paintEvent() has to fill the whole area
    // it is asked for, with black when there is no frame.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

BreathingBackground::~BreathingBackground() = default;

void BreathingBackground::setPicture(const QImage& picture) {
    m_picture = picture;
    rebuildCache();
}

void BreathingBackground::setCompact(bool compact) {
    if (compact == m_compact) return;
    m_compact = compact;
    rebuildCache();
}

// A smaller cover can make a step due that needsStep() held back while nothing showed, so the
// check runs again here.
void BreathingBackground::setCovered(const QRect& covered) {
    m_covered = covered;
    if (needsStep()) startStep();
}

// Values below 1 are raised to 1, since a smaller picture would leave the edges uncovered. While a
// step runs, this just stores the scale. The finished handler compares the latest value, so scales
// in between are skipped, not queued.
void BreathingBackground::setScale(double scale) {
    m_scale = std::max(1.0, scale);
    if (needsStep()) startStep();
}

void BreathingBackground::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    rebuildCache();
}

// A null picture gives black under the gradient. An empty size gives a null image, which
// needsStep() and paintEvent() both check for.
QImage BreathingBackground::coverPicture(const QImage& picture, QSize size, bool compact) {
    if (size.isEmpty()) return {};
    QImage out(size, QImage::Format_RGB32);
    out.fill(Qt::black);
    QPainter p(&out);
    if (!picture.isNull()) {
        // The larger ratio wins, so both sides are covered and the excess is cut off evenly. A
        // 4000x3000 picture on 1920x1080 has ratios 0.48 and 0.36. At 0.48 it shows 4000x2250
        // source pixels, starting at y = 375.
        const double scale = std::max(double(size.width()) / picture.width(),
                                      double(size.height()) / picture.height());
        const QSizeF shown(size.width() / scale, size.height() / scale);
        const QRectF source((picture.width() - shown.width()) / 2,
                            (picture.height() - shown.height()) / 2, shown.width(), shown.height());
        // Scaled once with area averaging, then drawn 1:1.
        const QImage part = picture.copy(source.toAlignedRect())
                                .scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        p.drawImage(QPoint(0, 0), part);
    }
    QLinearGradient shade(0, 0, size.width(), 0);
    if (compact) {
        shade.setColorAt(0, QColor(0, 0, 0, 138));
        shade.setColorAt(1, QColor(0, 0, 0, 222));
    } else {
        shade.setColorAt(0, QColor(0, 0, 0, 0));
        shade.setColorAt(0.5, QColor(0, 0, 0, 66));
        shade.setColorAt(1, QColor(0, 0, 0, 222));
    }
    p.fillRect(QRect(QPoint(0, 0), size), shade);
    return out;
}

// Works on its arguments alone and touches no member, so it can run on a worker thread while the
// widget changes.
QImage BreathingBackground::renderStep(const QImage& cached, double scale) {
    if (cached.isNull()) return {};
    QImage out(cached.size(), QImage::Format_RGB32);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPointF centre(cached.width() / 2.0, cached.height() / 2.0);
    // The origin goes to the centre before scaling and turning, so both act about the centre.
    // Drawing at -centre then puts the picture back around it.
    p.translate(centre);
    p.scale(scale, scale);
    // QPainter::rotate() takes degrees, so the radians are converted: 0.0001 rad is about 0.0057
    // degrees.
    p.rotate(kTurn * 180.0 / M_PI);
    p.drawImage(-centre, cached);
    return out;
}

// Allows one step at a time, and none without a covering picture or while the widget is fully
// covered.
bool BreathingBackground::needsStep() const {
    if (m_cache.isNull() || m_stepRunning) return false;
    if (QRegion(rect()).subtracted(m_covered).isEmpty()) return false;
    // A scale change moves the edge by the change times half the longer side. At 1920 pixels wide,
    // half is 960, so a step is due from a change of about 0.00052.
    return std::abs(m_scale - m_frameScale) * std::max(width(), height()) / 2 >= kStepPx;
}

// Call it only when needsStep() is true, as it does not check for a running step itself.
// Generation and scale are copied now, because both members may change before the worker is done.
void BreathingBackground::startStep() {
    m_stepRunning = true;
    const int generation = m_generation;
    const double scale = m_scale;
    auto* watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, generation, scale] {
        watcher->deleteLater();
        // Cleared also for a dropped step. Otherwise needsStep() would stay false and the picture
        // would stop moving.
        m_stepRunning = false;
        // A step of an older picture or size is dropped.
        if (generation == m_generation) {
            m_frame = watcher->result();
            m_frameScale = scale;
            updateVisible();
        }
        if (needsStep()) startStep();
    });
    // The future is set after the connection, so the finished signal cannot be missed. The worker
    // gets its own QImage handle, so replacing m_cache meanwhile does not disturb it.
    watcher->setFuture(QtConcurrent::run(&BreathingBackground::renderStep, m_cache, scale));
}

void BreathingBackground::updateVisible() {
    const QRegion visible = QRegion(rect()).subtracted(m_covered);
    if (!visible.isEmpty()) update(visible);
}

// Raising the generation first makes a step still running for the old picture count as outdated
// when it arrives.
void BreathingBackground::rebuildCache() {
    ++m_generation;
    m_cache = coverPicture(m_picture, size(), m_compact);
    // Until the first step of the new picture arrives it shows at rest.
    m_frame = m_cache;
    // Must match the frame just set. With m_scale at 1.03 and a width of 1920 the edge is 28.8
    // pixels off, so the check below starts a step at once if none is running.
    m_frameScale = 1.0;
    update();
    // Sent after the cache is replaced, so a listener that reads cachedPicture() gets the new one.
    emit pictureChanged();
    if (needsStep()) startStep();
}

void BreathingBackground::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    if (m_frame.isNull()) {
        p.fillRect(rect(), Qt::black);
        return;
    }
    // A plain copy of the latest step: the scaling was done in the worker.
    p.drawImage(event->rect(), m_frame, event->rect());
}

// ---- ScaledLabel ---------------------------------------------------------------------

ScaledLabel::ScaledLabel(double pixelSize, int weight, QColor colour, QWidget* parent, bool mono,
                         double letterSpacing)
    : QLabel(parent),
      m_pixelSize(pixelSize),
      m_weight(weight),
      m_mono(mono),
      m_letterSpacing(letterSpacing) {
    // Markup in the text is shown literally instead of being interpreted as rich text.
    setTextFormat(Qt::PlainText);
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, colour);
    setPalette(palette);
    setScale(1.0);
}

// Starts from the unscaled size each time: 20 pixels at 0.8 gives 16, whatever scale was set
// before.
void ScaledLabel::setScale(double scale) {
    QFont f = m_mono ? KioskStyle::monoFont(m_pixelSize * scale, m_weight)
                     : KioskStyle::font(m_pixelSize * scale, m_weight);
    // The spacing is absolute, in pixels, so it has to be scaled along with the type to keep its
    // proportion.
    if (m_letterSpacing != 0) f.setLetterSpacing(QFont::AbsoluteSpacing, m_letterSpacing * scale);
    setFont(f);
}

// ---- GradientText ---------------------------------------------------------------------

GradientText::GradientText(double pixelSize, QWidget* parent)
    : QWidget(parent), m_pixelSize(pixelSize) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// The width depends on the text, so the layout is told to ask sizeHint() again before the repaint.
void GradientText::setText(const QString& text) {
    m_text = text;
    updateGeometry();
    update();
}

void GradientText::setScale(double scale) {
    m_scale = scale;
    updateGeometry();
    update();
}

QFont GradientText::currentFont() const {
    return KioskStyle::font(m_pixelSize * m_scale, QFont::Bold);
}

QSize GradientText::sizeHint() const {
    const QFontMetrics metrics(currentFont());
    return {metrics.horizontalAdvance(m_text) + 4, metrics.height()};
}

void GradientText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QFontMetrics metrics(currentFont());
    const int textWidth = metrics.horizontalAdvance(m_text);
    // The gradient spans the text rather than the widget, so the last colour falls on the last
    // letter even in a wide layout. The minimum of 1 keeps its length above zero for an empty
    // text.
    QLinearGradient gradient(0, 0, std::max(textWidth, 1), 0);
    gradient.setColorAt(0.0, QColor(0xC0, 0x84, 0xFC));
    gradient.setColorAt(0.5, QColor(0xF4, 0x72, 0xB6));
    gradient.setColorAt(1.0, QColor(0xFB, 0xBF, 0x24));
    p.setFont(currentFont());
    // Text is drawn with the pen, so the gradient goes in as the pen's brush.
    p.setPen(QPen(QBrush(gradient), 1));
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, m_text);
}

// ---- InactiveChip ------------------------------------------------------------------------

InactiveChip::InactiveChip(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("inactive_chip"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void InactiveChip::setText(const QString& text) {
    m_text = text;
    updateGeometry();
    update();
}

void InactiveChip::setScale(double scale) {
    m_scale = scale;
    updateGeometry();
    update();
}

// Adds left padding, icon, gap and right padding, which is 56 pixels at scale 1, to the text
// width. paintEvent() uses the same numbers, so change them together.
QSize InactiveChip::sizeHint() const {
    const QFontMetrics metrics(KioskStyle::font(13 * m_scale, QFont::Bold));
    return {int((16 + 18 + 6 + 16) * m_scale) + metrics.horizontalAdvance(m_text),
            int(32 * m_scale)};
}

void InactiveChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards puts the one-pixel outline on pixel centres, where it stays sharp and
    // inside the widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = KioskStyle::kAmber;
    fill.setAlpha(46);
    p.setBrush(fill);
    QColor edge = KioskStyle::kAmber;
    edge.setAlpha(140);
    p.setPen(QPen(edge, 1));
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    p.setPen(KioskStyle::kAmber);
    p.setFont(KioskStyle::iconFont(int(18 * m_scale)));
    const int left = int(16 * m_scale);
    p.drawText(QRect(left, 0, int(18 * m_scale), height()), Qt::AlignCenter,
               QString(QChar(KioskStyle::Glyph::warning)));
    p.setFont(KioskStyle::font(13 * m_scale, QFont::Bold));
    // The offset of 24 is the icon's 18 plus the gap of 6, so at scale 1 the text starts at x =
    // 40.
    p.drawText(QRect(left + int(24 * m_scale), 0, width(), height()),
               Qt::AlignVCenter | Qt::AlignLeft, m_text);
}

// ---- ModeTile ---------------------------------------------------------------------------

ModeTile::ModeTile(Look look, QWidget* parent) : QAbstractButton(parent), m_look(std::move(look)) {
    setObjectName(QStringLiteral("mode_tile_%1").arg(m_look.index));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_focus = new FocusTween(this, 200);
    setScale(1.0);
}

// Rounds as sizeHint() does, so the fixed height and the hint agree: 100 at 0.876 gives 88, where
// truncation would give 87.
void ModeTile::setScale(double scale) {
    m_scale = scale;
    setFixedHeight(int(std::lround(m_look.height * scale)));
    update();
}

QSize ModeTile::sizeHint() const {
    return {int(200 * m_scale), int(std::lround(m_look.height * m_scale))};
}
QSize ModeTile::minimumSizeHint() const {
    return {int(120 * m_scale), int(std::lround(m_look.height * m_scale))};
}

// Paints from the back to the front: glow, card, pressed shade, focus ring, icon, texts. The focus
// value is used as a fraction from 0 to 1 that fades the glow and the ring in.
void ModeTile::paintEvent(QPaintEvent*) {
    const double t = m_focus->value();
    const double s = m_scale;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double ring = m_look.large ? 3 : 2;
    // The same inset for every tile, so their edges line up.
    const QRectF card = QRectF(rect()).adjusted(6, 6, -6, -6);
    const double radius = (m_look.large ? 24 : 20) * s;

    if (t > 0) {
        // The stronger glow of the focused tile.
        for (int i = 3; i >= 1; --i) {
            // The wide outer strokes are the faintest. At full focus the alphas are 9, 14 and 28
            // from the outside in, which gives a soft falloff.
            QColor glow(255, 255, 255, int(28 * t / i));
            p.setPen(QPen(glow, ring + 2 * i));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(card.adjusted(-i, -i, i, i), radius + i, radius + i);
        }
    }
    QLinearGradient gradient(card.topLeft(), m_look.large ? card.bottomRight() : card.topRight());
    const qsizetype stops = m_look.gradient.size();
    // Spreads the colours evenly, so three of them land at 0, 0.5 and 1. A single colour is put at
    // 0, as the division would otherwise be by zero.
    for (qsizetype i = 0; i < stops; ++i)
        gradient.setColorAt(stops == 1 ? 0 : double(i) / double(stops - 1), m_look.gradient[i]);
    QPainterPath shape;
    shape.addRoundedRect(card, radius, radius);
    p.fillPath(shape, gradient);
    if (isDown()) p.fillPath(shape, QColor(0, 0, 0, 40));
    if (t > 0) {
        p.setPen(QPen(QColor(255, 255, 255, int(255 * t)), ring));
        p.setBrush(Qt::NoBrush);
        p.drawPath(shape);
    }

    // The icon in a light circle, then the texts: beside it on a card,
    // under it on a small tile, where a title needs the whole width.
    const double pad = (m_look.large ? 24 : 14) * s;
    const double circle = (m_look.large ? 52 : 34) * s;
    const QRectF iconCircle =
        m_look.large ? QRectF(card.left() + pad, card.center().y() - circle / 2, circle, circle)
                     : QRectF(card.left() + pad, card.top() + pad, circle, circle);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 56));
    p.drawEllipse(iconCircle);
    p.setPen(Qt::white);
    p.setFont(KioskStyle::iconFont(int(circle * 0.52)));
    p.drawText(iconCircle, Qt::AlignCenter, QString(QChar(m_look.glyph)));

    const QFont titleFont = KioskStyle::font((m_look.large ? 26 : 17) * s, QFont::Bold);
    const QFontMetrics titleMetrics(titleFont);
    // A small tile ends here with its title at the bottom, so a subtitle or badge in its look is
    // not drawn.
    if (!m_look.large) {
        const QRectF title(card.left() + pad, card.bottom() - pad * 0.8 - titleMetrics.height(),
                           card.width() - 2 * pad, titleMetrics.height());
        p.setFont(titleFont);
        p.drawText(title, Qt::AlignLeft | Qt::AlignVCenter,
                   titleMetrics.elidedText(text(), Qt::ElideRight, int(title.width())));
        return;
    }
    const double textLeft = iconCircle.right() + 16 * s;
    const QRectF textArea(textLeft, card.top(), card.right() - pad - textLeft, card.height());
    const QFont subFont = KioskStyle::font(13 * s, QFont::Medium);
    const QFont badgeFont = KioskStyle::font(10 * s, QFont::Bold);
    const QFontMetrics subMetrics(subFont);
    const QFontMetrics badgeMetrics(badgeFont);
    // The heights of the lines in use are summed first, so the block can be centred as a whole.
    // The gaps added here must match the steps of y below.
    double blockHeight = titleMetrics.height();
    if (!m_look.subtitle.isEmpty()) blockHeight += 4 * s + subMetrics.height();
    const double badgeHeight = badgeMetrics.height() + 6 * s;
    if (!m_look.badge.isEmpty()) blockHeight += badgeHeight + 6 * s;
    double y = textArea.center().y() - blockHeight / 2;
    if (!m_look.badge.isEmpty()) {
        const QRectF badge(textLeft, y, badgeMetrics.horizontalAdvance(m_look.badge) + 16 * s,
                           badgeHeight);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 64));
        p.drawRoundedRect(badge, badge.height() / 2, badge.height() / 2);
        p.setPen(Qt::white);
        p.setFont(badgeFont);
        p.drawText(badge, Qt::AlignCenter, m_look.badge);
        y += badgeHeight + 6 * s;
    }
    p.setPen(Qt::white);
    p.setFont(titleFont);
    p.drawText(QRectF(textLeft, y, textArea.width(), titleMetrics.height()),
               Qt::AlignLeft | Qt::AlignVCenter,
               titleMetrics.elidedText(text(), Qt::ElideRight, int(textArea.width())));
    y += titleMetrics.height() + 4 * s;
    if (!m_look.subtitle.isEmpty()) {
        p.setPen(QColor(255, 255, 255, 210));
        p.setFont(subFont);
        p.drawText(QRectF(textLeft, y, textArea.width(), subMetrics.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, m_look.subtitle);
    }
}

// An ignored key goes on to the parent widget, and QAbstractButton's own handling, which clicks on
// Space, is bypassed.
void ModeTile::keyPressEvent(QKeyEvent* event) { event->ignore(); }
void ModeTile::keyReleaseEvent(QKeyEvent* event) { event->ignore(); }

// The base class handles the focus change first, then the tween is brought in line with it.
// focusOutEvent() does the same.
void ModeTile::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    m_focus->sync();
}

void ModeTile::focusOutEvent(QFocusEvent* event) {
    QAbstractButton::focusOutEvent(event);
    m_focus->sync();
}

// ---- HomePanel ------------------------------------------------------------------------------

HomePanel::HomePanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("home_panel"));
}

void HomePanel::setBackdrop(const QImage& blurred) {
    m_backdrop = blurred;
    update();
}

void HomePanel::setLeftBorder(bool shown) {
    m_leftBorder = shown;
    update();
}

void HomePanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The backdrop is stretched to the panel, so it may be smaller than the panel. Without one,
    // just the veil and the line are drawn.
    if (!m_backdrop.isNull()) p.drawImage(rect(), m_backdrop);
    p.fillRect(rect(), QColor(255, 255, 255, 13));
    if (m_leftBorder) p.fillRect(QRect(0, 0, 1, height()), QColor(255, 255, 255, 38));
}
