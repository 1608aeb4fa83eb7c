#pragma once

#include <QObject>
#include <QPoint>

class QAbstractScrollArea;
class QWidget;

// Finger scrolling for a scroll area. A drag in its view scrolls it with
// Qt's kinetic scroller, whether it comes from a mouse or from a touch
// screen (Qt turns a touch no widget takes into the same pointer events;
// many kiosk screens send pointer events themselves).
//
// A press reaches the control under it at once, so a tap acts at once. Once
// it travels farther than the platform's drag distance it is a drag: the
// control is let go with a release far outside itself and sees nothing
// more of it, so no control that acts on a release inside itself acts. A
// press on a view still gliding stops it and reaches nothing.
//
// The scroll bars stay for the mouse, the wheel and the keys are left alone.
class TouchScroll : public QObject {
    Q_OBJECT
public:
    // Turns finger scrolling on for area; again, the same one is returned.
    static TouchScroll* enable(QAbstractScrollArea* area);
    // Null while it is off.
    static TouchScroll* of(const QAbstractScrollArea* area);
    // Drags that start on widget or inside it are its own (a slider's):
    // they never scroll the views around it.
    static void keepDrags(QWidget* widget);

    QAbstractScrollArea* area() const;
    // A drag or its glide is moving the view now.
    bool isMoving() const;

signals:
    // A press in the view travelled past the drag distance; the view may
    // not scroll that way.
    void dragStarted();
    // That drag was let go, travel from its press.
    void dragFinished(QPoint travel);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit TouchScroll(QAbstractScrollArea* area);
    friend class TouchScrollFilter;
};
