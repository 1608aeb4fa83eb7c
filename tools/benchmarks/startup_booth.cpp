// The booth side of startup-bench: main.cpp's start-up with its first frame
// reported. It links what the booth's executable links and nothing else, so
// that its dynamic loading costs the same. Started by startup-bench, not by
// hand; --roots-first reads the trusted roots on the UI thread first, the
// order start-up had before.
#include <cstring>

#include <QApplication>
#include <QTimer>

#include "api/app_http_overrides.h"
#include "first_paint.h"
#include "shell/kiosk_app.h"
#include "shell/startup.h"

int main(int argc, char** argv) {
    const bool rootsFirst = argc >= 2 && std::strcmp(argv[1], "--roots-first") == 0;
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    if (rootsFirst) AppHttpOverrides::install();
    BoothStartup booth;
    FirstPaint watch(
        [&booth]() -> QWidget* { return booth.isStarted() ? booth.window() : nullptr; });
    app.installEventFilter(&watch);
    QTimer::singleShot(0, &booth, [&booth] { booth.run(); });
    return QApplication::exec();
}
