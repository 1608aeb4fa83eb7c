#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>

#include <QEvent>
#include <QObject>
#include <QWidget>

// The start-up benchmark's children print this line at their first frame.
inline constexpr const char* kPaintedLine = "painted\n";

// Reports the first paint of a widget of the watched window, then ends the
// process at once: teardown is not part of a start-up.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(std::function<QWidget*()> window) : m_window(std::move(window)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            QWidget* window = m_window();
            if (window && static_cast<QWidget*>(watched)->window() == window) {
                std::fputs(kPaintedLine, stdout);
                std::fflush(stdout);
                std::_Exit(0);
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<QWidget*()> m_window;
};
