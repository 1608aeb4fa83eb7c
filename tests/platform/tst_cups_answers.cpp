/*
 * Feeds hand-built IPP answers to two readers and checks what they make of badly typed, missing or
 * extreme values. Each test puts the raw attribute bytes into the shared m_server, then calls a
 * reader, which asks that server through CUPS_SERVER. The first table goes through function
 * pointers taken from a loaded status library; the later tests call PrintSpooler directly. Because
 * the server is shared, a test has to set its own answer before reading, or it would see the
 * previous one.
 */
#include <QtTest>
#include <qcoro/qcorotask.h>

#include <dlfcn.h>

#include "platform/print_spooler.h"
#include "platform/serial_executor.h"
#include "support/ipp_answer_server.h"
#include "support/test_main.h"

namespace {

using PortInitialize = int32_t (*)(const char16_t*);
using GetStatus = int32_t (*)(int32_t);
using GetMediaCounter = int32_t (*)(int32_t);

constexpr int32_t kIdle = 0x10001;
constexpr int32_t kPaperEnd = 0x10008;
// Also the status expected for the negative port that comes back when the queue was not found.
constexpr int32_t kQueueGone = -1;

using Ipp = IppAnswerServer;

// One printer group: the queue "booth" on device "usb://booth", idle.
std::string queue(const std::string& more = {}) {
    // The byte 4 opens a printer attributes group in IPP, and state 3 is idle. Attributes passed
    // in more land in the same group, so a row adds just the one it is about.
    return "\x04" + Ipp::attribute('\x42', "printer-name", "booth") +
           Ipp::attribute('\x45', "device-uri", "usb://booth") +
           Ipp::attribute('\x23', "printer-state", Ipp::integer(3)) + more;
}

// A resolution value: x and y, then the unit's byte (3 per inch, 4 per cm).
std::string resolution(int x, char unit) { return Ipp::integer(x) + Ipp::integer(x) + unit; }

}  // namespace

// QTest keeps table cells as QVariant, so addColumn and QFETCH need std::string registered as a
// metatype. IPP values hold zero bytes, which std::string carries along with its length.
Q_DECLARE_METATYPE(std::string)

// The booth's CUPS readers take a CUPS server's answer, which need not hold
// the types and values asked for: the printer status libraries (our
// stand-ins, loaded into the booth) and the print layer's queue reader.
class TestCupsAnswers : public QObject {
    Q_OBJECT
    IppAnswerServer m_server;
    // Set once in initTestCase; the three function pointers below point into this library, so it
    // has to stay loaded while they are used.
    void* m_library = nullptr;
    PortInitialize m_open = nullptr;
    GetStatus m_status = nullptr;
    GetMediaCounter m_media = nullptr;

private slots:
    void initTestCase() {
        // Set before the first CUPS call, because libcups looks the server up once and then
        // remembers it. m_server already exists here, being a member, so its address is known.
        qputenv("CUPS_SERVER", QByteArray::fromStdString(m_server.address()));
        // RTLD_NOW makes an unresolved symbol fail here, with dlerror's text, instead of in the
        // middle of a later test. RTLD_LOCAL keeps the library's names out of the global scope,
        // hence the dlsym lookups.
        m_library = dlopen(LUMORA_BINARY_DIR "/src/shell/libCyStat64.so", RTLD_NOW | RTLD_LOCAL);
        QVERIFY2(m_library, dlerror());
        m_open = reinterpret_cast<PortInitialize>(dlsym(m_library, "PortInitialize"));
        m_status = reinterpret_cast<GetStatus>(dlsym(m_library, "GetStatus"));
        m_media = reinterpret_cast<GetMediaCounter>(dlsym(m_library, "GetMediaCounter"));
        QVERIFY(m_open && m_status && m_media);
    }

