/*
 * Drives PrinterConnectionDialog through its two faces, the USB status card and the chooser for
 * network printers, and checks what it shows and does. Most tests write the state into the booth's
 * HardwareProvider through HardwareProviderTestAccess, open the dialog with openDialog, then read
 * labels, tiles and icons by object name or click them. State has to be seeded before the dialog
 * opens unless the test is about a change while it is open. Time in the booth comes from a fake
 * clock, while fades and screenshots need real time, hence the mix of clock advances and qWait.
 * One test leaves the booth and runs scan, choice and print against a private CUPS server.
 */
#include <QSignalSpy>

#include "app/ui/kiosk_style.h"
#include "print_screens_fixture.h"
#include "printing/printer_fault_signal.h"
#include "printing/ui/epson_print_config_panel.h"
#include "printing/ui/print_icon.h"
#include "printing/ui/printer_connection_dialog.h"
#include "printing/ui/printer_dialog_controls.h"
#include "printing_fixture.h"
#include "support/test_main.h"

using namespace PrintScreensFixture;

namespace {

// Builds an entry as a scan would report it. An empty argument leaves its key out, so the dialog
// meets a missing field and not an empty one: printer("", "", "Canon") holds nothing but the
// brand.
QVariantMap printer(const QString& product, const QString& ip, const QString& brand,
                    const QString& serial = QString()) {
    QVariantMap entry;
    if (!product.isEmpty()) entry["productName"] = product;
    if (!ip.isEmpty()) entry["ip"] = ip;
    if (!brand.isEmpty()) entry["brand"] = brand;
    if (!serial.isEmpty()) entry["serialNo"] = serial;
    return entry;
}

// The dialog needs its close callback when it is built, but the route that closes it exists only
// after showDialog. The shared holder bridges that gap: the callback keeps it alive, and it is
// filled two steps later.
PrinterConnectionDialog* openDialog(GuestBooth& booth) {
    auto route = std::make_shared<QPointer<DialogRoute>>();
    auto* dialog = new PrinterConnectionDialog(&booth.hardware, [route] {
        // The QPointer is null until showDialog has returned, and again once the route is
        // destroyed, so a close request at either time does nothing.
        if (*route) (*route)->close();
    });
    *route = booth.overlay().showDialog(dialog, {});
    booth.settle();
    return dialog;
}

// Gives the names in list order, so the comparison also checks that the filter keeps the order of
// the scan.
QStringList names(const QList<QVariantMap>& entries) {
    QStringList found;
    for (const QVariantMap& entry : entries)
        found << entry.value("productName", entry.value("name")).toString();
    return found;
}

}  // namespace

class TestPrinterConnectionDialog : public QObject {
    Q_OBJECT
private slots:
    // Which found printers the chooser lists beside the connected one.
    void foundListFilter_data() {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("brand");
        QTest::addColumn<QString>("product");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QStringList>("listed");
        // The brand and the address match found printers here, yet nothing is left out: details of
        // a printer that is not connected do not count.
        QTest::newRow("nothing connected: all")
            << false << "DNP"
            << "DS620"
            << "10.0.0.5" << QStringList{"DS620", "L8050", "DS-RX1", "CP1500"};
        QTest::newRow("same ip left out") << true << "Epson"
                                          << ""
                                          << "10.0.0.5" << QStringList{"L8050", "DS-RX1", "CP1500"};
        // No address is known, so the product name alone takes the L8050 out.
        QTest::newRow("same product left out") << true << "Epson"
                                               << "L8050"
                                               << "" << QStringList{"DS620", "DS-RX1", "CP1500"};
        // DS-RX1 has another product name and no address to match, yet it goes along with DS620.
        // The brand decides for DNP, where for Epson and Canon it does not.
        QTest::newRow("a DNP hides every DNP") << true << "DNP"
                                               << "DS620"
                                               << "" << QStringList{"L8050", "CP1500"};
        // The CP1500 is a Canon too and stays listed, because neither a product nor an address of
        // the connected printer is there to compare.
        QTest::newRow("nothing known of it")
            << true << "Canon"
            << ""
            << "" << QStringList{"DS620", "L8050", "DS-RX1", "CP1500"};
    }
    void foundListFilter() {
        QFETCH(bool, connected);
        QFETCH(QString, brand);
        QFETCH(QString, product);
        QFETCH(QString, ip);
        QFETCH(QStringList, listed);
        PrintBooth f;
        HardwareProvider& p = f.booth.hardware;
        HardwareProviderTestAccess::set(p, connected, brand);
        // Empty columns become nullopt, so the holder reports the value as unknown and the filter
        // cannot match an empty string against an entry without that field.
        HardwareProviderTestAccess::setDetails(
            p, product.isEmpty() ? std::nullopt : std::optional<QString>(product),
            ip.isEmpty() ? std::nullopt : std::optional<QString>(ip), true, std::nullopt);
        // An entry with a queue name but no product name and no address, to cover entries that
        // offer the filter nothing else to compare.
        QVariantMap byName;
        byName["name"] = "CP1500";
        byName["brand"] = "Canon";
        HardwareProviderTestAccess::setFound(
            p, {printer("DS620", "10.0.0.5", "DNP"), printer("L8050", "10.0.0.6", "Epson"),
                printer("DS-RX1", "10.0.0.7", "DNP"), byName});
        // The filter is static and works on the provider alone, so these rows need no open dialog.
        QCOMPARE(names(PrinterConnectionDialog::filteredPrinters(p)), listed);
    }

