/*
 * Builds and paints the controls that camera settings panels are made of, and turns DSLR property
 * keys into icons and titles. The slider row does not apply a change itself: a press, a drag or a
 * tap on plus or minus only reports a proposed number through the callback. The number shown
 * changes once the owner calls setValueAndLabel, which also passes it to the inner slider. The
 * option list likewise reports the chosen text and leaves its highlight as built. The glass panel
 * paints over a backdrop it does not own and also works without one.
 */
#include "camera/ui/camera_settings_views.h"

#include <algorithm>
#include <cmath>

#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/app_localizations.h"
#include "app/ui/kiosk_style.h"
#include "app/ui/touch_scroll.h"
#include "camera/ui/camera_backdrop.h"

using namespace KioskStyle;

namespace {

// std::clamp requires a lower bound that is not above the upper one, so swapped bounds are put in
// order first: 5 within 10 and 0 stays 5. Not-a-number compares false with everything and would
// slip through the clamp, so it becomes min.
double clampTo(double value, double min, double max) {
    if (std::isnan(value)) return min;
    return std::clamp(value, std::min(min, max), std::max(min, max));
}

QEasingCurve standardCurve() { return QEasingCurve(QEasingCurve::InOutQuad); }

}  // namespace

// ---- RoundIconButton ------------------------------------------------------------------------

RoundIconButton::RoundIconButton(char16_t glyph, std::function<void()> onTap, QWidget* parent)
    : PanelControl(parent), m_glyph(glyph), m_focus(this, 200, standardCurve()) {
    // 52 px a side: the 36 px circle plus 8 px all round, because a widget cannot paint the glow
    // outside its own rectangle.
    setFixedSize(sizeHint());
    setOnTap(std::move(onTap));
}

// Only sets the target level; paintEvent reads how far the change has got.
void RoundIconButton::focusLookChanged() { m_focus.animateTo(showsFrame() ? 1.0 : 0.0); }

void RoundIconButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double t = m_focus.value();
    // The half pixel offset and the side of 35 put the 1 px ring on whole pixels: it covers 8 to
    // 44 of the 52.
    const QRectF circle(kGlow + 0.5, kGlow + 0.5, kSide - 1, kSide - 1);
    if (t > 0) {
        QColor glow = kBlue;
        glow.setAlphaF(float(0.4 * t));
        drawGlow(p, circle, glow, 8);
    }
    QColor fill = kBlue;
    fill.setAlphaF(float(t));
    p.setBrush(fill);
    // The ring does not blend: it switches from faint to white once the level passes one half,
    // while the fill and the glow follow the level.
    p.setPen(t > 0.5 ? QPen(Qt::white, 2) : QPen(white(0.24), 1));
    p.drawEllipse(circle);
    drawGlyph(p, circle, m_glyph, 28, isPressed() ? white(0.7) : QColor(Qt::white));
}

RoundIconButton* buildRoundIconButton(char16_t glyph, std::function<void()> onTap, QWidget* parent) {
    return new RoundIconButton(glyph, std::move(onTap), parent);
}

// ---- VerticalSlider -------------------------------------------------------------------------

VerticalSlider::VerticalSlider(double min, double max, double value,
                               std::function<void(double)> onChanged, QWidget* parent)
    : QWidget(parent), m_min(min), m_max(max), m_value(clampTo(value, min, max)),
      m_onChanged(std::move(onChanged)) {
    setObjectName(QStringLiteral("setting_slider"));
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(sizeHint());
    // Its drag sets the value; the settings column around it stays put.
    TouchScroll::keepDrags(this);
}

// Does not call m_onChanged, so an owner can call this from within that callback without starting
// a loop.
void VerticalSlider::setValue(double value) {
    m_value = clampTo(value, m_min, m_max);
    update();
}

// Inverse of the position computed in paintEvent. The track leaves 10 px at each end for the
// handle, so at a height of 120 it runs from 110 (min) up to 10 (max): in a range of 0 to 10, y 60
// gives 5 and y 85 gives 2.5. A y beyond the track gives min or max, and the divisor is at least 1
// even if the widget had no room for a track.
double VerticalSlider::valueAt(double y) const {
    const double top = 10;
    const double bottom = height() - 10;
    const double t = std::clamp((bottom - y) / std::max(1.0, bottom - top), 0.0, 1.0);
    return m_min + (m_max - m_min) * t;
}

