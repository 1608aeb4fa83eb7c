// The run command's demo, walked by the keys of a USB remote alone: started
// by lumora-demo-run in place of the demo's booth (demo_road_check.sh), so it
// runs staged beside the fake camera SDK and the demo's root, against the
// run's demo backend and its own CUPS server with the Canon PDF queue, with
// the settings and the printer choice the run wrote. It takes an AI portrait
// and a strip with the simulated camera and prints both; then it counts each
// PDF's pages (one per copy), renders its first page and reads the QR code on
// it, which must lead where the demo's own QR image leads. Keys go in through
// the X server (xdotool). Run on a private Xvfb server with openbox.
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSet>
#include <QTest>

#include "api/api_service.h"
#include "api/app_http_overrides.h"
#include "app/app_context.h"
#include "app/app_router.h"
#include "app/deployment_settings.h"
#include "app/preference_store.h"
#include "app/ui/print_controls.h"
#include "camera/camera_manager.h"
#include "camera/canon_worker_config.h"
#include "camera/ui/camera_capture_layers.h"
#include "camera/ui/camera_screen.h"
#include "demo_root.h"
#include "guest/ui/confirm_screen.h"
#include "guest/ui/confirm_widgets.h"
#include "guest/ui/guest_widgets.h"
#include "guest/ui/home_screen.h"
#include "guest/ui/home_widgets.h"
#include "guest/ui/login_screen.h"
#include "guest/ui/login_widgets.h"
#include "guest/ui/selection_screen.h"
#include "guest/ui/selection_widgets.h"
#include "multigrid/multi_grid_provider.h"
#include "multigrid/ui/multi_grid_camera_screen.h"
#include "multigrid/ui/multi_grid_result_screen.h"
#include "multigrid/ui/multi_grid_review_screen.h"
#include "multigrid/ui/multi_grid_template_screen.h"
#include "multigrid/ui/strip_finish_widgets.h"
#include "printing/hardware_provider.h"
#include "printing/ui/print_screen.h"
#include "session/wedding_provider.h"
#include "shell/kiosk_app.h"
#include "shell/startup.h"
#include "support/qr_codes.h"
#include "support/screenshot.h"
#include "support/test_main.h"
#include "support/x_walk.h"

using namespace xwalk;

namespace {

constexpr qint64 kTwoSlotTemplate = 201;

QString printsFolder() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../prints");
}

QStringList printedPdfs() {
    return QDir(printsFolder()).entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name);
}

// The page count pdfinfo reads, 0 while the file is not a whole PDF.
int pageCount(const QString& pdf) {
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {pdf});
    if (!info.waitForFinished(20000) || info.exitCode() != 0) return 0;
    for (const QString& line :
         QString::fromUtf8(info.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("Pages:"))) return line.mid(6).trimmed().toInt();
    }
    return 0;
}

// The one PDF that came after the ones in before, once cups-pdf has
// finished it with the pages wanted; empty otherwise.
QString newPdf(const QStringList& before, int pages) {
    QString found;
    waitFor(
        [&] {
            for (const QString& name : printedPdfs()) {
                if (before.contains(name)) continue;
                const QString path = QDir(printsFolder()).absoluteFilePath(name);
                if (pageCount(path) == pages) found = path;
            }
            return !found.isEmpty();
        },
        60000);
    return found;
}

// The first page at 300 dpi, kept with the screenshots.
QImage firstPage(const QString& pdf, const QString& name) {
    const QString prefix = QStringLiteral(LUMORA_SCREENSHOT_DIR "/") + name;
    QDir().mkpath(QStringLiteral(LUMORA_SCREENSHOT_DIR));
    QProcess render;
    render.start(QStringLiteral("pdftoppm"),
                 {QStringLiteral("-r"), QStringLiteral("300"), QStringLiteral("-f"),
                  QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"),
                  QStringLiteral("-png"), QStringLiteral("-singlefile"), pdf, prefix});
    if (!render.waitForFinished(60000) || render.exitCode() != 0) return {};
    return QImage(prefix + QStringLiteral(".png"));
}

