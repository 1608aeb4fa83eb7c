#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QImage>
#include <QLabel>
#include <QWidget>

class FocusTween;

// Something the home panel shrinks as a whole when it does not fit.
class Scalable {
public:
    virtual ~Scalable() = default;
    virtual void setScale(double scale) = 0;
};

// The home screen's background: the event's picture covering the screen,
// with the screen's darkening gradient baked in, shown through a transform
// that scales it about its centre (the breathing) and turns it by a fixed
// 0.0001 rad. The covering picture is made once per size and picture; the
// breathing only moves the transform. Drawing a picture through a scaling
// transform costs several plain copies, so a worker draws each step the
// picture moves by half a pixel at its edges, and a frame on this thread is
// one plain copy of the latest step.
class BreathingBackground : public QWidget {
    Q_OBJECT
public:
    static constexpr double kTurn = 0.0001;
    // How far the picture's edge moves before the next step is drawn.
    static constexpr double kStepPx = 0.5;

    explicit BreathingBackground(QWidget* parent = nullptr);
    ~BreathingBackground() override;

    void setPicture(const QImage& picture);
    // The darkening: wide (transparent to black at 87 % from left to right)
    // or compact (black at 54 % to 87 %).
    void setCompact(bool compact);
    void setScale(double scale);
    double scale() const { return m_scale; }
    // The scale of the step shown now.
    double shownScale() const { return m_frameScale; }
    const QImage& picture() const { return m_picture; }
    // The picture as the screen shows it at scale 1 (for the panel's blur).
    const QImage& cachedPicture() const { return m_cache; }
    // What an opaque panel covers: frames repaint only the rest, and no step
    // is drawn while nothing else shows.
    void setCovered(const QRect& covered);

    // The picture scaled to cover size, with the darkening baked in.
    static QImage coverPicture(const QImage& picture, QSize size, bool compact);
    // One step: the covering picture through the breathing transform at scale.
    static QImage renderStep(const QImage& cached, double scale);

signals:
    // The covering picture was made anew (a new size, picture or layout).
    void pictureChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuildCache();
    bool needsStep() const;
    void startStep();
    void updateVisible();

    QImage m_picture;
    QImage m_cache;
    QImage m_frame;
    bool m_compact = false;
    double m_scale = 1.0;
    double m_frameScale = 1.0;
    QRect m_covered;
    // Which covering picture a running step belongs to; a step of an older
    // one is dropped.
    int m_generation = 0;
    bool m_stepRunning = false;
};

// A label of the home panel whose type follows the panel's scale.
class ScaledLabel : public QLabel, public Scalable {
public:
    ScaledLabel(double pixelSize, int weight, QColor colour, QWidget* parent = nullptr,
                bool mono = false, double letterSpacing = 0);
    void setScale(double scale) override;

private:
    double m_pixelSize;
    int m_weight;
    bool m_mono;
    double m_letterSpacing;
};

// Text painted with a horizontal colour gradient ("更美的你" / "BETTER YOU").
class GradientText : public QWidget, public Scalable {
public:
    GradientText(double pixelSize, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return m_text; }
    void setScale(double scale) override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont currentFont() const;
    QString m_text;
    double m_pixelSize;
    double m_scale = 1.0;
};

// The amber warning chip ("活动状态：未生效"), alone in the wide layout's
// header or heading the panel's banner.
class InactiveChip : public QWidget, public Scalable {
public:
    explicit InactiveChip(QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return m_text; }
    void setScale(double scale) override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    double m_scale = 1.0;
};

// A mode tile of the home screen: a large card or a small tile with its
// gradient, icon, title and optional subtitle and badge. A tap or an
// activation clicks it; keys go on to the wrapper and the bindings.
class ModeTile : public QAbstractButton, public Scalable {
    Q_OBJECT
public:
    struct Look {
        int index;
        bool large;
        int height;
        QList<QColor> gradient;
        char16_t glyph;
        QString subtitle;  // large cards only
        QString badge;     // empty: none
    };

    explicit ModeTile(Look look, QWidget* parent = nullptr);

    int index() const { return m_look.index; }
    const Look& look() const { return m_look; }
    void setScale(double scale) override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    Look m_look;
    double m_scale = 1.0;
    FocusTween* m_focus;
};

// The right-hand panel: a blurred copy of the background under a faint
// white veil, with a thin light line on its left edge in the wide layout.
class HomePanel : public QWidget {
    Q_OBJECT
public:
    explicit HomePanel(QWidget* parent = nullptr);
    void setBackdrop(const QImage& blurred);
    void setLeftBorder(bool shown);
    bool hasBackdrop() const { return !m_backdrop.isNull(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_backdrop;
    bool m_leftBorder = true;
};
