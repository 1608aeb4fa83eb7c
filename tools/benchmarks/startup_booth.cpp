// The booth side of startup-bench: main.cpp's start-up (runBooth) with its
// first frame reported. It links what the booth's executable links and
// nothing else, so that its dynamic loading costs the same. Started by
// startup-bench, not by hand; --roots-first reads the trusted roots on the
// UI thread first, the order start-up had before.
#include <cstring>

#include <QApplication>

#include "api/app_http_overrides.h"
#include "first_paint.h"
#include "platform/on_screen_keyboard.h"
#include "shell/kiosk_app.h"
#include "shell/startup.h"

int main(int argc, char** argv) {
    const bool rootsFirst = argc >= 2 && std::strcmp(argv[1], "--roots-first") == 0;
    // Outlives the application, as an event filter must.
    FirstPaint* watch = nullptr;
    OnScreenKeyboard::chooseInputMethod();
    const int code = runBooth(argc, argv, [rootsFirst, &watch](BoothStartup& booth) {
        if (rootsFirst) AppHttpOverrides::install();
        watch = new FirstPaint(
            [&booth]() -> QWidget* { return booth.isStarted() ? booth.window() : nullptr; });
        qApp->installEventFilter(watch);
    });
    delete watch;
    return code;
}