    // The search countdown: 15, 14, … a second apart, restarted by a scan
    // that starts, 0 when the scan ends, and "Search Again" scans anew.
    void searchCountdown() {
        PrintBooth f;
        HardwareProvider& p = f.booth.hardware;
        // The scan is running before the dialog opens, so the list has to start its countdown from
        // the state it finds.
        HardwareProviderTestAccess::setScanning(p, true, true);
        auto* dialog = openDialog(f.booth);
        QVERIFY(!dialog->isUsbMode());
        QVERIFY(dialog->showsProgress());
        NetworkPrinterSearchList* list = dialog->searchList();
        QVERIFY(list);
        QCOMPARE(list->text(), QString("正在搜索网络打印机... 15 s"));
        QList<int> shown;
        // The value is read straight after each full second of fake time, with no settling
        // between, so the three reads give 14, 13 and 12 however slow the machine is.
        for (int i = 0; i < 3; ++i) {
            f.booth.api.clock->advance(1000);
            shown << list->countdown();
        }
        QCOMPARE(shown, (QList<int>{14, 13, 12}));
        QCOMPARE(list->text(), QString("正在搜索网络打印机... 12 s"));
        // A scan that starts again restarts it; the list is the same one.
        HardwareProviderTestAccess::setScanning(p, false);
        // The scan stops and starts before events are settled. The list must survive that, as a
        // rebuilt one would leave the pointer held here dangling.
        HardwareProviderTestAccess::setScanning(p, true, true);
        f.booth.settle(0);
        QCOMPARE(dialog->searchList(), list);
        QCOMPARE(list->countdown(), 15);
        // A scan that outlasts it: nothing found, search again offered.
        f.booth.api.clock->advance(15000);
        // The restart put it at 15, and 15 fake seconds bring it to 0 while the holder still says
        // it is scanning. The countdown therefore stops by itself, without waiting for the scan.
        QCOMPARE(list->countdown(), 0);
        QVERIFY(!list->isTicking());
        f.booth.settle(0);
        QCOMPARE(list->text(), QString("未发现新的打印机"));
        QVERIFY(list->searchAgainTile()->isVisible());
        // Progress follows the scan and not the countdown, so it still shows beside the offer to
        // search again.
        QVERIFY(dialog->showsProgress());
        // The scan ends: still 0.
        HardwareProviderTestAccess::setScanning(p, true, true);
        HardwareProviderTestAccess::setScanning(p, false);
        QCOMPARE(list->countdown(), 0);
        // "Search Again" starts a real scan, which restarts the countdown.
        QList<int> atScanStart;
        // Samples the countdown inside the signal, while the scan is running. A value read after
        // the click might already belong to a later moment of the scan. The list is the context
        // object, so the connection ends with it.
        QObject::connect(&p, &HardwareProvider::changed, list, [&] {
            if (p.scanning()) atScanStart << list->countdown();
        });
        QTest::mouseClick(list->searchAgainTile(), Qt::LeftButton);
        QVERIFY(!atScanStart.isEmpty());
        // Only the first sample has to be 15; later changes during the same scan may find the
        // countdown further on.
        QCOMPARE(atScanStart.first(), 15);
        // Searching again keeps the dialog open, unlike choosing a printer.
        QVERIFY(f.booth.overlay().topDialog());
    }

