/*
 * Builds the print settings block for Epson printers: two tiles that look like choices but both
 * open the same hint dialog, and no setting is changed. The panel shows or hides itself whenever
 * the hardware provider reports a change. A tile runs its stored action on activation, the panel's
 * showHint opens the dialog through the overlay host, and the dialog's button closes it through a
 * callback.
 */
#include "printing/ui/epson_print_config_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "app/input_modality.h"
#include "app/overlay_host.h"
#include "app/ui/kiosk_style.h"
#include "printing/hardware_provider.h"
#include "printing/ui/printer_dialog_controls.h"

// ---- EpsonPrintOptionTile --------------------------------------------------------------------

EpsonPrintOptionTile::EpsonPrintOptionTile(const QString& title, const QString& subtitle,
                                           std::function<void()> action, QWidget* parent)
    : QWidget(parent), m_action(std::move(action)) {
    // Takes the focus from a click as well as from the Tab key.
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 14, 12, 14);
    layout->setSpacing(4);
    m_title = new QLabel(title, this);
    m_title->setFont(KioskStyle::font(15, QFont::Bold));
    m_title->setStyleSheet(QStringLiteral("color: white;"));
    m_title->setAlignment(Qt::AlignCenter);
    auto* sub = new QLabel(subtitle, this);
    sub->setFont(KioskStyle::font(12));
    sub->setStyleSheet(QStringLiteral("color: rgba(255,255,255,150);"));
    sub->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_title);
    layout->addWidget(sub);
}

QString EpsonPrintOptionTile::title() const { return m_title->text(); }

// Works on a copy of the action, so the function being run stays alive even if it destroys this
// tile.
void EpsonPrintOptionTile::activate() {
    auto action = m_action;
    if (action) action();
}

// Accepting the press makes this widget the one that receives the release. Ignored, the press
// would go on to the parent and the tile would not be activated.
void EpsonPrintOptionTile::mousePressEvent(QMouseEvent* event) { event->accept(); }

// A finger that slides off the tile before lifting does not activate it.
void EpsonPrintOptionTile::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (rect().contains(event->position().toPoint())) activate();
}

// Keys are left to the parents; the tile itself reacts to none.
void EpsonPrintOptionTile::keyPressEvent(QKeyEvent* event) { event->ignore(); }

void EpsonPrintOptionTile::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    animateTo(1);
}

void EpsonPrintOptionTile::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    animateTo(0);
}

// Starts from the progress drawn now, so a change of focus halfway does not jump: a tile that
// loses the focus at 0.4 fades from 0.4 to 0, again over 200 ms. The animation is created on first
// use and then reused.
void EpsonPrintOptionTile::animateTo(double target) {
    if (!m_animation) {
        m_animation = new QVariantAnimation(this);
        m_animation->setDuration(200);
        connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            m_progress = v.toDouble();
            update();
        });
    }
    m_animation->stop();
    m_animation->setStartValue(m_progress);
    m_animation->setEndValue(target);
    m_animation->start();
}

void EpsonPrintOptionTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawn in by 1 pixel because the border pen is 2 wide and half of it lies outside the path;
    // it would be cut off at the widget's edge.
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPainterPath shape;
    shape.addRoundedRect(r, 12, 12);
    p.fillPath(shape, QColor(255, 255, 255, 16));
    // In touch mode no border is drawn, although m_progress keeps following the focus.
    const double t = InputModality::instance().isKeyboard() ? m_progress : 0.0;
    if (t > 0) {
        p.setPen(QPen(KioskStyle::faded(KioskStyle::kBlue, t), 2));
        p.drawPath(shape);
    }
}

// ---- EpsonPrintHintDialog ----------------------------------------------------------------------

QString EpsonPrintHintDialog::title() { return QStringLiteral("打印配置提示"); }

// The single source for the text on screen and for bodyText(), so the two cannot drift apart.
QStringList EpsonPrintHintDialog::paragraphs() {
    return {QStringLiteral("在 Windows 平台下，请直接通过系统的控制面板进行设置："),
            QStringLiteral("前往「控制面板」->「设备和打印机」-> 右键您的 Epson 打印机 -> "
                           "选择「打印首选项」，在其中调节纸张类型与打印质量。"),
            QStringLiteral("您的系统级设置将在打印时自动生效。")};
}