void VerticalSlider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double x = width() / 2.0;
    const double top = 10;
    const double bottom = height() - 10;
    const double span = m_max - m_min;
    // An empty range would divide by zero; its handle rests at the bottom instead.
    const double t = span > 0 ? (m_value - m_min) / span : 0;
    const double y = bottom - (bottom - top) * t;
    p.setPen(QPen(white(0.24), 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(x, top), QPointF(x, y));
    p.setPen(QPen(kBlue, 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(x, y), QPointF(x, bottom));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(x, y), 9, 9);
}

// Reports the pressed spot at once, without waiting for a movement. m_value is left alone, so the
// handle stays where it is until setValue is called.
void VerticalSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    m_dragging = true;
    const double v = valueAt(event->position().y());
    if (m_onChanged) m_onChanged(v);
    event->accept();
}

void VerticalSlider::mouseMoveEvent(QMouseEvent* event) {
    // Only a left press on this slider starts a drag. Qt keeps sending the moves while the button
    // is held, even outside the widget, and valueAt limits those to the range.
    if (!m_dragging) return QWidget::mouseMoveEvent(event);
    const double v = valueAt(event->position().y());
    if (m_onChanged) m_onChanged(v);
    event->accept();
}

void VerticalSlider::mouseReleaseEvent(QMouseEvent* event) {
    m_dragging = false;
    event->accept();
}

// ---- SettingSlider --------------------------------------------------------------------------

SettingSlider::SettingSlider(char16_t glyph, const QString& label,
                             std::function<void(double)> onChanged, double max, double min,
                             double step, double value, QWidget* parent)
    : QWidget(parent), m_onChanged(std::move(onChanged)), m_max(max), m_min(min), m_step(step),
      m_value(value) {
    setObjectName(QStringLiteral("setting_slider_row"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Written as a negation because every comparison with not-a-number is false: such a bound
    // still gets the full row, while a range of 5 to 5 does not.
    const bool adjustable = !(max <= min);
    if (!adjustable) {
        auto* none = new QLabel(AppLocalizations::pick(AppLocalizations::of(parent), "不可调", "N/A"),
                                this);
        none->setObjectName(QStringLiteral("setting_not_adjustable"));
        none->setAlignment(Qt::AlignCenter);
        none->setFont(KioskStyle::font(14));
        none->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 138);"));
        none->setFixedHeight(150);
        none->setMinimumWidth(64);
        column->addWidget(none);
        // The slider, the label and both buttons stay null from here on. isAdjustable tests the
        // slider for this, and setValueAndLabel and label() check their pointers before use.
        return;
    }
    auto* icon = new QLabel(QString(QChar(glyph)), this);
    icon->setFont(iconFont(20));
    icon->setAlignment(Qt::AlignCenter);
    icon->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 179);"));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addSpacing(8);
    // Counts from m_value and clamps the sum: in a range of 0 to 10 with step 1, 4 reports 5 and
    // 9.5 reports 10. m_value is not changed here, so a second tap from 4 reports 5 again unless
    // the owner has set the new value in between.
    m_plus = buildRoundIconButton(Glyph::addCircleOutline, [this] {
        if (m_onChanged) m_onChanged(clampTo(m_value + m_step, m_min, m_max));
    }, this);
    m_plus->setObjectName(QStringLiteral("setting_plus"));
    column->addWidget(m_plus, 0, Qt::AlignHCenter);
    // Drag positions are passed on unrounded, since m_step applies to the two buttons only. An
    // owner that needs whole steps has to round in its callback.
    m_slider = new VerticalSlider(min, max, value, [this](double v) {
        if (m_onChanged) m_onChanged(v);
    }, this);
    column->addWidget(m_slider, 0, Qt::AlignHCenter);
    m_minus = buildRoundIconButton(Glyph::removeCircleOutline, [this] {
        if (m_onChanged) m_onChanged(clampTo(m_value - m_step, m_min, m_max));
    }, this);
    m_minus->setObjectName(QStringLiteral("setting_minus"));
    column->addWidget(m_minus, 0, Qt::AlignHCenter);
    column->addSpacing(8);
    m_label = new QLabel(label, this);
    m_label->setObjectName(QStringLiteral("setting_label"));
    m_label->setTextFormat(Qt::PlainText);
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setFont(KioskStyle::font(13, QFont::Bold));
    m_label->setStyleSheet(QStringLiteral("color: white;"));
    column->addWidget(m_label, 0, Qt::AlignHCenter);
}

