#pragma once

#include <optional>

#include <QAbstractButton>
#include <QColor>
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "app/screen_base.h"

class ClockTimer;

// A spinning arc, turning while it is shown, on the booth's clock (so a
// test's fake time drives it like every other timer).
class PrintSpinner : public QWidget {
    Q_OBJECT
public:
    explicit PrintSpinner(int side, QColor colour = Qt::white, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {m_side, m_side}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int m_side;
    QColor m_colour;
    double m_angle = 0;
    QPointer<ClockTimer> m_turn;
};

// The QR code that lets the guest download the photo, loaded through the
// network image cache: a grey box while it loads, a QR icon when it fails,
// a grey box with a spinner while there is no address yet.
class QrCodeCard : public ScreenBase {
    Q_OBJECT
public:
    enum class Phase { waiting, loading, shown, failed };

    explicit QrCodeCard(QWidget* parent = nullptr);
    void setSide(int side);
    // None or empty: waiting for the address.
    void setUrl(const std::optional<QString>& url);
    Phase phase() const { return m_phase; }
    QSize sizeHint() const override { return {m_side, m_side}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QCoro::Task<> load(QString url);

    int m_side = 200;
    QString m_url;
    QImage m_image;
    Phase m_phase = Phase::waiting;
    PrintSpinner* m_spinner;
};

// The print screen's main button in its three looks: print, sending (a
// spinner) and printed (a check and the countdown). Inert (grey, taps
// ignored) while printing is not possible, but it keeps the focus, so the
// keypad always finds it. Keys go on to the screen's key wrapper.
class PrintMainButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Look { print, sending, printed };

    explicit PrintMainButton(QWidget* parent = nullptr);
    void setLook(Look look, const QString& text, bool active);
    Look look() const { return m_look; }
    bool isActive() const { return m_active; }
    QSize sizeHint() const override { return {320, 64}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    Look m_look = Look::print;
    bool m_active = false;
    PrintSpinner* m_spinner;
};

// A round icon button of the print screen's copies row: a white glyph in a
// faint ring, dimmed while disabled; keys go on to the key wrapper.
class PrintRoundButton : public QAbstractButton {
    Q_OBJECT
public:
    PrintRoundButton(char16_t glyph, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {52, 52}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    char16_t m_glyph;
};
