#include <QApplication>
#include <QTimer>

#include "shell/startup.h"

int main(int argc, char** argv) {
    // The booth reads no command-line argument: Qt gets the program name only.
    int qtArgc = 1;
    char* qtArgv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    // No Qt::AA_ShareOpenGLContexts: the GL share context Qt WebEngine needs
    // is made when the first admin page opens (WebViewModule).
    QApplication app(qtArgc, qtArgv);
    quitOnTerminationSignals();

    BoothStartup booth;
    QTimer::singleShot(0, &booth, [&booth] { booth.run(); });
    return QApplication::exec();
}
