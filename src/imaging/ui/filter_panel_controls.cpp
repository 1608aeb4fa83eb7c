/*
 * Paints the panel's buttons, photo tiles, filter entries, switch row and spinner by hand. The
 * setters store a state or start an animated level from 0 to 1, and the paint code reads these
 * together with showsFrame(), which selects the focus look. Photos are shown by child
 * LutFilterPreview widgets; since children are painted over their parent, a tile leaves a free
 * margin for its frame, and a filter entry puts a separate overlay above the thumbnail. Except for
 * the spinner, which runs on a timer of its own, the controls build on PanelControl.
 */
#include "imaging/ui/filter_panel_controls.h"

#include <algorithm>
#include <cmath>

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "app/clock.h"
#include "imaging/ui/lut_filter_preview.h"

namespace {

// The strength of the chosen thumbnail's light at its lower edge.
constexpr qreal kChosenTint = 0.12;

void drawGlyph(QPainter& p, const QRectF& box, char16_t glyph, int size, const QColor& color) {
    p.setFont(panelIconFont(size));
    p.setPen(color);
    p.drawText(box, Qt::AlignCenter, QString(QChar(glyph)));
}

// A rounded stroke whose pen lies inside rect.
void strokeInside(QPainter& p, const QRectF& rect, qreal radius, qreal width, const QColor& color) {
    // A QPen of width 0 would still draw a one-pixel line, so that case has to leave early. Nearly
    // transparent strokes are skipped too, which lets callers pass a faded-out level without
    // testing it.
    if (width <= 0 || color.alphaF() <= 0.01f) return;
    // A pen is centred on its path, so the path moves in by half the width and the radius shrinks
    // by as much. A 3 wide stroke of radius 12 follows a path 1.5 further in with radius 10.5, and
    // its outer edge keeps the radius of 12.
    const qreal half = width / 2;
    p.setPen(QPen(color, width));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(rect.adjusted(half, half, -half, -half), std::max<qreal>(0, radius - half),
                      std::max<qreal>(0, radius - half));
}

}  // namespace

// ---- PanelIconButton --------------------------------------------------------

PanelIconButton::PanelIconButton(char16_t glyph, QWidget* parent)
    : PanelControl(parent), m_glyph(glyph) {
    setFixedSize(40, 40);
}

void PanelIconButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
    const bool frame = showsFrame();
    p.setPen(Qt::NoPen);
    // The frame look takes precedence: a press lightens the circle only while no frame is shown.
    p.setBrush(frame ? withAlpha(PanelColors::accent, 0.35)
                     : QColor(255, 255, 255, isPressed() ? 50 : 24));
    p.drawEllipse(r);
    if (frame) {
        p.setPen(QPen(PanelColors::accent, 2));
        p.setBrush(Qt::NoBrush);
        // Moved in by half of the 2 wide pen, so the ring ends at the edge of the filled circle.
        p.drawEllipse(r.adjusted(1, 1, -1, -1));
    }
    drawGlyph(p, r, m_glyph, 20, PanelColors::text);
}

// ---- PanelTextButton --------------------------------------------------------

PanelTextButton::PanelTextButton(char16_t glyph, QString text, QWidget* parent)
    : PanelControl(parent), m_glyph(glyph), m_text(std::move(text)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(m_text);
}

QSize PanelTextButton::sizeHint() const {
    const QFontMetrics metrics(panelFont(13));
    // The 56 covers what paintEvent() takes off the text: 1 at each edge, 12 of padding on both
    // sides, 20 for the icon and 8 for the gap, 54 in all, with 2 to spare.
    return {metrics.horizontalAdvance(m_text) + 56, 40};
}

void PanelTextButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    const bool frame = showsFrame();
    QPainterPath shape;
    shape.addRoundedRect(r, 10, 10);
    p.fillPath(shape, frame ? withAlpha(PanelColors::accent, 0.30)
                            : QColor(255, 255, 255, isPressed() ? 46 : 20));
    strokeInside(p, r, 10, frame ? 2 : 1, frame ? PanelColors::accent : QColor(255, 255, 255, 40));

    const QFont font = panelFont(13, frame);
    const QFontMetrics metrics(font);
    const int iconWidth = 20;
    const int gap = 8;
    // The room left for the text after padding, icon and gap. A button 200 wide has r at 198,
    // which leaves 146. A very narrow button gives a negative number, which is raised to 0 before
    // the text is shortened.
    const int available = int(r.width()) - 24 - iconWidth - gap;
    const QString shown = metrics.elidedText(m_text, Qt::ElideRight, std::max(0, available));
    const int contentWidth = iconWidth + gap + metrics.horizontalAdvance(shown);
    // Icon and text are centred as one block, but never closer than 12 to the left edge. In a
    // width of 198, a text of 60 makes a block of 88 that starts 55 in.
    qreal x = r.left() + std::max<qreal>(12, (r.width() - contentWidth) / 2);
    drawGlyph(p, QRectF(x, r.top(), iconWidth, r.height()), m_glyph, 18,
              frame ? PanelColors::text : PanelColors::highlight);
    x += iconWidth + gap;
    p.setFont(font);
    p.setPen(PanelColors::text);
    p.drawText(QRectF(x, r.top(), r.right() - x, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
               shown);
}

// ---- PanelTabButton ---------------------------------------------------------

PanelTabButton::PanelTabButton(char16_t glyph, const QString& name, QWidget* parent)
    : PanelControl(parent),
      m_glyph(glyph),
      m_chosenLevel(this, kAnimationMs, QEasingCurve::InOutCubic),
      m_focusLevel(this, kAnimationMs, QEasingCurve::InOutCubic) {
    setFixedSize(60, 60);
    setToolTip(name);
    setAccessibleName(name);
}

// The early return keeps a repeated call with the same value, as on a host rebuild, from starting
// the animation again.
void PanelTabButton::setChosen(bool chosen) {
    if (m_chosen == chosen) return;
    m_chosen = chosen;
    m_chosenLevel.animateTo(chosen ? 1 : 0);
}

// Focus has a level apart from the chosen one, so both can fade at the same time and paintEvent()
// combines them.
void PanelTabButton::focusLookChanged() { m_focusLevel.animateTo(showsFrame() ? 1 : 0); }

void PanelTabButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal chosen = m_chosenLevel.value();
    const qreal focus = m_focusLevel.value();
    const QRectF box = QRectF(rect()).adjusted(8, 8, -8, -8);
    QPainterPath shape;
    shape.addRoundedRect(box, 12, 12);
    p.fillPath(shape, QColor(255, 255, 255, int(22 * chosen)));
    if (focus > 0) {
        p.fillPath(shape, withAlpha(PanelColors::accent, 0.35 * focus));
        strokeInside(p, box, 12, 2, withAlpha(PanelColors::accent, focus));
    }
    // The chosen blend is the starting colour of the focus blend, so focus has the last word: the
    // further it rises, the less the chosen state shows in the icon.
    const QColor icon = mixColors(mixColors(PanelColors::mutedText, PanelColors::highlight, chosen),
                                  PanelColors::text, focus);
    // The glyph grows with the focus from 18 to 24; halfway it is drawn at 21.
    drawGlyph(p, box, m_glyph, int(std::lround(18 + 6 * focus)), icon);
}

// ---- PanelPhotoTile ---------------------------------------------------------

PanelPhotoTile::PanelPhotoTile(QWidget* parent)
    : PanelControl(parent), m_image(new LutFilterPreview(this)) {
    setFixedSize(kSize, kSize);
    m_image->setCornerRadius(6);
    m_image->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The margin of 3 is where paintEvent() draws the frames, which the image would otherwise
    // cover. The focus frame is 3 wide and fills it; the chosen one is 2 wide and starts 1 further
    // in, so it ends at the same place.
    m_image->setGeometry(rect().adjusted(3, 3, -3, -3));
}