// The row's m_value is the base for the next plus or minus, and the slider holds its own clamped
// copy for drawing, so both must be set together. It does not call onChanged.
void SettingSlider::setValueAndLabel(const QString& label, double value) {
    m_value = value;
    if (m_slider) m_slider->setValue(value);
    if (m_label) m_label->setText(label);
}

QString SettingSlider::label() const { return m_label ? m_label->text() : QString(); }

SettingSlider* buildSettingSlider(char16_t glyph, const QString& label,
                                  std::function<void(double)> onChanged, double max, double min,
                                  double step, double value, QWidget* parent) {
    return new SettingSlider(glyph, label, std::move(onChanged), max, min, step, value, parent);
}

// ---- GlassPanel -----------------------------------------------------------------------------

GlassPanel::GlassPanel(QWidget* child, CameraBackdrop* backdrop, QWidget* parent)
    : QWidget(parent), m_child(child), m_backdrop(backdrop) {
    setObjectName(QStringLiteral("glass_panel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    // The layout makes the child a child widget of the panel, so it is deleted along with it.
    layout->addWidget(child);
    // Ties the panel to its layout's size hint, so it grows and shrinks with the child, plus 32 px
    // each way for the margins.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    if (m_backdrop) m_backdrop->addConsumer(this);
}

void GlassPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_backdrop) m_backdrop->consumerShown();
}

