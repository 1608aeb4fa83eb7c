#pragma once

#include <optional>

#include <QAbstractButton>
#include <QByteArray>
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "app/screen_base.h"

class PrintSpinner;

// The print screen's backdrop: a dark page and, once a composite exists,
// that composite blurred over the whole screen at 20 % opacity. The blur is
// made once per composite (and size) in a worker.
class PrintBackdrop : public ScreenBase {
    Q_OBJECT
public:
    explicit PrintBackdrop(QWidget* parent = nullptr);
    // Empty bytes: the plain page.
    void setComposite(const QByteArray& bytes);
    const QImage& blurred() const { return m_blurred; }
    bool isBlurring() const { return m_running; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void startBlur();

    QByteArray m_bytes;
    QImage m_blurred;
    QSize m_blurredFor;
    int m_generation = 0;
    bool m_running = false;
};

// The finished composite in a white frame over a soft shadow, tilted by
// 0.02 rad, at most 65 % of the screen's width and 85 % of its height. The
// shadow is blurred once per size.
class CompositeView : public QWidget {
    Q_OBJECT
public:
    explicit CompositeView(QWidget* parent = nullptr);
    void setComposite(const QByteArray& bytes);
    const QImage& image() const { return m_image; }
    QSize sizeHint() const override { return {400, 600}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRectF frameRect() const;
    const QImage& shadowFor(QSize size);

    QByteArray m_bytes;
    QImage m_image;
    QImage m_shadow;
    QSize m_shadowFor;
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