    // The mode and the USB status card follow the state holder.
    void usbStatusCard_data() {
        QTest::addColumn<bool>("ready");
        QTest::addColumn<QString>("message");  // "-" for none
        QTest::addColumn<int>("glyph");
        QTest::addColumn<QString>("line");
        // A printer that is ready needs no message; the line is the dialog's own text.
        QTest::newRow("ready") << true << "-" << int(KioskStyle::Glyph::checkCircle)
                               << "打印机就绪";
        // The printer is not ready here either, but this message gets the print glyph where
        // another message gets the warning.
        QTest::newRow("printing") << false << "正在打印..." << int(KioskStyle::Glyph::print)
                                  << "正在打印...";
        QTest::newRow("other message")
            << false << "缺纸" << int(KioskStyle::Glyph::warning) << "缺纸";
        // With no message at all the dialog falls back to its own wording for an abnormal state.
        QTest::newRow("no message")
            << false << "-" << int(KioskStyle::Glyph::warning) << "状态异常";
        // An empty message is still a message: the line stays empty and the fallback of the row
        // above is not used. This is why "-" and not "" marks the missing one.
        QTest::newRow("empty message") << false << "" << int(KioskStyle::Glyph::warning) << "";
    }
    void usbStatusCard() {
        QFETCH(bool, ready);
        QFETCH(QString, message);
        QFETCH(int, glyph);
        QFETCH(QString, line);
        PrintBooth f;
        // The last argument marks the connection as USB, and that is what opens the dialog as a
        // status card and not as a chooser.
        HardwareProviderTestAccess::set(f.booth.hardware, true, "DNP", true);
        HardwareProviderTestAccess::setDetails(
            f.booth.hardware, QStringLiteral("DS620"), std::nullopt, ready,
            message == "-" ? std::nullopt : std::optional<QString>(message));
        auto* dialog = openDialog(f.booth);
        QVERIFY(dialog->isUsbMode());
        QCOMPARE(dialog->titleText(), QString("USB 打印机状态"));
        auto* icon = dialog->findChild<PrintIcon*>("usb_status_icon");
        QVERIFY(icon);
        QCOMPARE(int(icon->glyph()), glyph);
        // The name line joins brand and product with a space.
        QCOMPARE(dialog->findChild<QLabel*>("usb_name")->text(), QString("DNP DS620"));
        QCOMPARE(dialog->findChild<QLabel*>("usb_state")->text(), line);
        // The card has two buttons, the chooser one; modeFollowsTheHolder relies on the first of
        // the two being Disconnect.
        QCOMPARE(dialog->buttons().size(), 2);
    }

