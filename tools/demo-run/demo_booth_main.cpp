// The booth as the run command starts it: the booth's own start-up, with the
// demo backend's CA trusted beside the built-in root when the run left it
// beside this executable. Nothing else differs from the booth.
#include <QApplication>
#include <QTimer>

#include "demo_root.h"
#include "shell/startup.h"

int main(int argc, char** argv) {
    int qtArgc = 1;
    char* qtArgv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    QApplication app(qtArgc, qtArgv);
    DemoRoot::install();

    BoothStartup booth;
    QTimer::singleShot(0, &booth, [&booth] { booth.run(); });
    return QApplication::exec();
}
