#pragma once

#include <functional>

#include <QPointer>
#include <QWidget>

#include "app/keyboard_navigation.h"
#include "app/screen_base.h"

class HardwareProvider;
class QLabel;
class QVariantAnimation;

// One choice of the Epson panel: a bold title over a small dim subtitle on
// a faint rounded fill, with a border that turns blue while it has the
// focus (over 200 ms). Never shown as chosen.
class EpsonPrintOptionTile : public QWidget, public Activatable {
    Q_OBJECT
public:
    EpsonPrintOptionTile(const QString& title, const QString& subtitle,
                         std::function<void()> action, QWidget* parent = nullptr);
    void activate() override;
    QString title() const;
    // The border's blue, 0 to 1, as drawn now.
    double focusProgress() const { return m_progress; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void animateTo(double target);

    QLabel* m_title;
    std::function<void()> m_action;
    double m_progress = 0;
    QPointer<QVariantAnimation> m_animation;
};

// The hint that paper type and print quality of an Epson printer are set in
// the system's printer preferences (the booth changes no setting itself).
class EpsonPrintHintDialog : public ScreenBase {
    Q_OBJECT
public:
    explicit EpsonPrintHintDialog(std::function<void()> close, QWidget* parent = nullptr);
    QString bodyText() const;
    QWidget* button() const { return m_button; }
    QSize sizeHint() const override { return {460, QWidget::sizeHint().height()}; }

    static QString title();
    static QStringList paragraphs();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_body;
    QWidget* m_button;
};

// The Epson print configuration block of the printer dialog: shown only
// while the provider's brand is exactly "Epson"; either tile opens the hint.
class EpsonPrintConfigPanel : public ScreenBase {
    Q_OBJECT
public:
    explicit EpsonPrintConfigPanel(HardwareProvider* provider, QWidget* parent = nullptr);
    static bool appliesTo(const HardwareProvider* provider);
    QList<EpsonPrintOptionTile*> tiles() const { return m_tiles; }
    void showHint();

protected:
    void rebuild() override;

private:
    QPointer<HardwareProvider> m_provider;
    QList<EpsonPrintOptionTile*> m_tiles;
};