    // A value of another type or an out-of-band value is no text, and none
    // of the type asked for.
    void statusLibrariesTakeOnlyTheTypesAskedFor_data() {
        QTest::addColumn<std::string>("answer");
        QTest::addColumn<bool>("found");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("media");
        const std::string unknown = Ipp::attribute('\x12', "printer-name", "");
        QTest::newRow("a well-typed queue")
            << queue(Ipp::attribute('\x21', "marker-levels", Ipp::integer(40))) << true << kIdle
            << 40;
        // The device contains the wanted name, yet the queue must not be found: a match on the
        // device does not make up for a name of the wrong type.
        QTest::newRow("the name as an integer, the device matching")
            << "\x04" + Ipp::attribute('\x21', "printer-name", Ipp::integer(7)) +
                   Ipp::attribute('\x45', "device-uri", "booth")
            << false << kQueueGone << -1;
        QTest::newRow("the name unknown (out of band)")
            << "\x04" + unknown + Ipp::attribute('\x45', "device-uri", "booth") << false
            << kQueueGone << -1;
        QTest::newRow("the device as an integer")
            << "\x04" + Ipp::attribute('\x42', "printer-name", "booth") +
                   Ipp::attribute('\x21', "device-uri", Ipp::integer(1))
            << true << kIdle << -1;
        QTest::newRow("a reason as an integer")
            << queue(Ipp::attribute('\x21', "printer-state-reasons", Ipp::integer(1))) << true
            << kIdle << -1;
        // One attribute with two values: "none" comes first, so a reader that stopped there would
        // report idle instead of paper end.
        QTest::newRow("the texts among the reasons")
            << queue(Ipp::attribute('\x44', "printer-state-reasons", "none") +
                     Ipp::additionalValue('\x44', "media-empty-error"))
            << true << kPaperEnd << -1;
        QTest::newRow("the state as a text")
            << "\x04" + Ipp::attribute('\x42', "printer-name", "booth") +
                   Ipp::attribute('\x44', "printer-state", "stopped")
            << true << kIdle << -1;
        // IPP sends this attribute as a boolean. The integer 0 must not pass for false, so the
        // status stays idle.
        QTest::newRow("accepting as an integer")
            << queue(Ipp::attribute('\x21', "printer-is-accepting-jobs", Ipp::integer(0))) << true
            << kIdle << -1;
        QTest::newRow("the marker level as a text")
            << queue(Ipp::attribute('\x41', "marker-levels", "full")) << true << kIdle << -1;
        QTest::newRow("a reason with no value")
            << queue(Ipp::attribute('\x13', "printer-state-reasons", "")) << true << kIdle << -1;
    }
    void statusLibrariesTakeOnlyTheTypesAskedFor() {
        QFETCH(std::string, answer);
        QFETCH(bool, found);
        QFETCH(int, status);
        QFETCH(int, media);
        m_server.setAttributes(Ipp::operationGroup() + answer);
        const int32_t port = m_open(u"booth");
        QCOMPARE(port >= 0, found);
        // The port goes on unchecked, even when negative: for a queue that was not found, both
        // calls must answer -1 themselves.
        QCOMPARE(m_status(port), status);
        QCOMPARE(m_media(port), media);
    }

    // A job's state is read as the booth follows the job: a value of another
    // type, or out of IPP's range, is no state (never "completed"); texts are
    // kept short and without control characters, whatever the server sends.
    void aJobStateTakesOnlyWhatAJobHas_data() {
        QTest::addColumn<std::string>("job");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("processed");
        const std::string failed =
            Ipp::attribute('\x41', "job-printer-state-message", "Backend failed");
        QTest::newRow("aborted after processing")
            << Ipp::attribute('\x23', "job-state", Ipp::integer(8)) + failed +
                   Ipp::attribute('\x21', "time-at-processing", Ipp::integer(1700000000))
            << 8 << "Backend failed" << true;
        // One bad attribute does not spoil the rest: the state falls back to 0, while the message
        // beside it is still read.
        QTest::newRow("the state as a text")
            << Ipp::attribute('\x44', "job-state", "completed") + failed << 0 << "Backend failed"
            << false;
        // IPP's job states run from 3 to 9 (completed), so 10 is the first value past the end.
        QTest::newRow("a state IPP does not have")
            << Ipp::attribute('\x23', "job-state", Ipp::integer(10)) << 0 << "" << false;
        QTest::newRow("the message as an integer")
            << Ipp::attribute('\x23', "job-state", Ipp::integer(5)) +
                   Ipp::attribute('\x21', "job-printer-state-message", Ipp::integer(7))
            << 5 << "" << false;
        QTest::newRow("a long message")
            << Ipp::attribute('\x41', "job-printer-state-message", std::string(5000, 'x')) << 0
            << QString(512, 'x') << false;
        // CR, LF, ESC and BEL are dropped one by one. The "[31m" after ESC is printable, so it
        // stays in the expected text.
        QTest::newRow("control characters")
            << Ipp::attribute('\x41', "job-printer-state-message", "Paper\r\n\x1b[31mjam\x07") << 0
            << "Paper[31mjam" << false;
        QTest::newRow("processing time as a text")
            << Ipp::attribute('\x41', "time-at-processing", "yesterday") << 0 << "" << false;
        QTest::newRow("no processing time")
            << Ipp::attribute('\x13', "time-at-processing", "") << 0 << "" << false;
    }
    void aJobStateTakesOnlyWhatAJobHas() {
        QFETCH(std::string, job);
        QFETCH(int, state);
        QFETCH(QString, message);
        QFETCH(bool, processed);
        m_server.setAttributes(Ipp::operationGroup() + "\x02" + job);
        const SpoolerJobState read = PrintSpooler::jobStateNow(12);
        // The answer counts as known in every row, even where the state is 0: the server did
        // reply, it just gave no usable state.
        QCOMPARE(read.answer, SpoolerJobState::Answer::known);
        QCOMPARE(read.state, state);
        QCOMPARE(read.message, message);
        QCOMPARE(read.processed, processed);
        // Guards the rule that a job without a valid state is not taken for finished: with state 0
        // or 5, ended() must be false.
        QVERIFY(!read.ended() || state >= SpoolerJobState::canceled);
    }

