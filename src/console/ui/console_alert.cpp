/*
 * Lays out a dialog card as a title, a column the caller fills, and a row of buttons. The height
 * depends on how the text wraps at the preferred width, so sizeHint() asks heightForWidth() for
 * it. addAction() returns a button that is not connected to anything: the caller wires it up and
 * ends the dialog with closeDialog(), which finds the route through the overlay.
 */
#include "console/ui/console_alert.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/overlay_host.h"
#include "console/ui/console_style.h"
#include "console/ui/console_widgets.h"

using namespace ConsoleStyle;

ConsoleAlert::ConsoleAlert(QWidget* parent) : ScreenBase(parent) {
    applyDarkPalette(this, kPanel);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(28, 24, 28, 20);
    root->setSpacing(16);
    m_title = new QLabel(this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    m_title->setFont(ConsoleStyle::font(21, QFont::Bold));
    setTextColor(m_title, kText);
    root->addWidget(m_title);
    m_content = new QVBoxLayout;
    m_content->setSpacing(10);
    root->addLayout(m_content);
    m_actions = new QHBoxLayout;
    m_actions->setSpacing(12);
    // The stretch goes in before the buttons, so it takes the free width and pushes them to the
    // right edge.
    m_actions->addStretch(1);
    root->addSpacing(4);
    root->addLayout(m_actions);
}

void ConsoleAlert::setTitle(const QString& title) { m_title->setText(title); }
QString ConsoleAlert::title() const { return m_title->text(); }

QLabel* ConsoleAlert::addParagraph(const QString& text) { return addParagraph(text, withAlpha(Qt::white, 0.78)); }

QLabel* ConsoleAlert::addParagraph(const QString& text, const QColor& color) {
    auto* label = new QLabel(text, this);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(ConsoleStyle::font(16));
    setTextColor(label, color);
    m_content->addWidget(label);
    return label;
}

ConsoleButton* ConsoleAlert::addAction(const QString& text, int style) {
    auto* button = new ConsoleButton(text, ConsoleButton::Style(style), this);
    m_actions->addWidget(button);
    m_buttons << button;
    return button;
}

// Without a route around the alert this does nothing, and the result is dropped.
void ConsoleAlert::closeDialog(const QVariant& result) {
    if (DialogRoute* route = OverlayHost::routeOf(this)) route->close(result);
}

QSize ConsoleAlert::sizeHint() const { return {m_width, heightForWidth(m_width)}; }

int ConsoleAlert::heightForWidth(int width) const {
    // A layout without wrapping text (a lone progress ring) has no height
    // for a width: its size hint holds the height.
    if (!layout()->hasHeightForWidth()) return layout()->totalSizeHint().height();
    // The margins are included: at 440 px wide, text wraps at 440 - 28 - 28 = 384 px.
    return layout()->totalHeightForWidth(width);
}

bool ConsoleAlert::event(QEvent* event) {
    const bool result = ScreenBase::event(event);
    // Runs after the base class has handled the event, and is skipped while the alert is not
    // mounted.
    if (event->type() == QEvent::ParentChange && isMounted()) retranslate();
    return result;
}

void ConsoleAlert::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintPanel(p, QRectF(rect()), 24, kPanel, withAlpha(Qt::white, 0.10));
}