void PanelPhotoTile::setPhoto(const QByteArray& photo) {
    LutFilterPreview::Inputs inputs;
    inputs.imageBytes = photo;
    // Twice the tile, for sharp edges on a high-density screen.
    inputs.decodeWidth = 2 * kSize;
    m_image->setInputs(std::move(inputs));
}

void PanelPhotoTile::setChosen(bool chosen) {
    if (m_chosen == chosen) return;
    m_chosen = chosen;
    update();
}

void PanelPhotoTile::resizeEvent(QResizeEvent* event) {
    PanelControl::resizeEvent(event);
    m_image->setGeometry(rect().adjusted(3, 3, -3, -3));
}

void PanelPhotoTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect());
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 20));
    p.drawRoundedRect(r.adjusted(3, 3, -3, -3), 6, 6);
    // A tile that is both focused and chosen shows only the focus frame.
    if (showsFrame()) {
        strokeInside(p, r, 9, 3, PanelColors::accent);
    } else if (m_chosen) {
        strokeInside(p, r.adjusted(1, 1, -1, -1), 8, 2, PanelColors::chosen);
    }
}

// ---- FilterEntry ------------------------------------------------------------

// Paints over the thumbnail: the emphasis gradient, the frame and the badge.
class FilterEntry::Overlay : public QWidget {
public:
    // Mouse events pass through the overlay, so a tap on the thumbnail reaches the entry beneath
    // it.
    explicit Overlay(FilterEntry* entry) : QWidget(entry), m_entry(entry) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect());
        constexpr qreal radius = 12;
        const qreal chosen = m_entry->m_chosenLevel.value();
        const qreal focus = m_entry->m_focusLevel.value();
        const qreal emphasis = m_entry->emphasis();
        QPainterPath shape;
        shape.addRoundedRect(r, radius, radius);
        // Without a photo there is no preview child, and this fill stands in for the thumbnail.
        if (!m_entry->m_preview) p.fillPath(shape, QColor(255, 255, 255, 16));
        if (emphasis > 0) {
            // A faint light without a hue of its own: the guest judges the
            // look by this thumbnail, so it must keep the look's colours.
            QLinearGradient gradient(r.topLeft(), r.bottomLeft());
            gradient.setColorAt(0, Qt::transparent);
            gradient.setColorAt(1, withAlpha(Qt::white, kChosenTint * emphasis));
            p.fillPath(shape, gradient);
        }
        // A faint edge always, so an empty or dark thumbnail keeps its shape.
        strokeInside(p, r, radius, 1, QColor(255, 255, 255, 36));
        // The two frames cross-fade: as focus rises on a chosen entry, the chosen frame gives way
        // to the accent one. With chosen at 1 and focus at 0.25, they are drawn at strengths 0.75
        // and 0.25.
        strokeInside(p, r, radius, 2, withAlpha(PanelColors::chosen, chosen * (1 - focus)));
        strokeInside(p, r, radius, 3, withAlpha(PanelColors::accent, focus));

        if (m_entry->hasBadge()) {
            constexpr qreal badgeRadius = 9;
            // Radius plus a distance of 4 puts the centre 13 in from the right and top edges. The
            // cross reaches 3.5 from it in both directions and so stays well within the circle.
            const QPointF centre(r.right() - 4 - badgeRadius, r.top() + 4 + badgeRadius);
            p.setPen(QPen(QColor(255, 255, 255, 200), 1.5));
            p.setBrush(PanelColors::badge);
            p.drawEllipse(centre, badgeRadius, badgeRadius);
            p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
            constexpr qreal arm = 3.5;
            p.drawLine(centre + QPointF(-arm, -arm), centre + QPointF(arm, arm));
            p.drawLine(centre + QPointF(-arm, arm), centre + QPointF(arm, -arm));
        }
    }

private:
    FilterEntry* m_entry;
};

FilterEntry::FilterEntry(QWidget* parent)
    : PanelControl(parent),
      m_overlay(new Overlay(this)),
      m_chosenLevel(this, kAnimationMs, panelEmphasisCurve()),
      m_focusLevel(this, kAnimationMs, panelEmphasisCurve()) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(kHeight);
    layoutThumbnail();
}

