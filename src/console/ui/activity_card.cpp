/*
 * Draws one event as a card and turns taps on its chip and buttons into signals; it carries out
 * none of the actions itself. The constructor decides once, from the event and the effective flag,
 * which buttons exist, so a changed event needs a new card. Texts are kept apart from that:
 * retranslate() writes them at the end of construction, after a password change and on a language
 * or parent change. m_actions and m_actionKinds are parallel lists that link each button to its
 * action.
 */
#include "console/ui/activity_card.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/app_localizations.h"
#include "app/input_modality.h"
#include "console/activity_rules.h"
#include "console/ui/console_style.h"
#include "console/ui/console_widgets.h"
#include "console/ui/network_image_view.h"

using namespace ConsoleStyle;

// ---- PasswordChip -------------------------------------------------------------------

PasswordChip::PasswordChip(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // Maximum makes the hint the widest the chip may become, so it hugs its text instead of
    // filling the row.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

QSize PasswordChip::sizeHint() const {
    // Must use the same font as paintEvent(). The 56 covers the 12 before the text, the copy icon
    // and the gaps: a text 100 wide gives 156, of which 112 are open to the text and 22 to the
    // icon, with 10 left at the right edge.
    return {QFontMetrics(ConsoleStyle::font(15, QFont::Medium)).horizontalAdvance(text()) + 56, 36};
}

void PasswordChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset leaves room for the focus frame: its pen is 2 wide and centred on the path, so 1
    // pixel falls outside the shape and would be cut off at the widget's edge.
    const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
    QPainterPath shape;
    shape.addRoundedRect(r, 10, 10);
    p.fillPath(shape, isDown() ? withAlpha(kBlue, 0.30) : withAlpha(kBlue, 0.16));
    if (showsFocusFrame(this)) {
        p.setPen(QPen(kBlue.lighter(130), 2));
        p.drawPath(shape);
    }
    p.setPen(kText);
    p.setFont(ConsoleStyle::font(15, QFont::Medium));
    p.drawText(QRect(12, 0, width() - 44, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    p.setPen(kBlue.lighter(140));
    p.setFont(iconFont(18));
    p.drawText(QRect(width() - 32, 0, 22, height()), Qt::AlignCenter, glyph(Icon::copy));
}

// Ignored keys travel on to the parent widget. The base class would press the button on Space and
// move the focus on arrow keys; neither happens here, so a key that activates the chip has to be
// handled elsewhere.
void PasswordChip::keyPressEvent(QKeyEvent* event) { event->ignore(); }
void PasswordChip::keyReleaseEvent(QKeyEvent* event) { event->ignore(); }
void PasswordChip::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    // The focus frame is painted by hand, so a focus change has to ask for a repaint.
    update();
}
void PasswordChip::focusOutEvent(QFocusEvent* event) {
    QAbstractButton::focusOutEvent(event);
    update();
}

// ---- ActivityCard -------------------------------------------------------------------

namespace {
// What differs between the action buttons while they are being built. The label is left out
// because retranslate() chooses it by action.
struct ActionLook {
    ActivityCard::Action action;
    char16_t icon;
    QColor accent;
};
}  // namespace

// Builds the card from top to bottom and calls retranslate() last, since that writes into nearly
// all the widgets made here. The event is copied into the card, so the caller's record need not
// outlive it.
ActivityCard::ActivityCard(const ProductSummary& event, bool effective, const std::optional<QString>& imageAddress,
                           QWidget* parent)
    : QFrame(parent), m_event(event), m_effective(effective) {
    setObjectName(QStringLiteral("ActivityCard"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 16);
    column->setSpacing(12);

    // Created without a parent; addLayout() further down hands it to the column, which then owns
    // it.
    auto* top = new QHBoxLayout;
    top->setSpacing(16);
    m_thumbnail = new NetworkImageView(QSize(100, 100), this);
    m_thumbnail->setRadius(12);
    m_thumbnail->setGlyphs(Icon::event, Icon::imageNotSupported, 40);
    m_thumbnail->setAddress(imageAddress);
    top->addWidget(m_thumbnail, 0, Qt::AlignTop);

    auto* info = new QVBoxLayout;
    info->setSpacing(8);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(10);
    m_name = new QLabel(this);
    // Plain text, so a name with angle brackets is shown as typed and not read as markup.
    m_name->setTextFormat(Qt::PlainText);
    m_name->setWordWrap(true);
    m_name->setFont(ConsoleStyle::font(19, QFont::Bold));
    // Room for two lines: with a line spacing of 24 the limit is 50 pixels. A longer name is cut
    // there and does not stretch the card.
    m_name->setMaximumHeight(QFontMetrics(m_name->font()).lineSpacing() * 2 + 2);
    setTextColor(m_name, kText);
    titleRow->addWidget(m_name, 1);
    m_status = new QLabel(this);
    m_status->setFont(ConsoleStyle::font(13, QFont::Bold));
    m_status->setContentsMargins(10, 3, 10, 3);
    const QColor tone = effective ? kGreen : kOrange;
    // %1 stands for both text and border, and arg() fills both places. The background needs the
    // HexArgb form, because the plain name() drops the alpha value.
    m_status->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border: 1px solid %1; border-radius: 10px; }")
                                .arg(tone.lighter(120).name(), withAlpha(tone, 0.18).name(QColor::HexArgb)));
    titleRow->addWidget(m_status, 0, Qt::AlignTop);
    info->addLayout(titleRow);
    m_chip = new PasswordChip(this);
    m_chip->setObjectName(QStringLiteral("passwordChip"));
    connect(m_chip, &QAbstractButton::clicked, this, &ActivityCard::copyRequested);
    info->addWidget(m_chip, 0, Qt::AlignLeft);
    m_time = new QLabel(this);
    m_time->setTextFormat(Qt::PlainText);
    m_time->setWordWrap(true);
    m_time->setFont(ConsoleStyle::font(14));
    setTextColor(m_time, kMuted);
    info->addWidget(m_time);
    // Without a QR source there is no button and m_qrButton stays null, so every use of it has to
    // test for that.
    if (!ActivityRules::qrSource(event).isEmpty()) {
        m_qrButton = new ConsoleButton(QString(), ConsoleButton::Style::text, this);
        m_qrButton->setObjectName(QStringLiteral("qrButton"));
        m_qrButton->setGlyph(Icon::qrCode);
        m_qrButton->setAccent(kBlue.lighter(140));
        m_qrButton->setFocusOutline(kBlue.lighter(130));
        m_qrButton->setHeight(40);
        connect(m_qrButton, &QAbstractButton::clicked, this, &ActivityCard::qrRequested);
        info->addWidget(m_qrButton, 0, Qt::AlignLeft);
    }
    top->addLayout(info, 1);
    column->addLayout(top);

    auto* divider = new QFrame(this);
    divider->setFixedHeight(1);
    fillWith(divider, QColor(0x3A, 0x3A, 0x4C));
    column->addWidget(divider);

    // An event without an id cannot be edited, cancelled, delayed or
    // downloaded: the backend would be asked about event 0.
    const bool hasId = event.productId.has_value();
    QList<ActionLook> looks;
    if (hasId) looks << ActionLook{Action::edit, Icon::edit, kBlue};
    // Cancelling is offered only before an event takes effect. With an id, an event not yet
    // effective shows five buttons and an effective one four; without an id just the photo wall is
    // left.
    if (hasId && !effective) looks << ActionLook{Action::cancel, Icon::cancel, kRed};
    if (hasId) looks << ActionLook{Action::delay, Icon::moreTime, kPurple};
    if (hasId) looks << ActionLook{Action::download, Icon::download, kTeal};
    looks << ActionLook{Action::photoWall, Icon::photoLibrary, kAmber};
    auto* actions = new QHBoxLayout;
    actions->setSpacing(10);
    for (const ActionLook& look : looks) {
        auto* button = new ConsoleButton(QString(), ConsoleButton::Style::tonal, this);
        button->setVertical(true);
        button->setTintedFocus(true);
        button->setGlyph(look.icon, 20);
        button->setAccent(look.accent);
        button->setForeground(look.accent.lighter(150));
        button->setHeight(68);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Copied so that the lambda holds a value: look refers into a list that is destroyed when
        // the constructor returns.
        const Action action = look.action;
        connect(button, &QAbstractButton::clicked, this, [this, action] { emit actionRequested(action); });
        actions->addWidget(button, 1);
        // Both lists must grow together, as actionButton() and retranslate() use an index from one
        // in the other.
        m_actions << button;
        m_actionKinds << action;
    }
    column->addLayout(actions);
    retranslate();
}

