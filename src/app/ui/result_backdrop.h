#pragma once

#include <functional>

#include <QByteArray>
#include <QImage>
#include <QWidget>

#include "app/screen_base.h"

// The result screens' backdrop: a dark page and, once a composite exists,
// that composite blurred over the whole screen at 20 % opacity. The blur is
// made once per composite (and size) in a worker, by the function the screen
// gives it.
class PrintBackdrop : public ScreenBase {
    Q_OBJECT
public:
    // The composite and the size to cover; a null image for none. Runs on a
    // worker thread.
    using BlurFunction = std::function<QImage(const QImage& composite, QSize size)>;

    explicit PrintBackdrop(BlurFunction blur, QWidget* parent = nullptr);
    // Empty bytes: the plain page.
    void setComposite(const QByteArray& bytes);
    const QImage& blurred() const { return m_blurred; }
    bool isBlurring() const { return m_running; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void startBlur();

    BlurFunction m_blur;
    QByteArray m_bytes;
    QImage m_blurred;
    QSize m_blurredFor;
    int m_generation = 0;
    bool m_running = false;
};

// The finished composite in a white frame over a soft shadow, tilted by
// 0.02 rad, at most 65 % of the screen's width and 85 % of its height. The
// shadow is made once per size, by the function the screen gives it.
class CompositeView : public QWidget {
    Q_OBJECT
public:
    // A shadow of a size rectangle with 2 * blur of room on every side.
    using ShadowFunction = std::function<QImage(QSize size, int blur)>;

    explicit CompositeView(ShadowFunction shadow, QWidget* parent = nullptr);
    void setComposite(const QByteArray& bytes);
    const QImage& image() const { return m_image; }
    QSize sizeHint() const override { return {400, 600}; }
    // Where the tilted frame with the composite stands, in this widget;
    // empty without a composite. Snack bars keep clear of it.
    QRect shownFrame() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRectF frameRect() const;
    void markFrame();
    const QImage& shadowFor(QSize size);

    ShadowFunction m_makeShadow;
    QByteArray m_bytes;
    QImage m_image;
    QImage m_shadow;
    QSize m_shadowFor;
};
