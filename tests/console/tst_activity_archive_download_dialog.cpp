/*
 * Tests the archive download dialog against a loopback backend, together with the ActivityRules
 * functions that word its progress and errors. A dialog test builds its own ArchiveFixture, sets
 * the backend's answer before opening the dialog, and then either waits for the downloading view
 * to end or feeds progress by hand while the request hangs. After that it compares the view, the
 * texts, the files in the archive folder and the recorded window calls. Screenshots are taken
 * after settling, under names that carry the language or data row where a test has several.
 */
#include <functional>

#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QScopeGuard>

#include "api/event_archive.h"
#include "console/activity_rules.h"
#include "console/ui/activity_archive_download_dialog.h"
#include "console/ui/console_widgets.h"
#include "console_fixture.h"
#include "support/test_main.h"
#include "support/zip_archive.h"

namespace {

const QString kDownloadPath = QStringLiteral("/gm/product/image/download");

struct ArchiveFixture : ConsoleFixture {
    using ConsoleFixture::ConsoleFixture;

    // shown: called with the dialog as soon as it exists, before the
    // transition settles (a small archive may be down by then).
    ActivityArchiveDownloadDialog* open(qint64 id = 42, int type = 2, const QString& label = QStringLiteral("带相框照片"),
                                        const std::function<void()>& shown = {}) {
        // The route owns a place on the overlay and its content is the dialog; the cast leaves
        // dialog null if the content is of another type.
        DialogRoute* route = ActivityArchiveDownloadDialog::show(app->overlay(), id, type, label);
        dialog = qobject_cast<ActivityArchiveDownloadDialog*>(route->content());
        if (shown) shown();
        settle();
        return dialog;
    }
    // Any view other than downloading ends the wait, so success and failure both pass here and the
    // caller has to check which one it got.
    void finish() { QVERIFY(waitFor([&] { return dialog->view() != ActivityArchiveDownloadDialog::View::downloading; })); }
    // A folder that was never created lists as empty too, so the failure tests need not care
    // whether the download got as far as making it.
    QStringList archiveFolderFiles() const {
        return QDir(home.path() + "/Downloads/LumoraDownloads").entryList(QDir::Files);
    }
    // Turns null by itself if the dialog is destroyed, so a test that has closed the dialog does
    // not hold a dangling pointer.
    QPointer<ActivityArchiveDownloadDialog> dialog;
};

// A fixed pattern that repeats every 251 bytes: 0, 31, 62 and so on, with byte 9 wrapping from 279
// to 28. Since 65536 is not a multiple of 251, losing a 64 KiB piece would shift the pattern
// rather than go unnoticed. The product fits an int up to about 69 million bytes.
QByteArray archiveBytes(int size) {
    QByteArray bytes;
    bytes.reserve(size);
    for (int i = 0; i < size; ++i) bytes += char((i * 31) % 251);
    return bytes;
}

}  // namespace

// QtTest runs each private slot as a test, once per row when a slot of the same name with _data
// exists. The columns are fetched by name and type, so a renamed column must change in both.
class TestActivityArchiveDownloadDialog : public QObject {
    Q_OBJECT
private slots:
    void progressText_data() {
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("zh");  // empty: no report
        QTest::addColumn<QString>("en");
        // A megabyte is 1048576 bytes here: 1572864 is 1.5 of them and 10485760 is 10, which makes
        // 15%.
        QTest::newRow("1.5 of 10") << qint64(1572864) << qint64(10485760) << "已下载 1.5 MB / 10.0 MB (15%)"
                                   << "Downloaded 1.5 MB / 10.0 MB (15%)";
        // 99.9% must read 99%, so that 100% is not shown before the last byte; both sizes are far
        // below 0.1 MB and read 0.0.
        QTest::newRow("0.999 is cut, not rounded") << qint64(999) << qint64(1000) << "已下载 0.0 MB / 0.0 MB (99%)"
                                                   << "Downloaded 0.0 MB / 0.0 MB (99%)";
        QTest::newRow("complete") << qint64(3145728) << qint64(3145728) << "已下载 3.0 MB / 3.0 MB (100%)"
                                  << "Downloaded 3.0 MB / 3.0 MB (100%)";
        // Without a positive total there is no percentage to work out, so the result is expected
        // to hold no value at all rather than an empty text.
        QTest::newRow("no total") << qint64(500) << qint64(0) << "" << "";
        QTest::newRow("unknown total") << qint64(500) << qint64(-1) << "" << "";
    }
    void progressText() {
        QFETCH(qint64, received);
        QFETCH(qint64, total);
        QFETCH(QString, zh);
        QFETCH(QString, en);
        AppLocalizationsZh chinese;
        AppLocalizationsEn english;
        const auto inChinese = ActivityRules::archiveProgress(received, total, &chinese);
        const auto inEnglish = ActivityRules::archiveProgress(received, total, &english);
        // An empty expected text stands for no report. The return below then keeps the empty
        // optionals from being dereferenced.
        QCOMPARE(inChinese.has_value(), !zh.isEmpty());
        if (!inChinese) return;
        QCOMPARE(inChinese->text, zh);
        QCOMPARE(inEnglish->text, en);
        // The fraction keeps what the text cuts off: 999 of 1000 reads 99% but has to give 0.999.
        QCOMPARE(inChinese->fraction, double(received) / double(total));
    }

