/*
 * Draws the selection screen's tabs, chips, titles and picture cards by hand and lays the cards
 * out in a scrolling grid. The shared base control holds two levels from 0 to 1, and its derived
 * painters blend each colour first by the chosen level and then by the focus level, so full focus
 * hides the chosen colour. A card gets its data through setRecord, which asks the derived class
 * for an address and passes it to a NetworkPicture; that object's changed signal brings the
 * repaint. The grid sets each card's geometry, and the card's resize handler then tells the
 * picture how many pixels it needs.
 */
#include "guest/ui/selection_widgets.h"

#include <algorithm>
#include <cmath>

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QVariantAnimation>

#include "app/input_modality.h"
#include "app/json_text.h"
#include "app/ui/busy_ring.h"
#include "app/ui/focus_tween.h"
#include "app/ui/kiosk_style.h"
#include "app/ui/touch_scroll.h"

namespace {

constexpr char16_t kBrokenImageGlyph = 0xE3AD;
constexpr char16_t kImageGlyph = 0xE3F4;

const QColor kBlue(0x3B, 0x82, 0xF6);
const QColor kDarkBlue(0x1E, 0x3A, 0x8A);
const QColor kLightBlue(0x93, 0xC5, 0xFD);
const QColor kCardFill(0x1C, 0x1F, 0x26);
const QColor kPictureGround(0x2A, 0x2E, 0x37);

QColor mix(const QColor& a, const QColor& b, double t) {
    // Without the clamp, a t outside 0 to 1 would run past one of the two colours. Alpha is
    // blended like the other channels, so a faint white at 18/255 goes halfway to an opaque colour
    // at about 0.54.
    t = std::clamp(t, 0.0, 1.0);
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t,
                            a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t,
                            a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}

QColor alpha(QColor colour, double a) {
    // This replaces the colour's own alpha and does not multiply it. The colour comes in by value,
    // so the shared constants stay as they are.
    colour.setAlphaF(std::clamp(a, 0.0, 1.0));
    return colour;
}

// Soft rings around a shape, strongest next to it.
void paintGlow(QPainter& p, const QRectF& shape, qreal radius, const QColor& colour, double level,
               int spread) {
    if (level <= 0) return;
    p.save();
    p.setPen(Qt::NoPen);
    // The rings are filled shapes drawn from the widest inwards, so they overlap and the tint
    // builds up towards the shape. With spread 6 and level 1 the outermost adds about 0.017 and
    // the innermost 0.10. They cover the shape's inside as well, so the caller has to paint its
    // body afterwards.
    for (int i = spread; i >= 1; --i) {
        p.setBrush(alpha(colour, 0.10 * level * (spread - i + 1) / spread));
        p.drawRoundedRect(shape.adjusted(-i, -i, i, i), radius + i, radius + i);
    }
    p.restore();
}

std::optional<QString> textAt(const Json& record, const char* key) {
    const Json* value = presentValue(record, key);
    if (!value) return std::nullopt;
    return jsonTextForm(*value);
}

}  // namespace

// ---- ChoiceControl -------------------------------------------------------------------

ChoiceControl::ChoiceControl(QWidget* parent)
    : QAbstractButton(parent), m_chosenAnimation(new QVariantAnimation(this)),
      m_focus(new FocusTween(this, 200)) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    m_chosenAnimation->setDuration(200);
    m_chosenAnimation->setEasingCurve(QEasingCurve::InOutQuad);
    // The level is kept in a member and not read from the animation, so painting and the next
    // setChosen both see the value reached so far.
    connect(m_chosenAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_chosenLevel = v.toDouble();
        update();
    });
}

void ChoiceControl::setChosen(bool chosen) {
    // Setting the same state again must not restart a fade that is under way.
    if (chosen == m_chosen) return;
    m_chosen = chosen;
    // A fade still running would go on writing its own levels over the ones set below.
    m_chosenAnimation->stop();
    // A hidden control jumps straight to its end level, so it does not play a stale fade when it
    // is shown later.
    if (!isVisible()) {
        m_chosenLevel = chosen ? 1 : 0;
        update();
        return;
    }
    // Starting from the level reached so far avoids a jump when the choice is reversed midway: at
    // 0.6 the fade runs from 0.6 to 0, still over the full duration.
    m_chosenAnimation->setStartValue(m_chosenLevel);
    m_chosenAnimation->setEndValue(chosen ? 1.0 : 0.0);
    m_chosenAnimation->start();
}