// The text of the one QR code in the image at url, as the booth would
// fetch it (the demo's root trusted).
QString qrTextAt(const QString& url) {
    QNetworkAccessManager* manager = AppHttpOverrides::createNetworkAccessManager();
    QNetworkReply* reply = manager->get(QNetworkRequest(QUrl(url)));
    waitFor([&] { return reply->isFinished(); }, 20000);
    const QImage image = QImage::fromData(reply->readAll());
    delete manager;
    const QList<QrCodes::Found> found = QrCodes::read(image);
    return found.size() == 1 ? found.first().text : QString();
}

// The texts of the QR codes on a page (a strip cut in two halves carries
// its code twice).
QSet<QString> qrTexts(const QImage& page) {
    QSet<QString> texts;
    for (const QrCodes::Found& found : QrCodes::read(page)) texts.insert(found.text);
    return texts;
}

}  // namespace

class DemoRoadCheck : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // What the run left beside this program and in its settings.
        QVERIFY2(DemoRoot::install(), "the demo's root beside the booth was not trusted");
        const QString sdk = CanonWorkerConfig::standard().libraryPath;
        QCOMPARE(sdk, QCoreApplication::applicationDirPath() + QStringLiteral("/libEDSDK.so"));
        QVERIFY2(QFileInfo(sdk).isFile() && !QFileInfo(sdk).isSymLink(),
                 "no fake camera SDK staged");
        QVERIFY(!qEnvironmentVariableIsEmpty("CUPS_SERVER"));
        m_origin = DeploymentSettings::instance().text("appBaseUrl", QString());
        QVERIFY(m_origin.startsWith(QStringLiteral("https://127.0.0.1:")));
        QCOMPARE(DeploymentSettings::instance().text("objectStorageBaseUrl", QString()), m_origin);
        QCOMPARE(PreferenceStore::instance().getString(QStringLiteral("hardware.selectedPrinter")),
                 std::optional<QString>(QStringLiteral("Canon_SELPHY_CP1500")));
        QVERIFY(printedPdfs().isEmpty());
        QVERIFY(PreferenceStore::instance().setInt("countdown_duration", 1));

        m_window = startBooth(m_booth);
        QVERIFY2(m_window, "the booth did not come up full screen");
        m_router = m_window->router();
        // The Canon chosen before comes back at start-up, ready.
        HardwareProvider* printer = AppContext::of(m_window)->hardwareProvider();
        QVERIFY(printer);
        QVERIFY2(waitFor([&] { return printer->isConnected() && printer->isReady(); }, 30000),
                 "the stored Canon printer did not come back");
        QCOMPARE(printer->brand(), std::optional<QString>(QStringLiteral("Canon")));

        auto* login = qobject_cast<LoginScreen*>(m_router->currentScreen());
        QVERIFY(login);
        for (const QChar digit : QStringLiteral(LUMORA_DEMO_CODE)) {
            const int before = int(login->code().size());
            PadKey* key = login->padKey(QStringLiteral("pad_") + digit);
            QVERIFY(key);
            QVERIFY2(arrowTo(key), qPrintable(QString("to ") + digit));
            QVERIFY(xKey("Return"));
            QVERIFY(waitFor([&] { return login->code().size() > before || login->isSubmitting(); },
                            3000));
        }
        QVERIFY(waitFor([&] { return m_router->currentPath() == "/home"; }, 30000));
        shot("home");
    }

    void aiPortraitIsPrinted() {
        auto* home = qobject_cast<HomeScreen*>(m_router->currentScreen());
        QVERIFY(home);
        QVERIFY(arrowTo(home->tile(0)));
        QVERIFY(xKey("Return"));
        QVERIFY(waitFor([&] { return m_router->currentPath() == "/selection"; }));
        auto* selection = qobject_cast<SelectionScreen*>(m_router->currentScreen());
        QVERIFY(selection);
        QVERIFY(waitFor([&] { return selection->continueButton()->isEnabled(); }, 20000));
        QVERIFY(arrowTo(selection->continueButton()));
        QVERIFY(xKey("Return"));

        // The simulated DSLR: its live view, the countdown and the shot.
        QVERIFY(waitFor([&] { return m_router->currentPath() == "/camera"; }));
        auto* camera = qobject_cast<CameraScreen*>(m_router->currentScreen());
        QVERIFY(camera);
        QVERIFY2(waitFor(
                     [&] {
                         const CameraStatus status = CameraManager::instance().status();
                         return status.state == CameraState::ready &&
                                status.type == CameraType::dslr;
                     },
                     30000),
                 "the fake camera SDK did not come up as the DSLR");
        QTest::qWait(1500);
        shot("camera");
        QVERIFY(waitFor([&] { return camera->shutter()->hasFocus(); }, 5000));
        QVERIFY(xKey("Return"));
        QVERIFY(waitFor([&] { return m_router->currentPath() == "/confirm"; }, 30000));
        auto* confirm = qobject_cast<ConfirmScreen*>(m_router->currentScreen());
        QVERIFY(confirm);
        QVERIFY(waitFor([&] { return confirm->confirmButton()->isEnabled(); }, 10000));
        shot("confirm");
        QVERIFY(arrowTo(confirm->confirmButton()));
        QVERIFY(xKey("Return"));

        // The render of the guest's photo in its frame, with its QR code.
        QVERIFY(waitFor([&] { return m_router->currentPath() == "/print"; }, 30000));
        auto* print = qobject_cast<PrintScreen*>(m_router->currentScreen());
        QVERIFY(print);
        WeddingProvider* session = AppContext::of(m_window)->weddingProvider();
        QVERIFY2(
            waitFor([&] { return print->resultPage() == "composite" && session->isMergeDone(); },
                    60000),
            qPrintable(print->resultPage()));
        QVERIFY(
            waitFor([&] { return print->qrCard()->phase() == QrCodeCard::Phase::shown; }, 20000));
        QVERIFY(session->qrcodeUrl());
        const QString shareAddress = qrTextAt(*session->qrcodeUrl());
        QCOMPARE(shareAddress, m_origin + QStringLiteral("/demo/share/") +
                                   session->resultId().value_or(QString()));
        shot("print");

        // Two copies on the Canon.
        const QStringList before = printedPdfs();
        QVERIFY(arrowTo(print->plusButton()));
        QVERIFY(xKey("Return"));
        QVERIFY(waitFor([&] { return print->state().copies == 2; }, 3000));
        QVERIFY(arrowTo(print->printButton()));
        QVERIFY(xKey("Return"));
        QVERIFY(waitFor([&] { return m_router->currentPath() == "/home"; }, 30000));

        const QString pdf = newPdf(before, 2);
        QVERIFY2(!pdf.isEmpty(), qPrintable(printedPdfs().join(", ")));
        const QImage page = firstPage(pdf, QStringLiteral("demo_road_ai_print_page1"));
        QVERIFY(!page.isNull());
        QCOMPARE(qrTexts(page), QSet<QString>{shareAddress});
    }

    void stripIsPrinted() {
        auto* home = qobject_cast<HomeScreen*>(m_router->currentScreen());
        QVERIFY(home);
        QVERIFY(arrowTo(home->tile(1)));
        QVERIFY(xKey("Return"));
        QVERIFY(waitFor([&] { return m_router->currentPath() == "/multi-grid/templates"; }));
        auto* picker = qobject_cast<MultiGridTemplateScreen*>(m_router->currentScreen());
        QVERIFY(picker);
        TemplateCard* twoSlots = nullptr;
        QVERIFY(waitFor([&] {
            for (TemplateCard* card : picker->cards()) {
                if (card->layout().styleId == kTwoSlotTemplate) twoSlots = card;
            }
            return twoSlots != nullptr;
        }));
        QVERIFY(arrowTo(twoSlots));
        QVERIFY(xKey("Return"));
        QVERIFY(waitFor([&] { return m_router->currentPath() == "/multi-grid/camera"; }));

        auto* camera = qobject_cast<MultiGridCameraScreen*>(m_router->currentScreen());
        QVERIFY(camera);
        QVERIFY(waitFor(
            [&] { return CameraManager::instance().status().state == CameraState::ready; }, 30000));
        MultiGridProvider* strip = AppContext::of(m_window)->multiGridProvider();
        QVERIFY(strip);
        QTest::qWait(1500);
        shot("strip_camera");
        for (int slot = 0; slot < 2; ++slot) {
            QVERIFY(
                waitFor([&] { return camera->shutter()->hasFocus() && !camera->isBusy(); }, 15000));
            QVERIFY(xKey("Return"));
            QVERIFY2(waitFor([&] { return strip->shots().value(slot).has_value(); }, 30000),
                     qPrintable(QString("shot %1").arg(slot + 1)));
        }
        QVERIFY(waitFor([&] { return m_router->currentPath() == "/multi-grid/review"; }, 20000));
        // The simulated camera's shots differ from one another.
        QVERIFY(strip->shots().value(0)->thumbnailBytes != strip->shots().value(1)->thumbnailBytes);
        auto* review = qobject_cast<MultiGridReviewScreen*>(m_router->currentScreen());
        QVERIFY(review);
        // The screen focuses its confirm button and starts its beauty pass in
        // one step after it opened, and the pass waits for the last shot's
        // full-size photo: a press before that pass ended is refused.
        QVERIFY(waitFor(
            [&] {
                return review->confirmButton()->hasFocus() && !strip->hasShotsAwaitingHd() &&
                       !review->isProcessing() && review->confirmButton()->isEnabled();
            },
            30000));
        QVERIFY(arrowTo(review->confirmButton()));
        QVERIFY(xKey("Return"));

        QVERIFY(waitFor([&] { return m_router->currentPath() == "/multi-grid/result"; }, 60000));
        auto* result = qobject_cast<MultiGridResultScreen*>(m_router->currentScreen());
        QVERIFY(result);
        QVERIFY(waitFor([&] { return strip->synced(); }, 60000));
        QVERIFY(strip->qrCodeUrl());
        const QString shareAddress = qrTextAt(*ApiService::instance().fixUrl(*strip->qrCodeUrl()));
        QCOMPARE(shareAddress,
                 m_origin + QStringLiteral("/demo/share/") + strip->resultId().value_or(QString()));
        shot("strip_result");

        // Three copies on the Canon.
        const QStringList before = printedPdfs();
        for (int copies = 2; copies <= 3; ++copies) {
            QVERIFY(arrowTo(result->plusButton()));
            QVERIFY(xKey("Return"));
            QVERIFY(waitFor([&] { return result->copies() == copies; }, 3000));
        }
        QVERIFY(arrowTo(result->printButton()));
        QVERIFY(xKey("Return"));
        QVERIFY(waitFor([&] { return strip->printSent(); }, 30000));
        QVERIFY(waitFor([&] { return m_router->currentPath() == "/home"; }, 30000));

        const QString pdf = newPdf(before, 3);
        QVERIFY2(!pdf.isEmpty(), qPrintable(printedPdfs().join(", ")));
        const QImage page = firstPage(pdf, QStringLiteral("demo_road_strip_print_page1"));
        QVERIFY(!page.isNull());
        QCOMPARE(qrTexts(page), QSet<QString>{shareAddress});
    }

private:
    void shot(const QString& screen) {
        QTest::qWait(400);
        QVERIFY(
            !saveScreenshot(m_window, QStringLiteral("demo_road_") + screen + QStringLiteral("_zh"))
                 .isEmpty());
    }

    BoothStartup m_booth;
    KioskApp* m_window = nullptr;
    AppRouter* m_router = nullptr;
    QString m_origin;
};

LUMORA_TEST_MAIN(DemoRoadCheck)
#include "demo_road_check.moc"
