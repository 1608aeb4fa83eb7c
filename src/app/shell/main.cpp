/*
 * Starts the application: identity and logging are set up before a full-screen window with one
 * label is shown, and the event loop's result becomes the exit code.
 */
#include <QApplication>
#include <QLabel>
#include <QMainWindow>

#include "app/app_paths.h"
#include "app/log_service.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    AppPaths::applyIdentity();
    LogService::instance().init();

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Lumora Android"));
    window.setCentralWidget(new QLabel(QStringLiteral("Lumora Booth")));
    window.showFullScreen();
    return QApplication::exec();
}