    // A queue that takes no jobs reads in the dialog's language.
    void aStoppedQueueReadsInTheDialogsLanguage_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("line");
        QTest::newRow("zh") << "zh"
                            << "打印队列已停止: Backend failed";
        QTest::newRow("en") << "en"
                            << "Print queue stopped: Backend failed";
    }
    // The holder carries the same Chinese message in both rows. The English row passes only if the
    // dialog translates the fixed beginning and leaves the detail after the colon, "Backend
    // failed", as it came.
    void aStoppedQueueReadsInTheDialogsLanguage() {
        QFETCH(QString, language);
        QFETCH(QString, line);
        PrintBooth f(language);
        HardwareProviderTestAccess::set(f.booth.hardware, true, "DNP", true);
        HardwareProviderTestAccess::setDetails(f.booth.hardware, QStringLiteral("DS-RX1HS"),
                                               std::nullopt, false,
                                               QStringLiteral("打印队列已停止: Backend failed"));
        // The home page is opened first, so the dialog lies over it in the screenshot.
        f.booth.router().go("/home");
        f.booth.settle();
        auto* dialog = openDialog(f.booth);
        QCOMPARE(dialog->findChild<QLabel*>("usb_state")->text(), line);
        // A stopped queue counts as any other message of a printer that is not ready, so it gets
        // the warning glyph in both languages.
        QCOMPARE(int(dialog->findChild<PrintIcon*>("usb_status_icon")->glyph()),
                 int(KioskStyle::Glyph::warning));
        // Waits in real time and keeps events running before the picture is taken; advancing the
        // fake clock would not do that.
        QTest::qWait(100);
        QVERIFY(!saveScreenshot(f.booth.app.get(), "printer_dialog_queue_stopped_" + language)
                     .isEmpty());
    }

    // A connected network printer that cannot print is shown so, as the
    // home bar shows it (a warning and why, in the dialog's language), not
    // with the green tick; choosing it connects it again, which forgets
    // the printer fault that held it.
    void aConnectedPrinterThatCannotPrint_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("line");
        QTest::newRow("zh") << "zh" << "无法连接打印服务";
        QTest::newRow("en") << "en" << "Cannot reach the print service";
    }
    void aConnectedPrinterThatCannotPrint() {
        QFETCH(QString, language);
        QFETCH(QString, line);
        PrintBooth f(language);
        HardwareProvider& p = f.booth.hardware;
        HardwareProviderTestAccess::set(p, true, "Canon", false);
        // The details themselves say the printer is ready, with no message. Whatever warning shows
        // up later can come only from the fault raised next.
        HardwareProviderTestAccess::setDetails(p, QStringLiteral("Canon_SELPHY_CP1500"),
                                               QStringLiteral("ipp://localhost/printers/Canon"),
                                               true, std::nullopt);
        // The fault goes through a process-wide signal and not through the provider's setters. Its
        // text is Chinese in both rows, so the English line has to be the dialog's translation.
        PrinterFaultSignal::instance().raise(QStringLiteral("无法连接打印服务"));
        // Makes sure the fault has reached the provider and outweighs the ready flag before the
        // dialog is opened; otherwise the icon check would test nothing.
        QVERIFY(!p.isReady());
        f.booth.router().go("/home");
        f.booth.settle();
        auto* dialog = openDialog(f.booth);
        QVERIFY(!dialog->isUsbMode());
        auto* tile = dialog->findChild<NetworkPrinterTile*>("printer_tile_connected");
        QVERIFY(tile);
        auto* icon = tile->findChild<PrintIcon*>();
        QVERIFY(icon);
        QCOMPARE(int(icon->glyph()), int(KioskStyle::Glyph::warning));
        // On failure the message lists the texts the dialog did show, joined by bars.
        QVERIFY2(dialog->contentTexts().contains(line), qPrintable(dialog->contentTexts().join('|')));
        QTest::qWait(100);
        QVERIFY(!saveScreenshot(f.booth.app.get(), "printer_dialog_not_ready_" + language)
                     .isEmpty());

        QTest::mouseClick(tile, Qt::LeftButton);
        // The dialog closing and the fault being cleared are waited for one after the other, since
        // the connection may still be in progress when the dialog has gone.
        QVERIFY(f.booth.runUntil([&] { return !f.booth.overlay().topDialog(); }));
        QVERIFY(f.booth.runUntil([&] { return !p.printerFault(); }));
        // No separate queue name was given, so the product name of the connected printer is what
        // ends up selected.
        QCOMPARE(p.selectedPrinter(), std::optional<QString>("Canon_SELPHY_CP1500"));
    }

    // The consumables block of the USB card.
    void consumables_data() {
        QTest::addColumn<int>("used");
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("zh");
        QTest::addColumn<QString>("en");
        // A negative number stands for an unknown value. The used count is enough for this line;
        // the missing total is shown as dashes.
        QTest::newRow("used, no total") << 12 << -1 << -1 << "当前已用/总量: 12 / --- 张"
                                        << "Used/Total: 12 / --- sheets";
        // When the used count is known it wins, and the level of 80 does not appear.
        QTest::newRow("used and total") << 12 << 400 << 80 << "当前已用/总量: 12 / 400 张"
                                        << "Used/Total: 12 / 400 sheets";
        // The percentage is the second choice, taken when the used count is missing.
        QTest::newRow("level only") << -1 << -1 << 80 << "剩余耗材量: 80%"
                                    << "Remaining Consumables: 80%";
        // A total without a used count says nothing useful, so there is no text, just as when all
        // three are missing.
        QTest::newRow("neither") << -1 << 400 << -1 << ""
                                 << "";
    }
    void consumables() {
        QFETCH(int, used);
        QFETCH(int, total);
        QFETCH(int, level);
        QFETCH(QString, zh);
        QFETCH(QString, en);
        PrintBooth f;
        // Maps the -1 of the rows to nullopt. Zero is kept as a real count, because a printer that
        // has used 0 sheets is not one whose count is unknown.
        auto opt = [](int v) { return v < 0 ? std::nullopt : std::optional<qint64>(v); };
        HardwareProviderTestAccess::set(f.booth.hardware, true, "DNP", true);
        HardwareProviderTestAccess::setCounts(f.booth.hardware, opt(used), opt(total), opt(level));
        // The function returns an optional; value_or folds "no text" into an empty string so that
        // the last row can be compared like the others.
        QCOMPARE(PrinterConnectionDialog::usbConsumablesText(f.booth.hardware, false)
                     .value_or(QString()),
                 zh);
        QCOMPARE(
            PrinterConnectionDialog::usbConsumablesText(f.booth.hardware, true).value_or(QString()),
            en);
        auto* dialog = openDialog(f.booth);
        auto* value = dialog->findChild<QLabel*>("usb_consumables");
        // Without a text the label must be missing altogether, and the heading checked next with
        // it, so that no empty block is left on the card.
        QCOMPARE(value != nullptr, !zh.isEmpty());
        QCOMPARE(dialog->contentTexts().contains("耗材信息"), !zh.isEmpty());
        if (value) QCOMPARE(value->text(), zh);
    }

    // The dialog follows the holder while open: the mode cross-fades, and
    // after Disconnect in USB mode it opens in chooser mode again.
    void modeFollowsTheHolder() {
        PrintBooth f;
        HardwareProviderTestAccess::set(f.booth.hardware, true, "DNP", true);
        auto* dialog = openDialog(f.booth);
        QVERIFY(dialog->isUsbMode());
        // Height and fade count are noted before the change, as the later checks compare against
        // them and not against fixed numbers.
        const int usbHeight = dialog->contentHeight();
        const int fades = dialog->crossFadeCount();
        // The open dialog is left alone; only the holder changes, from a USB printer to a network
        // one.
        HardwareProviderTestAccess::set(f.booth.hardware, true, "Canon", false);
        f.booth.settle(0);
        QVERIFY(!dialog->isUsbMode());
        QCOMPARE(dialog->titleText(), QString("请选择要连接的打印机"));
        // Counted, not caught running: on a loaded machine the events above
        // can take longer than the fade itself.
        QCOMPARE(dialog->crossFadeCount(), fades + 1);
        // The cross-fade runs on real time, longer than its nominal length
        // on a busy machine.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->isCrossFading(), 5000);
        // Compared once the fade is over, so the height is the chooser's own and not one from the
        // middle of the transition.
        QVERIFY(dialog->contentHeight() != usbHeight);
        QVERIFY(dialog->findChild<NetworkPrinterTile*>("printer_tile_connected"));
        QCOMPARE(dialog->buttons().size(), 1);

        HardwareProviderTestAccess::set(f.booth.hardware, true, "DNP", true);
        // Waits 150 ms beyond the nominal fade and then up to five seconds more, so that the click
        // below does not land on a dialog in transition.
        QTest::qWait(PrinterConnectionDialog::kTransitionMs + 150);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->isCrossFading(), 5000);
        QVERIFY(dialog->isUsbMode());
        QTest::mouseClick(dialog->buttons().first(), Qt::LeftButton);
        QVERIFY(f.booth.runUntil([&] { return !f.booth.overlay().topDialog(); }));
        // The dialog closes and the USB connection is gone, so the next dialog has to start as a
        // chooser.
        QVERIFY(!f.booth.hardware.usbConnected());
        auto* again = openDialog(f.booth);
        QVERIFY(!again->isUsbMode());
        // The connected tile is absent too: Disconnect leaves no printer behind, and does not
        // return to the Canon set earlier.
        QVERIFY(!again->findChild<NetworkPrinterTile*>("printer_tile_connected"));
    }

    // The arrows reach a found printer and Enter connects it.
    void keysChooseAPrinter() {
        // The second printer has neither product, address nor serial number, so one dialog covers
        // both a complete entry and the texts that replace missing fields.
        PrintBooth f;
        HardwareProviderTestAccess::setFound(
            f.booth.hardware,
            {printer("L8050", "10.0.0.6", "Epson", "X1"), printer("", "", "Canon")});
        auto* dialog = openDialog(f.booth);
        const QList<NetworkPrinterTile*> tiles = dialog->tiles();
        QCOMPARE(tiles.size(), 3);  // no printer, two found
        // Takes the second text with "S/N", which belongs to the second found printer; the serial
        // number stays blank where the address gets a placeholder. With fewer matches value(1)
        // gives an empty string and the comparison fails without a crash.
        QCOMPARE(dialog->contentTexts().filter("S/N").value(1), QString("IP: Unknown IP  S/N: "));
        QVERIFY(dialog->contentTexts().contains("Unknown Printer"));
        NetworkPrinterTile* target = dialog->findChild<NetworkPrinterTile*>("printer_tile_found_0");
        // Where the focus starts is not assumed: Down is pressed until the target has it. The
        // limit of four turns an unreachable tile into a failed comparison and not an endless
        // loop.
        for (int i = 0; i < 4 && QApplication::focusWidget() != target; ++i) pressKey(Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(target));
        pressKey(Qt::Key_Return);
        QVERIFY(f.booth.runUntil([&] { return !f.booth.overlay().topDialog(); }));
        // The names prove which tile took the key, as the other found printer has no product name.
        QCOMPARE(f.booth.hardware.productName(), std::optional<QString>("L8050"));
        QVERIFY(f.booth.hardware.isConnected());
    }

    // One run through the dialog on the private CUPS server: DNP, Canon,
    // Epson, then DNP again, each chosen from the scan's list and printed on
    // once; every print goes to the queue just chosen.
    void eachChoicePrintsOnItsQueue() {
        PRIVATE_CUPS_OR_SKIP();
        // Locals are destroyed in reverse order, so the temporary home outlives the clock, the
        // server and the provider declared below it.
        TempHome home;
        LogService::instance().init();
        ScopedFakeClock clock;
        PrintingFixture::CupsPrinting printing;
        QVERIFY2(printing.started, qPrintable(printing.cups.errorText()));
        QTemporaryDir files;
        const QString photo = PrintingFixture::writePhoto(files.path(), "choice.jpg", 1200, 1800);
        HardwareProvider& provider = printing.startProvider(clock.clock);
        // DNP comes first and last, so the run also covers going back to a queue that was used
        // before, after two printers of other brands.
        const QList<QPair<QString, QString>> choices{{"DNP_DS-RX1HS", "DNP"},
                                                     {"Canon_SELPHY_CP1500", "Canon"},
                                                     {"EPSON_L8050_Series", "Epson"},
                                                     {"DNP_DS-RX1HS", "DNP"}};
        // Expected jobs per queue so far. The whole map is compared after each print, so a job
        // that lands on a wrong queue fails as surely as a missing one. At the end it holds 2 for
        // the DNP queue and 1 each for Canon and Epson.
        QMap<QString, int> printed;
        for (const auto& [queue, brand] : choices) {
            // The operator takes a while: no refresh of a DNP is skipped for it.
            clock->advance(HardwareProvider::kDnpPollIntervalMs);
            // The callback only notes that the dialog asked to close. There is no overlay here, so
            // the test shows and deletes the dialog itself.
            bool closed = false;
            QPointer<PrinterConnectionDialog> dialog =
                new PrinterConnectionDialog(&provider, [&closed] { closed = true; });
            dialog->resize(600, 900);
            dialog->show();
            // As the home status bar opens it: a scan, the list filling in as it
            // ends. A scan asked for while a refresh still runs is skipped, so
            // the last print's refresh ends first.
            QVERIFY(PrintingFixture::waitForCups(clock.clock,
                                                 [&] { return !provider.hardwareBusy(); }));
            QVERIFY(PrintingFixture::runWithCups(clock.clock, provider.scanAndConnectPrinters()));
            // Lets the dialog take in the scan's result before its tiles are looked up.
            QCoreApplication::processEvents();
            // A tile's object name carries its position in the filtered list, not the queue name.
            // The same filter is run here to find that position. It shifts from round to round,
            // because the connected printer is left out.
            const QList<QVariantMap> listed = PrinterConnectionDialog::filteredPrinters(provider);
            qsizetype index = -1;
            for (qsizetype i = 0; i < listed.size(); ++i) {
                if (listed[i].value("name").toString() == queue) index = i;
            }
            QVERIFY2(index >= 0, qPrintable(queue + " is not listed"));
            auto* tile = dialog->findChild<NetworkPrinterTile*>(
                QStringLiteral("printer_tile_found_%1").arg(index));
            QVERIFY(tile);
            // Set up before the click so that no change is missed. The wait below asks for two
            // changes as well as an idle provider, because the provider might still look idle
            // right after the click.
            QSignalSpy changed(&provider, &HardwareProvider::changed);
            QTest::mouseClick(tile, Qt::LeftButton);
            // The dialog asks to close during the click itself, without waiting for the connection
            // to be made.
            QVERIFY(closed);
            delete dialog;
            // The choice ends with the refresh that follows it.
            QVERIFY(PrintingFixture::waitForCups(
                clock.clock, [&] { return changed.size() >= 2 && !provider.hardwareBusy(); }));
            QCOMPARE(provider.selectedPrinter(), std::optional<QString>(queue));
            QCOMPARE(provider.brand(), std::optional<QString>(brand));
            QVERIFY(provider.isConnected());
            QVERIFY(provider.isReady());

            // The job names a brand and no queue, so it reaches the right printer only if the
            // choice has been passed on to the printing side.
            const PrintAnswer answer = printing.print(clock.clock, photo, provider.brand());
            QVERIFY2(answer.succeeded(), qPrintable(answer.message()));
            ++printed[queue];
            // The server must have finished with the queue before its jobs are counted.
            QVERIFY(printing.cups.waitUntilIdle(queue));
            QCOMPARE(printing.jobCounts(), printed);
        }
    }

    void screenshots_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("zh") << "zh";
        QTest::newRow("en") << "en";
    }
    // Each picture has its own block, so the first booth and its provider are gone before the
    // second is built.
    void screenshots() {
        QFETCH(QString, language);
        {
            PrintBooth f(language);
            HardwareProviderTestAccess::set(f.booth.hardware, true, "Epson", true);
            HardwareProviderTestAccess::setDetails(f.booth.hardware, QStringLiteral("L8050 Series"),
                                                   std::nullopt, true, std::nullopt);
            // Used and total are given without a level, so the card shows the line "12 / 400".
            HardwareProviderTestAccess::setCounts(f.booth.hardware, 12, 400, std::nullopt);
            f.booth.router().go("/home");
            f.booth.settle();
            openDialog(f.booth);
            QTest::qWait(100);
            QVERIFY(!saveScreenshot(f.booth.app.get(), "printer_dialog_usb_" + language).isEmpty());
        }
        {
            PrintBooth f(language);
            HardwareProviderTestAccess::set(f.booth.hardware, true, "Canon", false);
            HardwareProviderTestAccess::setDetails(
                f.booth.hardware, QStringLiteral("SELPHY CP1500"), QStringLiteral("192.168.1.20"),
                true, std::nullopt);
            // Only the level is set here, the reverse of the USB picture.
            HardwareProviderTestAccess::setCounts(f.booth.hardware, std::nullopt, std::nullopt, 80);
            HardwareProviderTestAccess::setFound(
                f.booth.hardware,
                {printer("EPSON L8050 Series", "192.168.1.31", "Epson", "X8Q1002"),
                 printer("DS620", "192.168.1.40", "DNP", "DS6-22871"),
                 printer("SELPHY CP1500", "192.168.1.20", "Canon")});
            f.booth.router().go("/home");
            f.booth.settle();
            openDialog(f.booth);
            // The input mode is switched before the two Down presses, so the picture shows the
            // chooser as someone using the keyboard sees it.
            InputModality::instance().setMode(InputModality::Mode::keyboard);
            pressKey(Qt::Key_Down);
            pressKey(Qt::Key_Down);
            QTest::qWait(300);
            QVERIFY(
                !saveScreenshot(f.booth.app.get(), "printer_dialog_chooser_" + language).isEmpty());
        }
    }
};

LUMORA_TEST_MAIN(TestPrinterConnectionDialog)
#include "tst_printer_connection_dialog.moc"