    // The queue's own message is outside input too.
    void aQueueMessageIsKeptShort() {
        m_server.setAttributes(
            Ipp::operationGroup() +
            queue(Ipp::attribute('\x41', "printer-state-message", std::string(3000, 'y') + "\t")));
        const std::optional<SpoolerQueueState> read = PrintSpooler::queueStateNow("booth");
        // Stops the test here when no queue was read, since the next line dereferences the
        // optional.
        QVERIFY(read);
        QCOMPARE(read->message, QString(512, 'y'));
    }

    // The page is drawn at the queue's resolution: one in a unit IPP does
    // not define, or beyond any printer's, is no resolution, and the page
    // gets the default 300 dpi.
    void thePageTakesOnlyAResolutionAPrinterHas_data() {
        QTest::addColumn<std::string>("value");
        QTest::addColumn<int>("dpi");
        QTest::addColumn<QSize>("page");
        QTest::newRow("600 per inch") << resolution(600, '\x03') << 600 << QSize(2400, 3600);
        // 100 per cm times 2.54 is 254 dpi, and a 4x6 inch page is then 4 * 254 = 1016 by 6 * 254
        // = 1524 pixels.
        QTest::newRow("100 per cm") << resolution(100, '\x04') << 254 << QSize(1016, 1524);
        QTest::newRow("an undefined unit") << resolution(600, '\x2c') << 300 << QSize(1200, 1800);
        QTest::newRow("beyond any printer")
            << resolution(2147483647, '\x03') << 300 << QSize(1200, 1800);
        // The largest 32-bit integer, so multiplying by 2.54 would no longer fit an int; the range
        // has to be judged without relying on that product as an int.
        QTest::newRow("beyond any printer, per cm")
            << resolution(2147483647, '\x04') << 300 << QSize(1200, 1800);
    }
    void thePageTakesOnlyAResolutionAPrinterHas() {
        QFETCH(std::string, value);
        QFETCH(int, dpi);
        QFETCH(QSize, page);
        m_server.setAttributes(Ipp::operationGroup() + "\x04" +
                               Ipp::attribute('\x42', "printer-name", "booth") +
                               Ipp::attribute('\x44', "media-default", "oe_4x6-postcard_4x6in") +
                               Ipp::attribute('\x32', "printer-resolution-default", value));
        // Declared before the spooler that is given it, so it is destroyed after it. waitFor then
        // runs an event loop until the task is done.
        SerialExecutor io(QStringLiteral("print-io"));
        PrintSpooler spooler(io);
        const SpoolerPageSize size = QCoro::waitFor(spooler.gdiPageSize(QStringLiteral("booth")));
        // Holds for the rejected resolutions too: the 4x6 inch size still comes from the queue's
        // default media, and just the dpi falls back to 300.
        QVERIFY(size.fromQueue);
        QCOMPARE(size.dpi, dpi);
        QCOMPARE(QSize(size.width, size.height), page);
    }
};

LUMORA_TEST_MAIN(TestCupsAnswers)
#include "tst_cups_answers.moc"