double ChoiceControl::focusLevel() const { return m_focus->value(); }

// Leaving out the base handler stops QAbstractButton from clicking on Space and moving the focus
// on arrows. The ignored event travels on to the parent widget.
void ChoiceControl::keyPressEvent(QKeyEvent* event) { event->ignore(); }
void ChoiceControl::keyReleaseEvent(QKeyEvent* event) { event->ignore(); }

void ChoiceControl::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    m_focus->sync();
    update();
}

void ChoiceControl::focusOutEvent(QFocusEvent* event) {
    QAbstractButton::focusOutEvent(event);
    m_focus->sync();
    update();
}

// ---- CategoryTab ---------------------------------------------------------------------

CategoryTab::CategoryTab(QString id, QWidget* parent) : ChoiceControl(parent), m_id(std::move(id)) {
    // The name is built from m_id because the parameter has been moved from by now.
    setObjectName(QStringLiteral("category_") + m_id);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize CategoryTab::sizeHint() const {
    // The font has to match the one in paintEvent, or the label would not fit. The size policy is
    // fixed, so a layout uses this hint as the real size: a label 60 wide gives a tab of 104 by
    // 44.
    const QFontMetrics metrics(KioskStyle::font(16, QFont::Bold));
    return {metrics.horizontalAdvance(text()) + 44, 44};
}

void CategoryTab::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The pen straddles the outline, so its widest stroke of 2.5 reaches 1.25 outwards. The inset
    // of 1.5 keeps that inside the widget.
    const QRectF r = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    const double focus = focusLevel();
    QColor fill = mix(QColor(255, 255, 255, 18), kDarkBlue, chosenLevel());
    fill = mix(fill, kLightBlue, focus);
    p.setBrush(fill);
    QColor edge = mix(QColor(255, 255, 255, 40), alpha(kBlue, 0.9), chosenLevel());
    edge = mix(edge, QColor(Qt::white), focus);
    // Pen width and label colour switch at half focus instead of easing, so the dark label appears
    // once the fill is mostly light.
    p.setPen(QPen(edge, focus > 0.5 ? 2.5 : 1.2));
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    p.setPen(focus > 0.5 ? QColor(0x0B, 0x1B, 0x3A) : QColor(Qt::white));
    p.setFont(KioskStyle::font(16, QFont::Bold));
    p.drawText(r, Qt::AlignCenter, text());
}

// ---- OptionChip ----------------------------------------------------------------------

OptionChip::OptionChip(int value, QWidget* parent) : ChoiceControl(parent), m_value(value) {
    setObjectName(QStringLiteral("gender_chip_%1").arg(value));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize OptionChip::sizeHint() const {
    // The label is measured in the medium weight, so the bold one drawn for a chosen or focused
    // chip takes its extra width out of the 36 units of padding.
    const QFontMetrics metrics(KioskStyle::font(14, QFont::Medium));
    return {metrics.horizontalAdvance(text()) + 36, 34};
}

void OptionChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    const double focus = focusLevel();
    QColor fill = mix(QColor(255, 255, 255, 14), kBlue, chosenLevel());
    fill = mix(fill, QColor(Qt::white), focus);
    QColor edge = mix(QColor(255, 255, 255, 50), QColor(Qt::white), chosenLevel());
    edge = mix(edge, kBlue, focus);
    // The label colour follows the same order as fill and edge. At full focus it is blue on white
    // whether the chip is chosen or not.
    QColor ink = mix(QColor(255, 255, 255, 200), QColor(Qt::white), chosenLevel());
    ink = mix(ink, kBlue, focus);
    p.setBrush(fill);
    p.setPen(QPen(edge, 1.5));
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    p.setPen(ink);
    // A weight cannot be blended, so it changes at once with the choice and at the halfway point
    // of the focus fade.
    p.setFont(KioskStyle::font(14, isChosen() || focus > 0.5 ? QFont::Bold : QFont::Medium));
    p.drawText(r, Qt::AlignCenter, text());
}

// ---- TitleButton ---------------------------------------------------------------------

TitleButton::TitleButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    // A tap here leaves the keyboard focus on the control that had it.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize TitleButton::sizeHint() const {
    QFont f = KioskStyle::font(26, QFont::Black);
    // The spacing must be the same here and in paintEvent, since it widens the text for every
    // letter.
    f.setLetterSpacing(QFont::AbsoluteSpacing, 3);
    const QFontMetrics metrics(f);
    return {metrics.horizontalAdvance(text()) + 8, metrics.height() + 4};
}

void TitleButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    QFont f = KioskStyle::font(26, QFont::Black);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 3);
    p.setFont(f);
    p.setPen(isDown() ? QColor(0x93, 0xC5, 0xFD) : QColor(Qt::white));
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text());
}

// ---- SelectionCard -------------------------------------------------------------------

SelectionCard::SelectionCard(PictureFit fit, QWidget* parent)
    : ChoiceControl(parent), m_picture(new NetworkPicture(fit, this)), m_fit(fit) {
    connect(m_picture, &NetworkPicture::changed, this, [this] { update(); });
}

void SelectionCard::setRecord(const Json& record) {
    // The record has to be stored first, because pictureUrl() reads m_record. That call is pure
    // virtual in this class, so setRecord must not be called from this class's constructor.
    m_record = record;
    m_picture->setUrl(pictureUrl());
    // The name may differ even when the picture stays the same, so the repaint does not wait for
    // the picture's signal.
    update();
}

QString SelectionCard::name() const {
    // The key is picked by contains alone. A record that has "styleName" without a present value
    // is shown as "Unknown", even if it also has "modelName".
    const Json* value = presentValue(m_record, m_record.contains("styleName") ? "styleName" : "modelName");
    return value ? jsonTextForm(*value) : QStringLiteral("Unknown");
}

QRect SelectionCard::pictureRect() const {
    // Inside the glow's room, above the name.
    const QRect body = rect().adjusted(6, 6, -6, -6);
    // A card of 200 by 260 has a body of 188 by 248 and a picture of 176 by 202 at (12, 12). The
    // lower bound of 1 keeps the height positive on a card too small for its name.
    return QRect(body.left() + 6, body.top() + 6, body.width() - 12,
                 std::max(1, body.height() - 12 - kNameHeight));
}

void SelectionCard::resizeEvent(QResizeEvent* event) {
    ChoiceControl::resizeEvent(event);
    const qreal dpr = devicePixelRatioF();
    // The target is in device pixels: 176 by 202 at a ratio of 1.5 becomes 264 by 303. paintEvent
    // computes its size the same way, so the two agree.
    m_picture->setTargetSize((QSizeF(pictureRect().size()) * dpr).toSize());
}

void SelectionCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF body = QRectF(rect()).adjusted(6, 6, -6, -6);
    const qreal radius = 14;
    const double chosen = chosenLevel();
    const double focus = focusLevel();
    // The blue glow fades out as the white one comes in: a chosen card at a quarter focus has 0.75
    // of blue and 0.25 of white.
    paintGlow(p, body, radius, kBlue, chosen * (1 - focus), 6);
    paintGlow(p, body, radius, QColor(Qt::white), focus, 6);
    QPainterPath shape;
    shape.addRoundedRect(body, radius, radius);
    // Filling the body after the glows hides the part of the rings that lies inside the card.
    p.fillPath(shape, isDown() ? kCardFill.lighter(130) : kCardFill);

    const QRectF area(pictureRect());
    QPainterPath clip;
    clip.addRoundedRect(area, 10, 10);
    // The clip is for the picture area only and is undone before the border and the name are
    // drawn.
    p.save();
    p.setClipPath(clip);
    p.fillRect(area, kPictureGround);
    if (m_picture->state() == NetworkPicture::State::loaded) {
        const qreal dpr = devicePixelRatioF();
        const QSize pixels = (area.size() * dpr).toSize();
        // The fitted copy is kept until the source image or the pixel size changes. Without it,
        // each frame of a highlight fade would scale the picture again. The fit never changes
        // after construction, so it is not compared.
        if (m_shownKey != m_picture->image().cacheKey() || m_shown.isNull() || m_shownFor != pixels) {
            m_shown = NetworkPicture::fitted(m_picture->image(), pixels, m_fit);
            m_shownKey = m_picture->image().cacheKey();
            m_shownFor = pixels;
        }
        QImage shown = m_shown;
        // The ratio is set on a copy, which detaches, so m_shown stays in plain pixels. Dividing
        // by the ratio below gives the size in widget units for centring.
        shown.setDevicePixelRatio(dpr);
        const QSizeF size = QSizeF(shown.size()) / dpr;
        p.drawImage(QPointF(std::round(area.center().x() - size.width() / 2),
                            std::round(area.center().y() - size.height() / 2)),
                    shown);
    } else {
        paintEmpty(p, area);
    }
    p.restore();

    QColor edge = mix(QColor(255, 255, 255, 20), kBlue, chosen);
    edge = mix(edge, QColor(Qt::white), focus);
    // The width is 1 at rest, 2 when chosen and 4 when focused. A chosen card at half focus gets 1
    // + 0.5 + 1.5 = 3.
    const qreal width = 1 + (chosen * (1 - focus)) * 1 + focus * 3;
    p.setPen(QPen(edge, width));
    p.setBrush(Qt::NoBrush);
    // Moving the outline in by half the pen keeps the outer edge of the border on the body's edge
    // at any width.
    p.drawRoundedRect(body.adjusted(width / 2, width / 2, -width / 2, -width / 2), radius, radius);

    const QRectF nameArea(body.left() + 12, area.bottom() + 2, body.width() - 24,
                          body.bottom() - area.bottom() - 4);
    // The weight follows the choice at once, while the border eases. The text is cut using this
    // same font, so the ellipsis falls where the drawn text runs out.
    const QFont font = KioskStyle::font(15, isChosen() ? QFont::Bold : QFont::Medium);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(nameArea, Qt::AlignCenter,
               QFontMetrics(font).elidedText(name(), Qt::ElideRight, int(nameArea.width())));
}

