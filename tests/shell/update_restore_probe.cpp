// Test-only program for the X11 check of the update dialog: a kiosk window in
// kiosk form announces a forced update whose download address cannot be
// opened (as on a machine without a URL opener). Once the file named by its
// argument exists, it presses "立即更新" and says so; then it runs on until
// it is ended, so the window manager's view of the window can be read.
#include <cstdio>
#include <memory>

#include <QApplication>
#include <QFileInfo>
#include <QTest>
#include <QTimer>

#include "api/ui/update_dialog.h"
#include "api/ui/update_dialog_button.h"
#include "app/app_context.h"
#include "app/app_paths.h"
#include "app/locale_provider.h"
#include "app/overlay_host.h"
#include "platform/booth_module.h"
#include "platform/window_control.h"
#include "printing/hardware_service.h"
#include "api/ui/update_prompt.h"
#include "shell/kiosk_app.h"
#include "shell/startup.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::puts("probe: usage: update_restore_probe <trigger file>");
        return 2;
    }
    const QString trigger = QString::fromLocal8Bit(argv[1]);
    AppPaths::applyIdentity();
    BoothModule::setDirectory(QStringLiteral(LUMORA_BINARY_DIR "/src/shell"));
    HardwareService::instance().initPlatform();
    LocaleProvider locale;
    auto kiosk = std::make_unique<KioskApp>();
    auto* context = new AppContext;
    context->provideValue(&locale);
    kiosk->start(context);

    WindowControl& window = *kiosk->windowControl();
    QCoro::waitFor(window.initialize());
    prepareWindow(window);
    bool steppedAside = false;
    installUpdateLaunchHooks(window, [&](const QUrl&) {
        steppedAside = !window.isMinimized() && !window.isAlwaysOnTop();
        return false;
    });

    UpdateInfo info;
    info.versionName = QStringLiteral("9.0.0");
    info.versionCode = 99;
    info.downloadUrl = QStringLiteral("https://dl.example.test/booth-9.exe");
    info.forceUpdate = true;
    DialogRoute* route = showUpdateDialog(kiosk->overlay(), info);
    auto* dialog = qobject_cast<UpdateDialog*>(route->content());

    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (!QFileInfo::exists(trigger)) return;
        poll.stop();
        QTest::mouseClick(dialog->updateButton(), Qt::LeftButton);
        std::printf("probe: pressed, stepped aside %d\n", int(steppedAside));
        std::fflush(stdout);
    });
    poll.start(50);
    std::puts("probe: dialog shown");
    std::fflush(stdout);
    return QApplication::exec();
}
