/*
 * Shows the camera screen's error card over a blurred, darkened backdrop. The overlay creates its
 * labels and buttons once, with empty texts; retranslate() then fills them in and sizes and
 * centres the card, and it runs again on show, on resize, on a language change and for a new
 * message. The message is stored as it was given, so a change of language starts from the source
 * text again. Painting is split: the overlay draws backdrop, veil and shadow, and the card draws
 * itself on top as a child widget.
 */
#include "camera/ui/camera_error_overlay.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/app_localizations.h"
#include "app/app_theme.h"
#include "app/image_blur.h"
#include "app/input_modality.h"
#include "camera/camera_status.h"
#include "camera/ui/camera_backdrop.h"
#include "app/ui/kiosk_style.h"

using namespace KioskStyle;

namespace {

constexpr int kCardWidth = 460;
constexpr int kCardMargin = 40;
constexpr int kCardPadding = 36;
constexpr int kShadowBlur = 40;
constexpr int kShadowOffsetY = 15;

// The card: its fill, border and soft shadow.
class ErrorCard : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // QWidget ignores mouse events by default, which would pass a tap beside the buttons on to the
    // parent; accepting it ends it at the card.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Half of the 1.5 px pen, so that the outer half of the border is not cut off at the
        // widget's edge.
        const QRectF box = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
        p.setBrush(QColor(0x1E, 0x1E, 0x1E, int(0.95 * 255)));
        p.setPen(QPen(white(0.12), 1.5));
        p.drawRoundedRect(box, 32, 32);
    }
};

QLabel* label(const QString& text, double size, bool bold, const QColor& colour, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    // Plain text keeps a message that contains "<" or "&" from being read as rich text.
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    l->setFont(KioskStyle::font(size, bold ? QFont::Bold : QFont::Normal));
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, colour);
    l->setPalette(palette);
    return l;
}

// A soft black shadow of a rounded box, drawn once per size.
QImage shadowImage(QSize card) {
    // Transparent room on each side for the blur to run out in; with too little of it the shadow
    // would end in a hard edge. The pad is 80, so a card of 460 x 400 gives an image of 620 x 560.
    const int pad = kShadowBlur * 2;
    QImage image(card + QSize(2 * pad, 2 * pad), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(black(0.5));
        p.drawRoundedRect(QRectF(pad, pad, card.width(), card.height()), 32, 32);
    }
    return blurredImage(image, kShadowBlur / 2.0);
}

}  // namespace

// ---- CameraErrorButton ----------------------------------------------------------------------

CameraErrorButton::CameraErrorButton(const QString& text, Style style, QWidget* parent)
    : KioskButton(text, style, parent) {
    // sizeHint() measures with the widget's own font, so the font has to be set here and not just
    // while painting.
    setFont(KioskStyle::font(17, QFont::Bold));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The 36 is the 18 px above and below the label, the 32 is 16 px on either side. minimumSizeHint()
// returns the same size, so a layout does not squeeze the button below its text.
QSize CameraErrorButton::sizeHint() const {
    return {fontMetrics().horizontalAdvance(text()) + 32, fontMetrics().height() + 36};
}

void CameraErrorButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    const ColorScheme& scheme = AppTheme::current().scheme();
    QColor fill = Qt::transparent;
    QColor text = Qt::white;
    if (style() == Style::filled) {
        fill = QColor::fromRgba(scheme.primary);
        text = QColor::fromRgba(scheme.onPrimary);
    }
    // Darkening a fully transparent colour leaves it invisible, so a pressed outlined button gets
    // a faint white film and just the filled one gets a darker fill.
    if (isDown()) fill = fill.alpha() ? fill.darker(115) : white(0.08);
    p.setBrush(fill);
    p.setPen(style() == Style::filled ? QPen(Qt::NoPen) : QPen(white(0.2), 1));
    p.drawRoundedRect(box, 16, 16);
    if (showsFocusFrame(this)) paintFocusFrame(p, box, 16);
    p.setPen(text);
    p.setFont(QWidget::font());
    // this->text() is needed because the local colour named text hides the method.
    p.drawText(box, Qt::AlignCenter, this->text());
}

// ---- CameraErrorOverlay ---------------------------------------------------------------------