// ---- ModelCard -----------------------------------------------------------------------

ModelCard::ModelCard(QWidget* parent) : SelectionCard(PictureFit::cover, parent) {
    setObjectName(QStringLiteral("model_card"));
}

std::optional<QString> ModelCard::pictureUrl() const {
    // StylePreview reads the same two keys in the opposite order, so a model with both can show
    // one picture here and another in the preview.
    std::optional<QString> url = textAt(m_record, "logoImageUrl");
    if (!url) url = textAt(m_record, "modelImage");
    return url;
}

bool ModelCard::namesPicture() const { return pictureUrl().has_value(); }

// The picture's state is not examined, so a picture still loading looks the same as a missing one.
void ModelCard::paintEmpty(QPainter& painter, const QRectF& area) {
    // A grey box, also for a picture that failed.
    painter.fillRect(area, QColor(0x4B, 0x50, 0x5A));
}

// ---- StyleCard -----------------------------------------------------------------------

StyleCard::StyleCard(QWidget* parent)
    : SelectionCard(PictureFit::contain, parent), m_turn(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("style_card"));
    m_turn->setStartValue(0.0);
    m_turn->setEndValue(1.0);
    m_turn->setDuration(1000);
    // The animation loops until it is stopped and serves only as a clock for repaints; the ring's
    // angle comes from BusyRing::currentAngle().
    m_turn->setLoopCount(-1);
    connect(m_turn, &QVariantAnimation::valueChanged, this, [this] {
        if (m_picture->isLoading()) update();
    });
    connect(m_picture, &NetworkPicture::changed, this, [this] {
        // A card that is hidden does not start the clock. showEvent starts it if the picture is
        // still loading by then, and hideEvent stops it.
        if (m_picture->isLoading() && isVisible()) {
            m_turn->start();
        } else {
            m_turn->stop();
        }
    });
}

std::optional<QString> StyleCard::pictureUrl() const {
    for (const char* key : {"exampleImageUrl", "backImageUrl", "styleImageUrl"}) {
        // The first present key decides, even if its text is blank after trimming. The result is
        // then an empty string, and the later keys are not tried.
        if (std::optional<QString> url = textAt(m_record, key)) return url->trimmed();
    }
    return std::nullopt;
}

bool StyleCard::namesPicture() const {
    const std::optional<QString> url = pictureUrl();
    return url && !url->isEmpty();
}

void StyleCard::paintEmpty(QPainter& painter, const QRectF& area) {
    // The icon takes a third of the shorter side, up to 40: an area of 90 by 120 gives 30, one of
    // 176 by 202 gives 40.
    const qreal side = std::min<qreal>(40, std::min(area.width(), area.height()) / 3);
    const QRectF centre(area.center() - QPointF(side / 2, side / 2), QSizeF(side, side));
    painter.setPen(QColor(0x9E, 0xA3, 0xAD));
    switch (m_picture->state()) {
        case NetworkPicture::State::loading:
            BusyRing::paint(painter, centre, BusyRing::currentAngle(), QColor(0x60, 0xA5, 0xFA), 3);
            break;
        case NetworkPicture::State::failed:
            painter.setFont(KioskStyle::iconFont(int(side)));
            painter.drawText(area, Qt::AlignCenter, QString(QChar(kBrokenImageGlyph)));
            break;
        default:
            painter.setFont(KioskStyle::iconFont(int(side)));
            painter.drawText(area, Qt::AlignCenter, QString(QChar(kImageGlyph)));
            break;
    }
}