EpsonPrintHintDialog::EpsonPrintHintDialog(std::function<void()> close, QWidget* parent)
    : ScreenBase(parent) {
    setObjectName(QStringLiteral("EpsonPrintHintDialog"));
    setFixedWidth(460);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 28, 28, 24);
    layout->setSpacing(16);
    auto* heading = new QLabel(title(), this);
    heading->setFont(KioskStyle::font(20, QFont::Bold));
    heading->setStyleSheet(QStringLiteral("color: white;"));
    layout->addWidget(heading);
    // Fixed texts of our own, so rich text only sets the line height.
    QString html;
    // Escaping keeps the "->" arrows in these texts from being read as markup.
    for (const QString& paragraph : paragraphs())
        html += QStringLiteral("<p style=\"line-height:150%;\">") + paragraph.toHtmlEscaped() +
                QStringLiteral("</p>");
    m_body = new QLabel(this);
    m_body->setTextFormat(Qt::RichText);
    m_body->setWordWrap(true);
    m_body->setText(html);
    m_body->setFont(KioskStyle::font(14));
    m_body->setStyleSheet(QStringLiteral("color: rgba(255,255,255,180);"));
    layout->addWidget(m_body);
    auto* button = new PrintDialogButton(QStringLiteral("我知道了"), KioskStyle::kBlue, true, this);
    button->setObjectName(QStringLiteral("epson_hint_ok"));
    // The dialog does not close itself; it calls the callback, and an empty one leaves the button
    // without effect.
    connect(button, &QAbstractButton::clicked, this, [close] {
        if (close) close();
    });
    m_button = button;
    layout->addWidget(button, 0, Qt::AlignRight);
}

QString EpsonPrintHintDialog::bodyText() const { return paragraphs().join(QStringLiteral("\n\n")); }

void EpsonPrintHintDialog::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 16, 16);
    p.fillPath(shape, KioskStyle::kDialog);
}

// ---- EpsonPrintConfigPanel ---------------------------------------------------------------------

EpsonPrintConfigPanel::EpsonPrintConfigPanel(HardwareProvider* provider, QWidget* parent)
    : ScreenBase(parent), m_provider(provider) {
    setObjectName(QStringLiteral("EpsonPrintConfigPanel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 12);
    layout->setSpacing(10);
    auto* heading = new QLabel(QStringLiteral("打印配置"), this);
    heading->setFont(KioskStyle::font(12, QFont::Bold));
    heading->setStyleSheet(QStringLiteral("color: rgba(255,255,255,130);"));
    layout->addWidget(heading);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    // The two tiles differ in text and object name alone; both actions lead to showHint().
    auto* fast = new EpsonPrintOptionTile(
        QStringLiteral("快速打印"), QStringLiteral("普通纸"), [this] { showHint(); }, this);
    fast->setObjectName(QStringLiteral("epson_fast"));
    auto* fine = new EpsonPrintOptionTile(
        QStringLiteral("高精度打印"), QStringLiteral("高质相纸"), [this] { showHint(); }, this);
    fine->setObjectName(QStringLiteral("epson_fine"));
    row->addWidget(fast, 1);
    row->addWidget(fine, 1);
    layout->addLayout(row);
    m_tiles = {fast, fine};
    // Without a provider there is nothing to follow, and the rebuild below hides the panel for
    // good.
    if (m_provider)
        own(connect(m_provider, &HardwareProvider::changed, this, [this] { requestRebuild(); }));
    rebuild();
}

// The comparison minds the case, so "EPSON" does not show the panel. A null provider counts as no
// match.
bool EpsonPrintConfigPanel::appliesTo(const HardwareProvider* provider) {
    return provider && provider->brand() == QStringLiteral("Epson");
}

void EpsonPrintConfigPanel::rebuild() { setVisible(appliesTo(m_provider)); }

// Does nothing when there is no overlay host or the panel is not mounted.
void EpsonPrintConfigPanel::showHint() {
    OverlayHost* host = rootNavigatorKey().currentContext();
    if (!host || !isMounted()) return;
    // The dialog needs its close callback before showDialog has returned the route. Both share
    // this holder, which is filled afterwards and read at the click, and the QPointer turns null
    // if the route is gone by then.
    auto route = std::make_shared<QPointer<DialogRoute>>();
    DialogOptions options;
    options.barrierLabel = QStringLiteral("EpsonPrintHint");
    *route = host->showDialog(new EpsonPrintHintDialog([route] {
                                  if (*route) (*route)->close();
                              }),
                              options);
}