// The clip covers only the blurred backdrop and the dark tint. The border is drawn after the
// restore, because a clip along its centre line would cut off its outer half. The tint comes after
// the blur, which it has to darken.
void GlassPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    shape.addRoundedRect(box, 16, 16);
    p.save();
    p.setClipPath(shape);
    if (m_backdrop) m_backdrop->paintUnder(p, this, kBlurSigma);
    p.fillRect(rect(), black(0.45));
    p.restore();
    p.setPen(QPen(white(0.24), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
}

GlassPanel* buildGlassPanel(QWidget* child, CameraBackdrop* backdrop, QWidget* parent) {
    return new GlassPanel(child, backdrop, parent);
}

// ---- the option list ------------------------------------------------------------------------

SettingOptionRow::SettingOptionRow(const QString& text, bool current, QWidget* parent)
    : PanelControl(parent), m_text(text), m_current(current) {
    setObjectName(QStringLiteral("setting_option"));
    setFixedSize(sizeHint());
}

void SettingOptionRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(1, 2, -1, -2);
    // The current fill and the focus frame are independent: a row can have both, and then the
    // frame lies over the fill.
    if (m_current) {
        p.setPen(Qt::NoPen);
        QColor fill = kBlue;
        fill.setAlphaF(0.35f);
        p.setBrush(fill);
        p.drawRoundedRect(box, 10, 10);
    }
    if (showsFrame()) {
        p.setPen(QPen(kBlue, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box, 10, 10);
    }
    p.setPen(m_current ? QColor(Qt::white) : white(0.85));
    p.setFont(KioskStyle::font(15, m_current ? QFont::Bold : QFont::Normal));
    p.drawText(box.adjusted(14, 0, -14, 0), Qt::AlignVCenter | Qt::AlignLeft,
               fontMetrics().elidedText(m_text, Qt::ElideRight, int(box.width()) - 28));
}

// Builds the column and returns it; opening no window and waiting for no answer, it leaves placing
// the widget to the caller. Every option equal to current is highlighted, and none is if current
// is not among them. The highlight does not move after a choice, so showing a new one takes a new
// list.
QWidget* showSettingOptionsDialog(const QString& current, std::function<void(QString)> onSelect,
                                  const QStringList& options, const QString& title,
                                  QWidget* parent) {
    auto* column = new QWidget(parent);
    column->setObjectName(QStringLiteral("setting_options"));
    column->setFixedWidth(280);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* heading = new QLabel(title, column);
    heading->setTextFormat(Qt::PlainText);
    heading->setFont(KioskStyle::font(16, QFont::Bold));
    heading->setStyleSheet(QStringLiteral("color: white;"));
    layout->addWidget(heading);

    // Has no parent until scroll->setWidget takes it over, which must come after its layout is
    // set. That call also turns on the list's automatic background, and the transparent style
    // keeps it from covering the panel behind.
    auto* list = new QWidget;
    list->setStyleSheet(QStringLiteral("background: transparent;"));
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(2);
    // All rows share this one callback object, which lives as long as any row's tap handler holds
    // it.
    auto select = std::make_shared<std::function<void(QString)>>(std::move(onSelect));
    for (const QString& option : options) {
        auto* row = new SettingOptionRow(option, option == current, list);
        row->setOnTap([select, option] {
            if (*select) (*select)(option);
        });
        rows->addWidget(row);
    }
    auto* scroll = new QScrollArea(column);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    TouchScroll::enable(scroll);
    scroll->setWidget(list);
    const QScreen* screen = parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen();
    const int screenHeight = screen ? screen->geometry().height() : 1080;
    const int listHeight = list->sizeHint().height();
    // The list takes the height of its rows up to a limit, then scrolls. On a 1080 px screen with
    // a 24 px heading the limit is 648 - 24 - 8 = 616: five rows need 5 x 44 + 4 x 2 = 228 and
    // fit, twenty need 918 and scroll. At least 44 px, one row, remains on a very low screen.
    const int maxList = std::max(44, int(screenHeight * 0.6) - heading->sizeHint().height() - 8);
    scroll->setFixedHeight(std::min(listHeight, maxList));
    layout->addWidget(scroll);
    return column;
}

// ---- DSLR property names --------------------------------------------------------------------

namespace {
// One known property: any of its keywords selects it. Keywords must be in lower case, because
// findKeyword lowers only the key.
struct DslrKeyword {
    QStringList keywords;
    char16_t glyph;
    const char* zh;
    const char* en;
};

// Built on first use and kept until the program ends, so the entry pointers handed out by
// findKeyword stay valid.
const QList<DslrKeyword>& dslrKeywords() {
    static const QList<DslrKeyword> table{
        {{QStringLiteral("iso")}, Glyph::iso, "ISO 感光度", "ISO"},
        {{QStringLiteral("shutterspeed")}, Glyph::shutterSpeed, "快门速度", "Shutter Speed"},
        {{QStringLiteral("aperture"), QStringLiteral("f-number")}, Glyph::aperture, "光圈", "Aperture"},
        {{QStringLiteral("whitebalance")}, Glyph::whiteBalance, "白平衡", "White Balance"},
        {{QStringLiteral("exposurecompensation")}, Glyph::exposure, "曝光补偿", "Exposure Compensation"},
        {{QStringLiteral("imageformat")}, Glyph::image, "图像格式", "Image Format"},
        {{QStringLiteral("focusmode")}, Glyph::focusMode, "对焦模式", "Focus Mode"},
    };
    return table;
}

// Matches anywhere in the key, so a full path such as "/main/imgsettings/iso" finds the ISO entry.
// The first match in table order wins, which matters when adding a keyword that may occur within
// another key. Returns null if nothing matches.
const DslrKeyword* findKeyword(const QString& key) {
    const QString lower = key.toLower();
    for (const DslrKeyword& entry : dslrKeywords()) {
        for (const QString& keyword : entry.keywords) {
            if (lower.contains(keyword)) return &entry;
        }
    }
    return nullptr;
}
}  // namespace

char16_t dslrSettingIcon(const QString& key) {
    const DslrKeyword* entry = findKeyword(key);
    return entry ? entry->glyph : Glyph::settings;
}

QString dslrSettingTitle(const QString& key, const AppLocalizations* l10n) {
    if (const DslrKeyword* entry = findKeyword(key))
        return AppLocalizations::pick(l10n, entry->zh, entry->en);
    // An unknown "/main/settings/autopoweroff" becomes "AUTOPOWEROFF"; a key without a slash is
    // used whole.
    return key.section(QLatin1Char('/'), -1).toUpper();
}

// Ignores case and looks anywhere in the text, so a combined choice such as "RAW + JPEG" counts as
// RAW. An empty choice gives true.
bool isNotRawImageFormat(const QString& choice) {
    return !choice.toUpper().contains(QStringLiteral("RAW"));
}

// ---- TapCatcher -----------------------------------------------------------------------------

TapCatcher::TapCatcher(std::function<void()> onTap, const QString& objectName, QWidget* parent)
    : QWidget(parent), m_onTap(std::move(onTap)) {
    setObjectName(objectName);
}

// Acts on the press, with any button, not on the release. Accepting the event keeps Qt from
// passing it on to the parent widget.
void TapCatcher::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (m_onTap) m_onTap();
}

// Accepted as well, since the default handler would let the release travel on to the parent.
void TapCatcher::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
