/*
 * Pins the texts and lookups that turn printer names, status codes, raw errors, print results and
 * clip types into what drivers and guests are given. Most checks are table-driven: Qt Test calls a
 * slot ending in _data first, then runs the slot of the same name once per row, where QFETCH reads
 * the columns by name and type. The checks share no state, so they can run in any order. Some
 * expected texts of one table are inputs of another: status texts go into the guest messages, so a
 * change of wording has to be followed through both.
 */
#include <QTest>

#include "printing/clip_cut_mode.h"
#include "printing/printer_maps.h"
#include "printing/printer_messages.h"
#include "support/test_main.h"

// The printer vocabulary every driver and caller shares: the brand and cut
// tables, the status-code texts and the guest messages for raw errors.
class TestPrinterVocabulary : public QObject {
    Q_OBJECT
private slots:
    void brandTable_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("brand");
        QTest::addColumn<QString>("adapterType");
        QTest::newRow("DNP DS-RX1HS") << "DNP DS-RX1HS"
                                      << "DNP"
                                      << "dnp";
        // The brand is looked for inside the name, so an underscore where a display name has a
        // space does not stop the match.
        QTest::newRow("queue name") << "DNP_DS820"
                                    << "DNP"
                                    << "dnp";
        QTest::newRow("Citizen CY-02") << "Citizen CY-02"
                                       << "Citizen"
                                       << "citizen";
        // No brand word here: the model keyword alone must lead to Citizen.
        QTest::newRow("model only") << "CZ-01 (USB)"
                                    << "Citizen"
                                    << "citizen";
        // Brand and adapter are separate answers. Epson and Canon are recognised as brands, yet
        // both go to the system adapter, as an unknown printer does.
        QTest::newRow("EPSON L8050 Series") << "EPSON L8050 Series"
                                            << "Epson"
                                            << "system";
        QTest::newRow("Canon SELPHY CP1500") << "Canon SELPHY CP1500"
                                             << "Canon"
                                             << "system";
        // "GraphPad" holds "hP" across its two halves. The match ignores case and word boundaries,
        // so this name counts as HP; a stricter match would change this row.
        QTest::newRow("letters hp anywhere") << "GraphPad Label"
                                             << "HP"
                                             << "system";
        // A name that matches no row still gets a usable answer: brand "Other" with the system
        // adapter.
        QTest::newRow("PDF writer") << "Microsoft Print to PDF"
                                    << "Other"
                                    << "system";
        QTest::newRow("empty") << ""
                               << "Other"
                               << "system";
        // Rows are searched in order: a DNP keyword wins over a later row.
        QTest::newRow("first row wins") << "dnp laserjet"
                                        << "DNP"
                                        << "dnp";
    }
    void brandTable() {
        QFETCH(QString, name);
        QFETCH(QString, brand);
        QFETCH(QString, adapterType);
        const PrinterBrandMatch match = detectPrinterBrand(name);
        QCOMPARE(match.brand, brand);
        QCOMPARE(match.adapterType, adapterType);
    }

    // Both lists are compared whole, so adding, removing or moving a rule fails here. The order
    // matters because the brand search stops at the first matching row: "dnp laserjet" is DNP as
    // long as DNP stands ahead of HP.
    void tablesKeepTheirRowsInOrder() {
        QStringList brands;
        for (const PrinterBrandRule& rule : printerBrandRules()) brands << rule.brand;
        QCOMPARE(brands, QStringList({"DNP", "Epson", "Canon", "Citizen", "HP"}));
        QStringList models;
        for (const CutOptionRule& rule : cutOptionRules()) models << rule.modelKeyword;
        QCOMPARE(models, QStringList({"cz-01", "cz01", "rx1", "ds-rx1", "ds620", "ds-620"}));
    }

    void cutTable_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("options");
        // Lower-cased, this name holds both "rx1" and "ds-rx1", two rows of the table. The option
        // must still come back once, not twice.
        QTest::newRow("DS-RX1HS") << "DNP DS-RX1HS" << QStringList{"TWO_INCH_CUT"};
        // The keyword "ds620" is found inside the name, so the trailing "A" does not matter.
        QTest::newRow("DS620A") << "DS620A" << QStringList{"TWO_INCH_CUT"};
        QTest::newRow("CZ-01") << "Citizen CZ-01" << QStringList{"HORIZONTAL_HALF"};
        // Cut options go by model, not by brand: this is a DNP printer, but its name holds none of
        // the model keywords, so the list is empty. The CY-02 is the same case for Citizen.
        QTest::newRow("DS820") << "DNP DS820" << QStringList{};
        QTest::newRow("CY-02") << "Citizen CY-02" << QStringList{};
    }
    void cutTable() {
        QFETCH(QString, name);
        QFETCH(QStringList, options);
        QCOMPARE(cutOptionsForPrinter(name), options);
    }

    void supportsCutMode_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("supported");
        QTest::newRow("rx1 two inch") << "DNP_DS-RX1HS"
                                      << "TWO_INCH_CUT" << true;
        // The printer name is matched without regard to case, but the mode is an identifier and
        // must be spelled exactly.
        QTest::newRow("case matters") << "DNP_DS-RX1HS"
                                      << "two_inch_cut" << false;
        QTest::newRow("other model's mode") << "DNP_DS-RX1HS"
                                            << "HORIZONTAL_HALF" << false;
        QTest::newRow("cz-01 half") << "Citizen_CZ-01"
                                    << "HORIZONTAL_HALF" << true;
        // An empty mode is refused even on a printer that has a cutter, so it cannot be used to
        // mean "no cut" here.
        QTest::newRow("empty mode") << "Citizen_CZ-01"
                                    << "" << false;
        QTest::newRow("no cutter") << "DNP_DS820"
                                   << "TWO_INCH_CUT" << false;
    }
    void supportsCutMode() {
        QFETCH(QString, name);
        QFETCH(QString, mode);
        QFETCH(bool, supported);
        // The leading :: is needed: inside the class the slot of the same name hides the free
        // function, and the call would not compile without it.
        QCOMPARE(::supportsCutMode(name, mode), supported);
    }

    // The codes are qint64 so that one column can hold a 32-bit answer read as signed or as
    // unsigned.
    void statusTexts_data() {
        QTest::addColumn<qint64>("code");
        QTest::addColumn<QString>("dnp");
        QTest::addColumn<QString>("citizen");
        QTest::newRow("ready") << qint64(0x10001) << "Ready"
                               << "Ready";
        QTest::newRow("printing") << qint64(0x10002) << "Printing"
                                  << "Printing";
        QTest::newRow("paper end") << qint64(0x10008) << "Paper End (缺纸)"
                                   << "Paper End (缺纸)";
        QTest::newRow("ribbon end") << qint64(0x10010) << "Ribbon End (缺色带)"
                                    << "Ribbon End (缺色带)";
        QTest::newRow("cover open") << qint64(0x20001) << "Cover Open (上盖打开)"
                                    << "Cover Open (上盖打开)";
        QTest::newRow("paper jam") << qint64(0x20002) << "Paper Jam (卡纸)"
                                   << "Paper Jam (卡纸)";
        // A signed library answer is the same 32-bit pattern.
        QTest::newRow("lock, signed")
            << qint64(-2147483648LL) << "Status Receiving Error (通讯错误)"
            << "Ready (Communication Lock)";
        // 0x80000000 is 2147483648, and -2147483648 has the same low 32 bits, so both rows expect
        // the same texts. The two brands read this code differently: an error for DNP, a ready
        // state for Citizen.
        QTest::newRow("lock, unsigned")
            << qint64(0x80000000LL) << "Status Receiving Error (通讯错误)"
            << "Ready (Communication Lock)";
        // The code is cut to 32 bits before it is written as hex: -1 gives eight F digits, where
        // the full 64-bit value would give sixteen.
        QTest::newRow("-1") << qint64(-1) << "Unknown Status (0xFFFFFFFF)"
                            << "Status 0xFFFFFFFF";
        QTest::newRow("no leading zeros") << qint64(0x30) << "Unknown Status (0x30)"
                                          << "Status 0x30";
    }
    void statusTexts() {
        QFETCH(qint64, code);
        QFETCH(QString, dnp);
        QFETCH(QString, citizen);
        QCOMPARE(dnpStatusText(code), dnp);
        QCOMPARE(citizenStatusText(code), citizen);
    }

    void friendlyMessages_data() {
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty") << ""
                               << "未知错误，请联系工作人员";
        // This input and the next three are the exact texts the status tables return. Rewording a
        // status text without its keyword would let the raw text through to the guest.
        QTest::newRow("paper end") << "Paper End (缺纸)"
                                   << "打印机缺纸，请装入相纸";
        QTest::newRow("ribbon end") << "Ribbon End (缺色带)"
                                    << "墨盒/色带已用尽，请更换";
        QTest::newRow("cover open") << "Cover Open (上盖打开)"
                                    << "仓门未关紧，请检查";
        QTest::newRow("paper jam") << "Paper Jam (卡纸)"
                                   << "打印机卡纸，请清理";
        // The message is the part after the first comma, here "Printer offline" with an extra
        // space before it. The code in front and the nulls behind must not reach the guest.
        QTest::newRow("platform error")
            << "PlatformException(PRINT_ERROR,  Printer offline, null, null)"
            << "打印机连接失败，请检查连接线";
        // Only the message part counts: "open" in the code part is ignored.
        QTest::newRow("platform error message only")
            << "PlatformException(OPEN_FAILED, Something odd, null)"
            << "Something odd";
        QTest::newRow("busy answer") << "打印机正忙，请稍后重试"
                                     << "打印机正忙，请稍后重试";
        // One character is enough to match, so any new text containing it needs a check that it is
        // not taken for a paper jam.
        QTest::newRow("lone ka") << "卡"
                                 << "打印机卡纸，请清理";
        // Text that matches nothing is passed on as it came, which keeps the hex code readable for
        // whoever is called to help.
        QTest::newRow("unknown code unchanged") << "Unknown Status (0xFFFFFFFF)"
                                                << "Unknown Status (0xFFFFFFFF)";
        QTest::newRow("first row wins") << "paper empty, cover open"
                                        << "打印机缺纸，请装入相纸";
        // A stopped queue's text already is the operator's: CUPS's own words
        // after it ("open") are no cover.
        QTest::newRow("a stopped queue") << "打印队列已停止: Unable to open print file"
                                         << "打印队列已停止: Unable to open print file";
        // A job that did not end in time: its "超时" is no broken cable.
        QTest::newRow("a timed-out job") << "打印任务执行超时"
                                         << "打印任务执行超时";
        // More words follow the time-out here, so comparing the whole string with the plain
        // time-out text would not be enough to leave it alone.
        QTest::newRow("the cloud queue's time-out") << "打印任务执行超时（超过10分钟未完成）"
                                                    << "打印任务执行超时（超过10分钟未完成）";
        // A backend's own words that match no keyword are what is reported.
        QTest::newRow("a backend's error") << "Lumora test backend refused the job"
                                           << "Lumora test backend refused the job";
        // In contrast to a job that timed out, a connection that timed out does point to the
        // cable.
        QTest::newRow("a connection time-out") << "Connection timeout"
                                               << "打印机连接失败，请检查连接线";
    }
    void friendlyMessages() {
        QFETCH(QString, error);
        QFETCH(QString, message);
        QCOMPARE(friendlyPrintErrorMessage(error), message);
    }

    void stoppedQueueTexts_data() {
        QTest::addColumn<QString>("stateMessage");
        QTest::addColumn<QString>("zh");
        QTest::addColumn<QString>("en");
        QTest::newRow("with the queue's message") << "Backend failed"
                                                  << "打印队列已停止: Backend failed"
                                                  << "Print queue stopped: Backend failed";
        // A message of blanks counts as none: the text must not end in a colon with nothing after
        // it.
        QTest::newRow("without one") << "  "
                                     << "打印队列已停止"
                                     << "Print queue stopped";
    }
    // The text is made in Chinese and turned into English afterwards from that Chinese string. The
    // fixed opening is translated, while the queue's own words after it stay as they are.
    void stoppedQueueTexts() {
        QFETCH(QString, stateMessage);
        QFETCH(QString, zh);
        QFETCH(QString, en);
        const QString text = stoppedQueueText(stateMessage);
        QCOMPARE(text, zh);
        QCOMPARE(localizedPrinterText(text, false), zh);
        QCOMPARE(localizedPrinterText(text, true), en);
        // A text with no English version comes back unchanged, not empty, when English is asked
        // for.
        QCOMPARE(localizedPrinterText(QStringLiteral("Paper End (缺纸)"), true),
                 QStringLiteral("Paper End (缺纸)"));
        QCOMPARE(localizedPrinterText(printJobTimedOutText(), true),
                 QStringLiteral("Print job timed out"));
        QCOMPARE(localizedPrinterText(printJobTimedOutText(), false),
                 QStringLiteral("打印任务执行超时"));
        // A print a stop cut off, as the next start tells it.
        QCOMPARE(localizedPrinterText(interruptedPrintText(), true),
                 QStringLiteral("The print was cut off when the booth stopped"));
    }

    // A failure the printer itself made says so, with the copies that went out.
    void printerFaultResults() {
        const QVariantMap fault =
            printFaultAfterCopies("Lumora test backend refused the job", 1, 3);
        QCOMPARE(fault.value("status").toString(), QString("error"));
        QCOMPARE(fault.value("printerFault"), QVariant(true));
        QCOMPARE(copiesPrintedNote(fault, false), QString("（已打印 1/3 份）"));
        // Callers can tell the two kinds apart by the key being present: other errors leave it out
        // and do not set it to false. The copy counts alone do not make a failure the printer's.
        QVERIFY(!printErrorAfterCopies("GDI 渲染失败", 1, 3).contains("printerFault"));
        QVERIFY(!printError("打印队列已停止").contains("printerFault"));
    }

    // What a failed result adds for the copies that went out before it stopped.
    void copiesPrintedNotes_data() {
        // The results are built with the real helper functions, not by hand, so the note is
        // checked against the keys those helpers write.
        QTest::addColumn<QVariantMap>("result");
        QTest::addColumn<QString>("zh");
        QTest::addColumn<QString>("en");
        // The English note starts with a space because it follows a sentence; the Chinese one has
        // full-width brackets and needs none.
        QTest::newRow("1 of 3") << printErrorAfterCopies("GDI 渲染失败", 1, 3)
                                << "（已打印 1/3 份）"
                                << " (1 of 3 copies printed)";
        QTest::newRow("4 of 5") << printErrorAfterCopies("GDI 渲染失败", 4, 5)
                                << "（已打印 4/5 份）"
                                << " (4 of 5 copies printed)";
        // With no copy out there is nothing to add, so the note is empty and does not read "0 of
        // 3".
        QTest::newRow("none printed") << printErrorAfterCopies("GDI 渲染失败", 0, 3) << ""
                                      << "";
        QTest::newRow("a result that does not tell") << printError("GDI 渲染失败") << ""
                                                     << "";
        // Counts that contradict each other, 4 printed of 3 asked, give no note at all.
        QTest::newRow("more printed than asked")
            << printErrorAfterCopies("GDI 渲染失败", 4, 3) << ""
            << "";
    }
    void copiesPrintedNotes() {
        QFETCH(QVariantMap, result);
        QFETCH(QString, zh);
        QFETCH(QString, en);
        QCOMPARE(copiesPrintedNote(result, false), zh);
        QCOMPARE(copiesPrintedNote(result, true), en);
    }

    // The one clip-type mapping of every print flow.
    void clipTypeCutModes_data() {
        // Holds JSON text, so a number and a quoted string are different inputs: 2 and "2" are two
        // rows that must agree.
        QTest::addColumn<QByteArray>("clipType");
        QTest::addColumn<QString>("cutMode");  // "-": no cut
        QTest::newRow("2") << QByteArray("2") << "TWO_INCH_CUT";
        QTest::newRow("\"2\"") << QByteArray(R"("2")") << "TWO_INCH_CUT";
        QTest::newRow("vertical") << QByteArray(R"("vertical")") << "TWO_INCH_CUT";
        QTest::newRow("TWO_INCH_CUT") << QByteArray(R"("TWO_INCH_CUT")") << "TWO_INCH_CUT";
        // An object is read through its "code", and 3 stands for the horizontal cut.
        QTest::newRow("{code: 3}") << QByteArray(R"({"code": 3})") << "HORIZONTAL_HALF";
        // Spaces around the name are trimmed before it is compared.
        QTest::newRow("HORIZONTAL") << QByteArray(R"(" HORIZONTAL ")") << "HORIZONTAL_HALF";
        QTest::newRow("1") << QByteArray("1") << "-";
        // The name inside an object is ignored: "vertical" as a plain string gives a cut, but here
        // no code means no cut.
        QTest::newRow("a map without a code") << QByteArray(R"({"name": "VERTICAL"})") << "-";
        QTest::newRow("null") << QByteArray("null") << "-";
    }
    void clipTypeCutModes() {
        QFETCH(QByteArray, clipType);
        QFETCH(QString, cutMode);
        // The "-" of the table becomes an empty optional, so "no cut" is told apart from a cut
        // mode that is an empty string.
        QCOMPARE(cutModeForClipType(Json::parse(clipType.toStdString())),
                 cutMode == "-" ? std::nullopt : std::optional<QString>(cutMode));
    }
};

// The .moc include that follows is required because the Q_OBJECT class is defined in a .cpp; Qt
// Test finds the private slots through that generated code.
LUMORA_TEST_MAIN(TestPrinterVocabulary)
#include "tst_printer_vocabulary.moc"