void StyleCard::showEvent(QShowEvent* event) {
    SelectionCard::showEvent(event);
    if (m_picture->isLoading()) m_turn->start();
}

void StyleCard::hideEvent(QHideEvent* event) {
    m_turn->stop();
    SelectionCard::hideEvent(event);
}

// ---- CardGrid ------------------------------------------------------------------------

CardGrid::CardGrid(int columns, double aspect, int spacing, QWidget* parent)
    : QScrollArea(parent), m_columns(columns), m_aspect(aspect), m_spacing(spacing),
      m_content(new QWidget) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The content must not be resized by the scroll area, because relayout() works out its height
    // from the rows.
    setWidgetResizable(false);
    setFocusPolicy(Qt::NoFocus);
    viewport()->setAutoFillBackground(false);
    // The content widget was created without a parent; the scroll area becomes its owner here.
    setWidget(m_content);
    // setWidget turns the fill on: the cards sit on the dark page itself.
    m_content->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral(
        "QScrollArea { background: transparent; }"
        "QScrollBar:vertical { background: transparent; width: 6px; margin: 0; }"
        "QScrollBar::handle:vertical { background: rgba(255,255,255,60); border-radius: 3px; "
        "min-height: 40px; }"
        "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
        "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }"));
    TouchScroll::enable(this);
}

void CardGrid::setCards(QList<SelectionCard*> cards) {
    for (const QPointer<SelectionCard>& card : m_cards) {
        // Cards that are also in the new list are kept. The others go through deleteLater, so a
        // card whose own click led here can finish its handler.
        if (card && !cards.contains(card.data())) card->deleteLater();
    }
    m_cards.clear();
    for (SelectionCard* card : cards) {
        card->setParent(m_content);
        // A change of parent hides a widget, so it has to be shown again.
        card->show();
        m_cards.append(card);
    }
    relayout();
}

QList<SelectionCard*> CardGrid::cards() const {
    QList<SelectionCard*> out;
    for (const QPointer<SelectionCard>& card : m_cards) {
        // Entries are weak pointers, so a card destroyed elsewhere drops out and the ones behind
        // it move up.
        if (card) out.append(card);
    }
    return out;
}

void CardGrid::relayout() {
    const int width = viewport()->width();
    // Before the first real size there is nothing to divide; resizeEvent calls this again.
    if (width <= 0) return;
    // The gaps come off first: a width of 310 with 3 columns and spacing 10 leaves 290, or 96.67 a
    // cell.
    const double cellW = (width - (m_columns - 1) * m_spacing) / double(m_columns);
    const double cellH = cellW / m_aspect;
    const QList<SelectionCard*> shown = cards();
    // Rounds up, so 7 cards in 3 columns take 3 rows.
    const int rows = (int(shown.size()) + m_columns - 1) / m_columns;
    for (int i = 0; i < shown.size(); ++i) {
        const int row = i / m_columns;
        const int column = i % m_columns;
        const int x = int(std::lround(column * (cellW + m_spacing)));
        const int y = int(std::lround(row * (cellH + m_spacing)));
        // Both edges are rounded from exact positions, so errors do not pile up across a row. In
        // the example of 310 the cells are 97, 96 and 97 wide, and the last one ends exactly at
        // 310.
        const int right = int(std::lround(column * (cellW + m_spacing) + cellW));
        const int bottom = int(std::lround(row * (cellH + m_spacing) + cellH));
        shown[i]->setGeometry(x, y, right - x, bottom - y);
    }
    const int height = rows > 0 ? int(std::lround(rows * cellH + (rows - 1) * m_spacing)) : 0;
    // If the new height brings up the scroll bar, the viewport gets narrower and resizeEvent lays
    // the cards out again for that width.
    m_content->resize(width, std::max(height, 1));
}

void CardGrid::keyPressEvent(QKeyEvent* event) { event->ignore(); }

void CardGrid::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    relayout();
}