    void errorText_data() {
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("shown");
        QTest::newRow("prefix") << "Exception: HTTP 403: forbidden" << "HTTP 403: forbidden";
        // The marker goes together with its trailing space, also in mid-text, so a single space is
        // left between the two parts.
        QTest::newRow("inside") << "下载失败 Exception: 磁盘已满" << "下载失败 磁盘已满";
        QTest::newRow("plain") << "HTTP 500: body" << "HTTP 500: body";
    }
    void errorText() {
        QFETCH(QString, error);
        QFETCH(QString, shown);
        QCOMPARE(ActivityRules::archiveErrorText(error), shown);
    }

    void unknownSizeKeepsTheFirstText_data() {
        QTest::addColumn<qint64>("total");
        QTest::newRow("0") << qint64(0);
        QTest::newRow("-1") << qint64(-1);
    }
    void unknownSizeKeepsTheFirstText() {
        QFETCH(qint64, total);
        ArchiveFixture f("en");
        // A constructor cannot fail a test by itself, so each test checks this flag before it uses
        // the fixture.
        QVERIFY(f.started);
        // The request hangs for the whole test, so the only progress the dialog sees is what is
        // fed to it below.
        f.backend.handle(kDownloadPath, [](const LoopbackRequest&) { return LoopbackReply::withFault(LoopbackReply::Fault::NeverAnswer); });
        f.open();
        QCOMPARE(f.dialog->statusText(), QString("Establishing connection..."));
        // Bytes have arrived but the total is unknown, so there is nothing to report and the
        // opening text has to stay.
        f.dialog->onDownloadProgress(4096, total);
        QApplication::processEvents();
        QCOMPARE(f.dialog->statusText(), QString("Establishing connection..."));
        // Indeterminate: a busy bar.
        QCOMPARE(f.dialog->progressBar()->maximum(), 0);
        // A real total arriving later must switch the same dialog from the busy bar to a measured
        // one.
        f.dialog->onDownloadProgress(1572864, 10485760);
        QApplication::processEvents();
        QCOMPARE(f.dialog->statusText(), QString("Downloaded 1.5 MB / 10.0 MB (15%)"));
        // The bar counts in thousandths: 1572864 / 10485760 is 0.15, hence 150.
        QCOMPARE(f.dialog->progressBar()->value(), 150);
        // Nothing closes it while it downloads.
        f.press(Qt::Key_Escape);
        f.tap(f.app.get(), QPoint(20, 20));
        QVERIFY(OverlayHost::routeOf(f.dialog));
    }

