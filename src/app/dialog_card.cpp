/*
 * Lays out and paints a rounded dialog surface whose height follows its width. The constructor
 * builds three stacked areas, header, content and actions, and keeps pointers to the parts that
 * the setters and subclasses fill later. Size requests run through heightForWidth(), since the
 * wrapped texts need more lines on a narrower card.
 */
#include "app/dialog_card.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/app_theme.h"

DialogCard::DialogCard(QWidget* parent) : ScreenBase(parent) {
    const ColorScheme& s = AppTheme::current().scheme();
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(24, 24, 24, 24);
    root->setSpacing(16);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    m_icon = new QLabel(this);
    QFont iconFont(QStringLiteral("Material Icons"));
    iconFont.setPixelSize(28);
    m_icon->setFont(iconFont);
    // Hidden until setIcon() gives a glyph; a hidden label takes no room, so the title starts at
    // the card's margin.
    m_icon->hide();
    m_title = new QLabel(this);
    // Plain text: a title holding HTML tags shows them as typed.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    m_title->setFont(AppTheme::headlineSmall());
    QPalette titlePalette = m_title->palette();
    titlePalette.setColor(QPalette::WindowText, QColor::fromRgba(s.onSurface));
    m_title->setPalette(titlePalette);
    header->addWidget(m_icon, 0, Qt::AlignVCenter);
    header->addWidget(m_title, 1);
    root->addLayout(header);

    m_content = new QVBoxLayout;
    m_content->setSpacing(12);
    root->addLayout(m_content);

    m_actions = new QHBoxLayout;
    m_actions->setSpacing(8);
    root->addSpacing(8);
    root->addLayout(m_actions);
}

void DialogCard::setTitle(const QString& title) { m_title->setText(title); }

void DialogCard::setIcon(char16_t glyph, const QColor& color) {
    m_icon->setVisible(glyph != 0);
    m_icon->setText(glyph ? QString(QChar(glyph)) : QString());
    QPalette p = m_icon->palette();
    p.setColor(QPalette::WindowText, color);
    m_icon->setPalette(p);
}

QLabel* DialogCard::addParagraph(const QString& text) {
    auto* label = new QLabel(text, this);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(AppTheme::bodyLarge());
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, QColor::fromRgba(AppTheme::current().scheme().onSurfaceVariant));
    label->setPalette(p);
    m_content->addWidget(label);
    return label;
}

QSize DialogCard::sizeHint() const {
    // A hint of 700 becomes 560 and one of 200 becomes 280; the height is then worked out for the
    // clamped width, not for the hinted one.
    const int width = std::clamp(ScreenBase::sizeHint().width(), kMinWidth, kMaxWidth);
    return {width, heightForWidth(width)};
}

int DialogCard::heightForWidth(int width) const {
    return layout() ? layout()->totalHeightForWidth(width) : ScreenBase::heightForWidth(width);
}

bool DialogCard::event(QEvent* event) {
    const bool result = ScreenBase::event(event);
    // Only a mounted card is retranslated here; the base class has handled the event by then.
    if (event->type() == QEvent::ParentChange && isMounted()) retranslate();
    return result;
}

void DialogCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // Only the rounded shape is filled, so the corners outside its 28-pixel radius are left
    // unpainted.
    shape.addRoundedRect(QRectF(rect()), 28, 28);
    p.fillPath(shape, QColor::fromRgba(AppTheme::current().scheme().surfaceContainerHigh));
}