// Null when the card does not show that action, for example cancel on an effective event.
ConsoleButton* ActivityCard::actionButton(Action action) const {
    const qsizetype index = m_actionKinds.indexOf(action);
    return index < 0 ? nullptr : m_actions[index];
}

void ActivityCard::setPasswordText(const QString& text) {
    // Stored without its label, so a language switch can put the new label in front of the same
    // password.
    m_passwordText = text;
    retranslate();
}

QString ActivityCard::statusText() const { return m_status->text(); }
QString ActivityCard::nameText() const { return m_name->text(); }
QString ActivityCard::timeText() const { return m_time->text(); }

void ActivityCard::changeEvent(QEvent* event) {
    // The localisation is looked up from the card itself, so a new parent may bring a different
    // one, just as a language change does.
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange) retranslate();
    QFrame::changeEvent(event);
}

void ActivityCard::retranslate() {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    const auto pick = [l10n](const char* zh, const char* en) { return AppLocalizations::pick(l10n, zh, en); };
    // Only a missing name gets the placeholder; a name that is present but empty stays empty.
    m_name->setText(m_event.name.value_or(pick("未命名活动", "Unnamed Activity")));
    m_status->setText(m_effective ? pick("已生效", "Effective") : pick("未生效", "Ineffective"));
    m_chip->setText(pick("登录口令：", "Password: ") + m_passwordText);
    // The chip's size hint is measured from its text, so the layout has to ask for it again.
    m_chip->updateGeometry();
    // A missing start or end leaves its side of the "~" blank.
    m_time->setText(pick("活动时间：", "Time: ") + m_event.startTime.value_or(QString()) + QStringLiteral(" ~ ") +
                    m_event.endTime.value_or(QString()));
    if (m_qrButton) m_qrButton->setText(pick("查看小程序码", "View QR Code"));
    // A new action needs a case here as well as a row in the constructor, or its button stays
    // without a label.
    for (qsizetype i = 0; i < m_actions.size(); ++i) {
        switch (m_actionKinds[i]) {
            case Action::edit: m_actions[i]->setText(pick("修改活动", "Edit Activity")); break;
            case Action::cancel: m_actions[i]->setText(pick("取消活动", "Cancel Activity")); break;
            case Action::delay: m_actions[i]->setText(pick("活动延时", "Delay Activity")); break;
            case Action::download: m_actions[i]->setText(pick("打包下载图片", "Download Images")); break;
            case Action::photoWall: m_actions[i]->setText(pick("照片墙", "Photo Wall")); break;
        }
    }
}

void ActivityCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Replaces the painting of QFrame, so frame settings on the card would have no effect.
    paintPanel(p, QRectF(rect()), 18, kCard, withAlpha(Qt::white, 0.08));
}