    void streamsToTheArchiveFolder_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("zh") << "zh";
        QTest::newRow("en") << "en";
    }
    void streamsToTheArchiveFolder() {
        QFETCH(QString, language);
        ArchiveFixture f(language);
        QVERIFY(f.started);
        // Large enough, and streamed instead of sent at once, so that intermediate progress can be
        // observed before the archive is complete.
        const QByteArray archive = zipArchive({{QStringLiteral("photo.jpg"), archiveBytes(600 * 1024)}});
        f.backend.script(kDownloadPath, {LoopbackReply::streamed(archive, "application/zip", 64 * 1024, 120)});
        InputModality::instance().setMode(InputModality::Mode::keyboard);
        QStringList texts;
        // Keeps a text only if it differs from the last one, because the bar's signal and the
        // polling below may both report the same step.
        const auto note = [&] {
            if (texts.isEmpty() || texts.last() != f.dialog->statusText()) texts << f.dialog->statusText();
        };
        // Every step of the bar from the dialog's first text on, not only
        // what a look between two turns of a busy event loop happens to see.
        f.open(42, 2, language == "en" ? "Photos with Frame" : "带相框照片", [&] {
            note();
            QObject::connect(f.dialog->progressBar(), &QProgressBar::valueChanged, f.dialog, note);
        });
        QVERIFY(f.waitFor([&] {
            note();
            return f.dialog->view() != ActivityArchiveDownloadDialog::View::downloading;
        }));
        QCOMPARE(f.dialog->view(), ActivityArchiveDownloadDialog::View::done);
        QVERIFY2(texts.size() >= 2, qPrintable(texts.join(" | ")));  // the progress was shown on the way
        const QString path = *f.dialog->savedPath();
        // Id 42 and type 2 are part of the name. What follows depends on the clock, so only the
        // start and the ending are compared.
        QVERIFY(path.startsWith(f.home.path() + "/Downloads/LumoraDownloads/活动打包_42_规格2_"));
        QVERIFY(path.endsWith(".zip"));
        QFile saved(path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        // Comparing all bytes shows that the streamed pieces were written completely and in order.
        QCOMPARE(saved.readAll(), archive);
        const LoopbackRequest request = f.backend.requestsTo(kDownloadPath).first();
        QCOMPARE(request.query.queryItemValue("productId"), QString("42"));
        QCOMPARE(request.query.queryItemValue("imageType"), QString("2"));
        KeyboardNavigation::focusControl(f.dialog->revealButton(), Qt::OtherFocusReason);
        f.settle();
        QVERIFY(!f.shot("console_archive_done_" + language).isEmpty());

        // Revealing leaves the dialog open and gives the path as it is.
        f.window.calls.clear();
        f.tap(f.dialog->revealButton());
        QVERIFY(f.waitFor([&] { return !f.revealer.revealed.isEmpty(); }));
        QCOMPARE(f.revealer.revealed, QStringList{path});
        // Below the file manager, not minimised.
        QCOMPARE(f.window.calls, (QStringList{"setAlwaysOnTop off", "lower"}));
        QVERIFY(!f.window.minimized && !f.window.isHandedOver());
        QVERIFY(OverlayHost::routeOf(f.dialog));
        f.tap(f.dialog->okButton());
        QVERIFY(!OverlayHost::routeOf(f.dialog));
    }

    void failures_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("shown");  // empty: any text
        QTest::newRow("refused") << "500" << "HTTP 500: archive not ready";
        QTest::newRow("broken stream") << "broken" << "";
    }
    void failures() {
        QFETCH(QString, kind);
        QFETCH(QString, shown);
        ArchiveFixture f;
        QVERIFY(f.started);
        if (kind == "500") {
            f.backend.script(kDownloadPath, {LoopbackReply::text("archive not ready", 500)});
        } else {
            // Starts out as an ordinary file answer with a ZIP type; only the fault set on it
            // breaks the transfer.
            LoopbackReply broken = LoopbackReply::file(archiveBytes(256 * 1024), "application/zip");
            broken.fault = LoopbackReply::Fault::BrokenStream;
            f.backend.script(kDownloadPath, {broken});
        }
        f.open();
        f.finish();
        QCOMPARE(f.dialog->view(), ActivityArchiveDownloadDialog::View::failed);
        QVERIFY(!f.dialog->errorText()->isEmpty());
        // The prefix that archiveErrorText() cuts must not reach the operator, whatever the cause.
        // For the broken stream this and the non-empty check are all that is asked of the text.
        QVERIFY(!f.dialog->errorText()->contains("Exception: "));
        if (!shown.isEmpty()) QCOMPARE(*f.dialog->errorText(), shown);
        // Nothing half-written stays behind, neither a .zip nor a .part.
        QCOMPARE(f.archiveFolderFiles(), QStringList());
        // With no saved file there is nothing to reveal, so OK is what remains to leave the
        // dialog.
        QVERIFY(!f.dialog->revealButton()->isVisible());
        QVERIFY(f.dialog->okButton()->isVisible());
        if (kind == "500") {
            f.settle();
            QVERIFY(!f.shot("console_dialog_archive_failed_zh").isEmpty());
        }
    }

    // An archive that does not fit on the disk says so, in the operator's
    // language, and leaves nothing behind. The partial file is /dev/full,
    // which answers every write with ENOSPC.
    void aFullDiskSaysSo_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("shown");
        QTest::newRow("zh") << "zh" << "存储空间不足";
        QTest::newRow("en") << "en" << "Not enough storage space";
    }
    void aFullDiskSaysSo() {
        QFETCH(QString, language);
        QFETCH(QString, shown);
        ArchiveFixture f(language);
        QVERIFY(f.started);
        // The download makes the file owner-only, through the link.
        const QFileDevice::Permissions mode = QFile::permissions("/dev/full");
        // Restores the device's mode even when a failing check returns early; otherwise the change
        // would outlast the test on a system-wide file.
        const auto restore = qScopeGuard([&] { QFile::setPermissions("/dev/full", mode); });
        const QString folder = f.home.path() + "/Downloads/LumoraDownloads";
        QVERIFY(QDir().mkpath(folder));
        // The dialog has to arrive at exactly this path for the link to be used, so the id, the
        // type and the clock reading must match those at the time it opens.
        const QString part = EventArchive::partialPath(
            folder + "/" + EventArchive::fileName(42, 2, f.clock->nowMillis()));
        QVERIFY(QFile::link("/dev/full", part));
        const QByteArray archive = zipArchive({{QStringLiteral("photo.jpg"), archiveBytes(300 * 1024)}});
        f.backend.serveFile(kDownloadPath, archive, "application/zip");
        f.open(42, 2, language == "en" ? "Photos with Frame" : "带相框照片");
        f.finish();
        QCOMPARE(f.dialog->view(), ActivityArchiveDownloadDialog::View::failed);
        QCOMPARE(*f.dialog->errorText(), shown);
        QVERIFY(!f.dialog->savedPath());
        QCOMPARE(f.archiveFolderFiles(), QStringList());
        // Asked separately because a listing of plain files leaves out a link that points to a
        // device.
        QVERIFY(!QFileInfo(part).isSymLink());
        // Cleaning up must remove the link and not the device behind it.
        QVERIFY(QFileInfo("/dev/full").exists());
        f.settle();
        QVERIFY(!f.shot("console_archive_disk_full_" + language).isEmpty());
    }

    // An answer with status 200 that is no archive is a failure: a refusal
    // shows its message, anything else says no archive came; the done view
    // with its "saved" text never shows and no file stays behind.
    void answerThatIsNoArchiveFails_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("shown");
        const QByteArray refusal = R"({"code":403,"message":"无权下载此活动的照片"})";
        const QByteArray page = "<html><body>Please sign in</body></html>";
        // The server's own message is shown as it came, so the Chinese wording is expected in both
        // languages.
        QTest::newRow("refusal zh") << "zh" << refusal << "无权下载此活动的照片";
        QTest::newRow("refusal en") << "en" << refusal << "无权下载此活动的照片";
        QTest::newRow("page zh") << "zh" << page << "服务器返回的内容不是压缩包，未保存文件";
        QTest::newRow("page en") << "en" << page << "The server did not send a ZIP archive; nothing was saved";
        // A refusal without a message falls back to a localized sentence that names the code.
        QTest::newRow("bare refusal en") << "en" << QByteArray(R"({"code":500})")
                                         << "The server refused the download (code 500)";
    }
    void answerThatIsNoArchiveFails() {
        QFETCH(QString, language);
        QFETCH(QByteArray, body);
        QFETCH(QString, shown);
        ArchiveFixture f(language);
        QVERIFY(f.started);
        // The type matches the body, JSON for a refusal and HTML for a page, and status 200 gives
        // no hint of failure in either case.
        f.backend.serveFile(kDownloadPath, body, body.startsWith('{') ? "application/json" : "text/html");
        f.open(42, 2, language == "en" ? "Photos with Frame" : "带相框照片");
        f.finish();
        QCOMPARE(f.dialog->view(), ActivityArchiveDownloadDialog::View::failed);
        QCOMPARE(*f.dialog->errorText(), shown);
        QVERIFY(!f.dialog->savedPath());
        QCOMPARE(f.archiveFolderFiles(), QStringList());
        QVERIFY(!f.dialog->revealButton()->isVisible());
        QVERIFY(f.dialog->okButton()->isVisible());
        for (const QLabel* label : f.dialog->findChildren<QLabel*>()) {
            // Labels of other views may exist while hidden, so only the visible ones are searched
            // for the saved text.
            if (label->isVisible()) QVERIFY2(!label->text().contains("文件已保存"), qPrintable(label->text()));
        }
        f.settle();
        // Spaces in the row's name become underscores for the file name: "page zh" gives
        // console_archive_page_zh.
        QVERIFY(!f.shot("console_archive_" + QString(QTest::currentDataTag()).replace(' ', '_')).isEmpty());
        f.tap(f.dialog->okButton());
        QVERIFY(!OverlayHost::routeOf(f.dialog));
    }

    // A download refused for a login the backend forgot asks for the
    // password over the dialog, which keeps downloading meanwhile, and once
    // verified the archive comes. Closed unverified, the dialog fails
    // saying why, and nothing is saved.
    void downloadAfterForgottenLogin_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("verify");
        QTest::newRow("zh, verified") << "zh" << true;
        QTest::newRow("zh, closed") << "zh" << false;
        QTest::newRow("en, closed") << "en" << false;
    }
    void downloadAfterForgottenLogin() {
        QFETCH(QString, language);
        QFETCH(bool, verify);
        ArchiveFixture f(language);
        QVERIFY(f.started);
        ForgetfulAdmin admin(f.backend);
        const QByteArray archive = zipArchive({{QStringLiteral("photo.jpg"), archiveBytes(4096)}});
        // This is the answer for a login the backend accepts; the first request is refused, and
        // only a verified login gets the archive.
        admin.answer(kDownloadPath, LoopbackReply::file(archive, "application/zip"));
        f.open(42, 2, language == "en" ? "Photos with Frame" : "带相框照片");
        AdminConsoleDialog* form = verificationShown(f);
        QVERIFY(form);
        QCOMPARE(form->errorText(), sessionLostText(language));
        // The refusal must not surface as a failure while the operator can still verify.
        QCOMPARE(f.dialog->view(), ActivityArchiveDownloadDialog::View::downloading);
        answerVerification(f, form, verify);
        f.finish();
        f.settle();
        // Verified, the refused request is followed by one repeat; closed, no second request may
        // go out.
        QCOMPARE(f.backend.requestCount(kDownloadPath), verify ? 2 : 1);
        QCOMPARE(verificationsAsked(f), 1);
        if (verify) {
            QCOMPARE(f.dialog->view(), ActivityArchiveDownloadDialog::View::done);
            // Exactly one file, the saved one, so no partial file is left beside it.
            QCOMPARE(f.archiveFolderFiles(),
                     QStringList{QFileInfo(*f.dialog->savedPath()).fileName()});
            return;
        }
        QCOMPARE(f.dialog->view(), ActivityArchiveDownloadDialog::View::failed);
        // The reason shown on the form has to reappear in the dialog, since the form is gone by
        // now.
        QCOMPARE(*f.dialog->errorText(), sessionLostText(language));
        QCOMPARE(f.archiveFolderFiles(), QStringList());
        QVERIFY(!f.shot("console_archive_session_lost_" + language).isEmpty());
        f.tap(f.dialog->okButton());
        QVERIFY(!OverlayHost::routeOf(f.dialog));
    }

    void failedRevealBringsTheKioskBack() {
        ArchiveFixture f("en");
        QVERIFY(f.started);
        f.backend.script(kDownloadPath,
                         {LoopbackReply::file(zipArchive({{QStringLiteral("photo.jpg"), archiveBytes(1024)}}),
                                              "application/zip")});
        f.open();
        f.finish();
        // Set only after the download is done: from here on the file manager reports that it could
        // not open the folder.
        f.revealer.result = false;
        f.window.calls.clear();
        f.dialog->revealInExplorer();
        // Focus is the last call of the way back, so waiting for it means the whole sequence has
        // been recorded.
        QVERIFY(f.waitFor([&] { return f.window.calls.contains("focus"); }));
        // The first two calls make room for the file manager, as in a successful reveal; the other
        // five undo that and put the kiosk in front again.
        QCOMPARE(f.window.calls, (QStringList{"setAlwaysOnTop off", "lower", "restore", "show",
                                              "setFullScreen on", "setAlwaysOnTop on", "focus"}));
        QCOMPARE(f.snackBars.size(), 1);
        QCOMPARE(f.snackBars.first().second, SnackBarTone::error);
        // Only the fixed beginning is compared, because the reason appended to it can vary.
        QVERIFY(f.snackBars.first().first.startsWith("Could not open the folder: "));
        QVERIFY(OverlayHost::routeOf(f.dialog));
    }

    void downloadingScreenshots_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("zh") << "zh";
        QTest::newRow("en") << "en";
    }
    void downloadingScreenshots() {
        QFETCH(QString, language);
        ArchiveFixture f(language);
        QVERIFY(f.started);
        // With the request hanging and one progress step given by hand, the picture shows the same
        // 1.5 of 10 MB on each run instead of depending on transfer speed.
        f.backend.handle(kDownloadPath, [](const LoopbackRequest&) { return LoopbackReply::withFault(LoopbackReply::Fault::NeverAnswer); });
        f.open(42, 1, language == "en" ? "AI Generated Photos" : "AI生成照片");
        f.dialog->onDownloadProgress(1572864, 10485760);
        f.settle();
        QVERIFY(!f.shot("console_dialog_archive_downloading_" + language).isEmpty());
    }
};

// Supplies the program's main function. The .moc include after it is needed because a class with
// Q_OBJECT is defined in a .cpp file.
LUMORA_TEST_MAIN(TestActivityArchiveDownloadDialog)
#include "tst_activity_archive_download_dialog.moc"
