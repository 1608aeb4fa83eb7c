#pragma once

#include <QByteArray>
#include <QImage>
#include <QWidget>

#include "app/screen_base.h"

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
