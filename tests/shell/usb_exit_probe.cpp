// Test-only program: shows the USB disconnected dialog in a real main window
// and leaves it the way its argument says ("escape", "back" or "button").
// The booth must end with exit code 0; returning from here is a failure.
#include <cstdio>
#include <memory>

#include <QApplication>
#include <QFile>
#include <QTest>

#include "app/app_context.h"
#include "app/app_paths.h"
#include "app/locale_provider.h"
#include "app/overlay_host.h"
#include "shell/kiosk_app.h"
#include "shell/kiosk_app_state.h"
#include "shell/usb_disconnected_dialog.h"
#include "app/kiosk_button.h"
#include "platform/method_channel.h"
#include "printing/hardware_service.h"
#include "support/fake_clock.h"
#include "support/temp_home.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString how = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    TempHome home;
    ScopedFakeClock clock;
    HardwareService::instance().initPlatform();
    LocaleProvider locale;
    auto kiosk = std::make_unique<KioskApp>();
    auto* context = new AppContext;
    context->provideValue(&locale);
    kiosk->start(context);
    kiosk->resize(1280, 800);
    kiosk->show();

    deviceChannel().invokeFromNative(QStringLiteral("onUsbDeviceDetached"));
    clock->advance(KioskAppState::kDebounceMs + OverlayHost::kTransitionMs);
    DialogRoute* dialog = kiosk->state()->usbDialog();
    if (!dialog) {
        std::puts("probe: no dialog");
        return 2;
    }
    std::puts("probe: dialog shown");
    // What a download would have left in the private temporary folder.
    const QString folder = AppPaths::privateTempDir();
    QFile part(folder + QStringLiteral("/download_print_1_half.jpg"));
    if (part.open(QIODevice::WriteOnly)) part.write("half");
    part.close();
    std::printf("probe: temporary folder %s\n", qPrintable(folder));
    std::fflush(stdout);

    if (how == QLatin1String("escape")) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    } else if (how == QLatin1String("back")) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Back);
    } else if (how == QLatin1String("button")) {
        auto* content = qobject_cast<UsbDisconnectedDialog*>(dialog->content());
        QTest::mouseClick(content->exitButton(), Qt::LeftButton);
    }
    QCoreApplication::processEvents();
    std::puts("probe: still running");
    return 3;
}
