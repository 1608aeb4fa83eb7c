#include <QApplication>
#include <QTimer>

#include "shell/startup.h"

int main(int argc, char** argv) {
    // The booth reads no command-line argument: Qt gets the program name only.
    int qtArgc = 1;
    char* qtArgv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    // Qt WebEngine, loaded only when an admin page opens, shares its GL
    // contexts with the window; that must be set before the application.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(qtArgc, qtArgv);

    BoothStartup booth;
    QTimer::singleShot(0, &booth, [&booth] { booth.run(); });
    return QApplication::exec();
}