// Id, curve setting and photo index all go into the key, so a change of one of them gives another
// key. The id warm with curves on and photo 2 gives thumb_warm_true_2.
QString FilterEntry::thumbnailKey(const QString& id, bool applyCurves, int photoIndex) {
    return QStringLiteral("thumb_") + id + QLatin1Char('_') +
           (applyCurves ? QStringLiteral("true") : QStringLiteral("false")) + QLatin1Char('_') +
           QString::number(photoIndex);
}

QRect FilterEntry::thumbnailRect() const {
    // The width is held at 1 or more, so an entry narrower than its two side spaces still gets a
    // valid rectangle.
    return QRect(kSideSpace, kTopSpace, std::max(1, width() - 2 * kSideSpace), kThumbnailHeight);
}

// The larger level counts and not the sum, so an entry already chosen does not get a stronger
// light or shadow when it is focused too.
qreal FilterEntry::emphasis() const {
    return std::max(m_chosenLevel.value(), m_focusLevel.value());
}

void FilterEntry::setState(const State& state) {
    // An empty id means that no item was set yet. This has to be read before m_state is
    // overwritten below.
    const bool firstState = m_state.item.id.isEmpty();
    m_state = state;
    setAccessibleName(displayedLabel());
    if (m_state.photo) {
        if (!m_preview) {
            m_preview = new LutFilterPreview(this);
            m_preview->setCornerRadius(12);
            m_preview->setAttribute(Qt::WA_TransparentForMouseEvents);
            m_preview->setGeometry(thumbnailRect());
            // Qt does not show a child added to an already visible parent by itself. The new child
            // also lies on top of its siblings, so the overlay is raised above it again.
            m_preview->show();
            m_overlay->raise();
        }
        LutFilterPreview::Inputs inputs;
        inputs.imageBytes = *m_state.photo;
        inputs.lut = m_state.item.lut;
        inputs.applyCurves = m_state.applyCurves;
        inputs.decodeWidth = kThumbnailDecodeWidth;
        inputs.key = thumbnailKey(m_state.item.id, m_state.applyCurves, m_state.photoIndex);
        m_preview->setInputs(std::move(inputs));
    } else if (m_preview) {
        // With the photo gone the preview goes at once, and the overlay's null test brings back
        // the plain fill.
        delete m_preview;
        m_preview = nullptr;
    }
    if (firstState) {
        // A newly built entry takes its look directly; otherwise the chosen thumbnail would fade
        // in each time its entry is built. Later changes are animated.
        m_chosenLevel.setValue(m_state.chosen ? 1 : 0);
    } else {
        m_chosenLevel.animateTo(m_state.chosen ? 1 : 0);
    }
    m_overlay->update();
    update();
}

void FilterEntry::focusLookChanged() { updateLook(); }

void FilterEntry::updateLook() {
    // The overlay is a widget of its own and draws the frame, so it is asked to repaint along with
    // the entry, which draws shadow and label.
    m_focusLevel.animateTo(showsFrame() ? 1 : 0);
    m_overlay->update();
    update();
}

void FilterEntry::layoutThumbnail() {
    m_overlay->setGeometry(thumbnailRect());
    if (m_preview) m_preview->setGeometry(thumbnailRect());
}

void FilterEntry::resizeEvent(QResizeEvent* event) {
    PanelControl::resizeEvent(event);
    layoutThumbnail();
}

