#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QPainterPath>
#include <QRectF>
#include <QString>
#include <QWidget>

#include "app/panel_control.h"

class QLabel;
struct TemplateSlot;

// The width over the height of a slot; 1 for a slot without a positive
// height, so a broken template never divides by zero.
double slotAspectOf(const TemplateSlot& slot);

// Where the crop frame of the next shot lies in a box of the given size: the
// preview picture (frameAspect, fitted whole and centred, as the preview view
// shows it) and inside it the largest centred rectangle of slotAspect, the
// same cut the shot pipeline makes from the capture. Aspects that are not
// positive numbers count as 1.
QRectF captureFrameRect(double slotAspect, double frameAspect, QSizeF box);

// The clip shape of the dimming: the whole box minus the frame with rounded
// corners (radius 24).
class RoundedWindowClipper {
public:
    static constexpr double kRadius = 24;

    explicit RoundedWindowClipper(QRectF window = {}) : m_window(window) {}
    QRectF window() const { return m_window; }
    QPainterPath clipPath(QSizeF size) const;
    // A new clip is needed only when the window moved or changed size.
    bool shouldReclip(const RoundedWindowClipper& old) const { return old.m_window != m_window; }

private:
    QRectF m_window;
};

// One corner bracket of the frame: two round-capped strokes of 3 along the
// box's edges meeting in the corner.
class CornerBracketPainter {
public:
    enum class Corner { topLeft, topRight, bottomLeft, bottomRight };
    static constexpr double kStroke = 3;

    CornerBracketPainter(Corner corner, QColor color) : m_corner(corner), m_color(color) {}
    Corner corner() const { return m_corner; }
    // The two lines painted into a box of the given size.
    QList<QLineF> lines(QSizeF size) const;
    void paint(QPainter& painter, QSizeF size) const;

private:
    Corner m_corner;
    QColor m_color;
};

// Over the live preview: everything but the next shot's frame dimmed, the
// frame with its corner brackets, and the shot number above it. The frame
// eases to a new size over 250 ms. Takes no taps.
class CaptureCropOverlay : public ScreenBase {
    Q_OBJECT
public:
    static constexpr int kResizeMs = 250;

    explicit CaptureCropOverlay(QWidget* parent = nullptr);

    void setGeometryInputs(double slotAspect, double frameAspect, const QString& label);
    double slotAspect() const { return m_slotAspect; }
    double frameAspect() const { return m_frameAspect; }
    QString label() const { return m_label; }
    // The frame where it ends up, and where it is drawn now (animated).
    QRectF targetFrame() const;
    QRectF currentFrame() const;
    // "第 2/4 张" / "Photo 2/4".
    QString labelText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateTarget(bool animate);

    double m_slotAspect = 1;
    double m_frameAspect = 1;
    QString m_label;
    AnimatedLevel m_width;
    AnimatedLevel m_height;
    bool m_placed = false;
};

// One slot of the progress strip: the thumbnail with "重拍" / "Retake" when
// filled (a tap retakes it), else the slot number, amber when it is the
// next one.
class ProgressTile : public PanelControl {
    Q_OBJECT
public:
    static constexpr int kSide = 76;

    ProgressTile(int index, QWidget* parent = nullptr);
    void setContent(const std::optional<QByteArray>& thumbnail, bool current);
    int index() const { return m_index; }
    bool isFilled() const { return m_filled; }
    bool isCurrent() const { return m_current; }
    QSize sizeHint() const override { return {kSide, kSide}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusLookChanged() override;

private:
    int m_index;
    bool m_filled = false;
    bool m_current = false;
    QByteArray m_bytes;
    QImage m_picture;
    AnimatedLevel m_currentLevel;
    AnimatedLevel m_focus;
};

// The slots of the strip as a row of tiles under the title "拍摄进度" /
// "Progress", with the retake hint once a slot holds a photo.
class CaptureProgressStrip : public ScreenBase {
    Q_OBJECT
public:
    explicit CaptureProgressStrip(QWidget* parent = nullptr);

    // thumbnails: per slot, none for an empty one; entries past its end are
    // empty slots.
    void setSlots(int slotCount, int currentIndex,
                  const QList<std::optional<QByteArray>>& thumbnails);
    void setOnRetake(std::function<void(int)> onRetake) { m_onRetake = std::move(onRetake); }

    QList<ProgressTile*> tiles() const { return m_tiles; }
    QLabel* hint() const { return m_hint; }
    bool hintShown() const;
    QSize sizeHint() const override;

protected:
    void retranslate() override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void place();

    QLabel* m_title = nullptr;
    QLabel* m_hint = nullptr;
    QList<ProgressTile*> m_tiles;
    std::function<void(int)> m_onRetake;
    bool m_anyFilled = false;
};
