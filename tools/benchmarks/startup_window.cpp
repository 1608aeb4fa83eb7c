// The reference of startup-bench: a minimal Qt window that reports its first
// frame. Started by startup-bench, not by hand.
#include <QApplication>
#include <QWidget>

#include "first_paint.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    FirstPaint watch([&window] { return &window; });
    app.installEventFilter(&watch);
    window.showFullScreen();
    return QApplication::exec();
}