void FilterEntry::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal e = emphasis();
    const QRectF thumb = QRectF(thumbnailRect());
    if (e > 0) {
        // A soft shadow under the chosen or focused thumbnail.
        p.setPen(Qt::NoPen);
        // Four translucent shapes lie on each other, each 1 smaller than the last and all moved
        // down by 2, so the shadow is darkest near the thumbnail. The largest reaches 4 out at the
        // sides, 2 at the top and 6 at the bottom.
        for (int i = 4; i >= 1; --i) {
            p.setBrush(QColor(0, 0, 0, int(22 * e)));
            p.drawRoundedRect(thumb.adjusted(-i, -i + 2, i, i + 2), 12 + i, 12 + i);
        }
    }
    // Colours can blend but a font cannot, so it switches once the emphasis passes one half.
    const QFont font = panelFont(13, e > 0.5);
    const QFontMetrics metrics(font);
    // For a QRectF, bottom() is top plus height, so the label begins 1 plus kLabelGap below the
    // thumbnail.
    const QRectF label(thumb.left(), thumb.bottom() + 1 + kLabelGap, thumb.width(), kLabelHeight);
    p.setFont(font);
    p.setPen(mixColors(PanelColors::mutedText, PanelColors::text, e));
    p.drawText(label, Qt::AlignHCenter | Qt::AlignVCenter,
               metrics.elidedText(displayedLabel(), Qt::ElideRight, int(label.width())));
}

// ---- BeautySwitchRow --------------------------------------------------------

BeautySwitchRow::BeautySwitchRow(QWidget* parent) : PanelControl(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(52);
    setAccessibleName(text());
}

QString BeautySwitchRow::text() const { return QStringLiteral("启用美颜"); }

void BeautySwitchRow::setOn(bool on) {
    if (m_on == on) return;
    m_on = on;
    update();
}

QRect BeautySwitchRow::switchRect() const {
    // The switch is 44 by 24, stands 12 from the right edge and is centred in height: in a row 220
    // wide and 52 high it begins at 164, 14. The label in paintEvent() leaves out the same 12 and
    // 44 plus a gap of 8, so these numbers must change together.
    return QRect(width() - 12 - 44, (height() - 24) / 2, 44, 24);
}

void BeautySwitchRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(1, 2, -1, -2);
    const bool frame = showsFrame();
    if (frame) {
        QPainterPath shape;
        shape.addRoundedRect(r, 8, 8);
        p.fillPath(shape, withAlpha(PanelColors::accent, 0.12));
        strokeInside(p, r, 8, 2, PanelColors::accent);
    }
    p.setFont(panelFont(15, frame));
    p.setPen(PanelColors::text);
    p.drawText(r.adjusted(12, 0, -(12 + 44 + 8), 0), Qt::AlignLeft | Qt::AlignVCenter, text());

    const QRectF track = QRectF(switchRect());
    p.setPen(Qt::NoPen);
    p.setBrush(m_on ? PanelColors::accent : QColor(255, 255, 255, 50));
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    // A margin of 3 all round leaves a knob of 18 in the track of 24. Its left edge is 3 into the
    // track when off and 23 when on.
    const qreal knob = track.height() - 6;
    const qreal x = m_on ? track.right() - 3 - knob : track.left() + 3;
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(x, track.top() + 3, knob, knob));
}

// ---- PanelSpinner -----------------------------------------------------------

PanelSpinner::PanelSpinner(QWidget* parent) : ScreenBase(parent) { setFixedSize(24, 24); }

void PanelSpinner::showEvent(QShowEvent* event) {
    ScreenBase::showEvent(event);
    // The repaint timer is started on show and cancelled on hide, so a hidden spinner causes no
    // work. The test keeps a further show event from starting a second timer.
    if (!m_timer) m_timer = startTimer(50, true, [this] { update(); });
}

void PanelSpinner::hideEvent(QHideEvent* event) {
    ScreenBase::hideEvent(event);
    cancelTimer(m_timer);
}

void PanelSpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(3, 3, -3, -3);
    p.setPen(QPen(QColor(255, 255, 255, 40), 2.5));
    p.drawEllipse(r);
    // One turn a second.
    const int angle = int(Clock::instance().nowMillis() % 1000 * 360 / 1000);
    p.setPen(QPen(PanelColors::highlight, 2.5, Qt::SolidLine, Qt::RoundCap));
    // drawArc() counts in sixteenths of a degree and anticlockwise, so the factor is 16 and the
    // minus makes the arc turn clockwise. The arc spans 100 degrees.
    p.drawArc(r, -angle * 16, 100 * 16);
}