CameraErrorOverlay::CameraErrorOverlay(CameraBackdrop* backdrop, std::function<void()> onClose,
                                       std::function<void()> onRetry, QWidget* parent)
    : QWidget(parent), m_backdrop(backdrop) {
    setObjectName(QStringLiteral("CameraErrorOverlay"));
    m_card = new ErrorCard(this);
    m_card->setObjectName(QStringLiteral("camera_error_card"));
    auto* column = new QVBoxLayout(m_card);
    // At the full width of 460 this leaves 460 - 2 * 36 = 388 for the contents.
    column->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
    column->setSpacing(0);

    auto* badge = new QWidget(m_card);
    badge->setFixedSize(80, 80);
    auto* badgeIcon = new QLabel(QString(QChar(Glyph::errorOutline)), badge);
    badgeIcon->setGeometry(0, 0, 80, 80);
    badgeIcon->setAlignment(Qt::AlignCenter);
    badgeIcon->setFont(iconFont(44));
    // The radius is half of the 80 px side, which turns the label's background into a circle.
    badgeIcon->setStyleSheet(QStringLiteral("color: #FF5252; background: rgba(244, 67, 54, 38);"
                                            " border-radius: 40px;"));
    column->addWidget(badge, 0, Qt::AlignHCenter);
    column->addSpacing(24);
    m_title = label(QString(), 26, true, Qt::white, m_card);
    column->addWidget(m_title);
    column->addSpacing(18);
    m_message = label(QString(), 18, false, white(0.85), m_card);
    m_message->setObjectName(QStringLiteral("camera_error_message"));
    column->addWidget(m_message);
    column->addSpacing(32);
    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    m_close = new CameraErrorButton(QString(), KioskButton::Style::outlined, m_card);
    m_close->setObjectName(QStringLiteral("camera_error_close"));
    m_retry = new CameraErrorButton(QString(), KioskButton::Style::filled, m_card);
    m_retry->setObjectName(QStringLiteral("camera_error_retry"));
    // Equal stretch gives both buttons the same width as long as their texts fit: (388 - 16) / 2 =
    // 186 each on a full-width card.
    row->addWidget(m_close, 1);
    row->addWidget(m_retry, 1);
    column->addLayout(row);
    column->addSpacing(24);
    m_hint = label(QString(), 13, false, white(0.4), m_card);
    column->addWidget(m_hint);

    // Calling an empty std::function throws, so a missing callback turns the tap into a no-op. The
    // same holds for Retry below.
    connect(m_close, &QAbstractButton::clicked, this, [onClose = std::move(onClose)] {
        if (onClose) onClose();
    });
    connect(m_retry, &QAbstractButton::clicked, this, [onRetry = std::move(onRetry)] {
        if (onRetry) onRetry();
    });
    if (m_backdrop) m_backdrop->addConsumer(this);
    // Has to come last: it writes to the title, message, hint and both buttons, which must exist
    // by then.
    retranslate();
}

// Texts and geometry are handled together because a new text can change the wrapped height of the
// card, and with it the centred position.
void CameraErrorOverlay::retranslate() {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    m_title->setText(AppLocalizations::pick(l10n, "相机异常", "Camera Error"));
    m_close->setText(AppLocalizations::pick(l10n, "关闭", "Close"));
    m_retry->setText(AppLocalizations::pick(l10n, "重试连接", "Retry Connection"));
    m_hint->setText(AppLocalizations::pick(l10n, "请检查相机连接", "Please check camera connection"));
    m_message->setText(CameraStatus::shownError(m_rawMessage, l10n));
    // The card is 460 wide, but keeps 40 from the screen's edges.
    const int width = std::max(200, std::min(kCardWidth, this->width() - 2 * kCardMargin));
    // The width must be fixed before adjustSize(), since the height of the wrapped labels depends
    // on it, and the move needs the final size. An overlay 1080 wide gives a card of 460, one 500
    // wide gives 420, and below 280 the card stays at 200.
    m_card->setFixedWidth(width);
    m_card->adjustSize();
    m_card->move((this->width() - m_card->width()) / 2, (height() - m_card->height()) / 2);
    // The shadow is painted by the overlay and not by the card, so a moved or resized card needs
    // the overlay repainted too.
    update();
}

void CameraErrorOverlay::setMessage(const QString& message) {
    if (m_rawMessage == message) return;
    // The camera's own text, shown as it is (the lost camera's in the
    // locale's language).
    m_rawMessage = message;
    retranslate();
}

QString CameraErrorOverlay::title() const { return m_title->text(); }
QString CameraErrorOverlay::message() const { return m_message->text(); }
QString CameraErrorOverlay::hint() const { return m_hint->text(); }

void CameraErrorOverlay::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

// Texts and layout are brought up to date before the backdrop is told that one of its consumers is
// visible.
void CameraErrorOverlay::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    retranslate();
    if (m_backdrop) m_backdrop->consumerShown();
}

// Works from back to front. The black fill comes first, so the overlay is opaque even when the
// backdrop is gone; the QPointer is null once the backdrop has been destroyed.
void CameraErrorOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (m_backdrop) m_backdrop->paintUnder(p, this, kBlurSigma);
    p.fillRect(rect(), black(0.4));
    const QRect card = m_card->geometry();
    // Blurring is costly, so the image is kept until the card's size changes; a mere move reuses
    // it. m_shadowFor starts as an invalid size, which makes the first paint build the image.
    if (m_shadowFor != card.size()) {
        m_shadow = shadowImage(card.size());
        m_shadowFor = card.size();
    }
    const int pad = kShadowBlur * 2;
    // Steps back by the pad so that the box in the image lies under the card, then down by the
    // offset: 80 px left and 65 px up from the card's corner.
    p.drawImage(card.topLeft() + QPoint(-pad, -pad + kShadowOffsetY), m_shadow);
}

// The card's width and position follow from the overlay's size, and retranslate() is where both
// are worked out.
void CameraErrorOverlay::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    retranslate();
}

// The dimmed backdrop takes the tap and does nothing with it.
void CameraErrorOverlay::mousePressEvent(QMouseEvent* event) { event->accept(); }
void CameraErrorOverlay::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

// The parent owns the returned overlay; with a null parent the caller has to delete it.
CameraErrorOverlay* buildCameraErrorOverlay(const QString& message, CameraBackdrop* backdrop,
                                            std::function<void()> onClose,
                                            std::function<void()> onRetry, QWidget* parent) {
    auto* overlay = new CameraErrorOverlay(backdrop, std::move(onClose), std::move(onRetry), parent);
    overlay->setMessage(message);
    return overlay;
}
