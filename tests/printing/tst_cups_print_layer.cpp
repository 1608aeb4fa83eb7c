#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSemaphore>
#include <QTest>
#include <QThread>

#include "platform/cups_queue.h"
#include "platform/print_bridge.h"
#include "platform/print_spooler.h"
#include "platform/serial_executor.h"
#include "printing_fixture.h"
#include "support/test_main.h"

using namespace PrintingFixture;

namespace {

// A page bitmap, left half red, right half blue (BGR bytes).
QByteArray halfRedHalfBlue(int width, int height) {
    QByteArray pixels(qsizetype(width) * height * 3, '\0');
    uchar* p = reinterpret_cast<uchar*>(pixels.data());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x, p += 3) {
            const bool left = x < width / 2;
            p[0] = left ? 0 : 255;
            p[1] = 0;
            p[2] = left ? 255 : 0;
        }
    }
    return pixels;
}

// A bitmap that does not compress.
QByteArray noise(int width, int height) {
    QByteArray pixels(qsizetype(width) * height * 3, '\0');
    quint32 state = 12345;
    for (char& byte : pixels) {
        state = state * 1664525u + 1013904223u;
        byte = char(state >> 24);
    }
    return pixels;
}

int activeJobs(const PrivateCups& cups, const QString& queue) {
    int count = 0;
    for (const PrivateCups::Job& job : cups.jobs(queue)) count += job.state < 6 ? 1 : 0;
    return count;
}

}  // namespace

// The spooler and the print bridge over a private CUPS server.
class TestCupsPrintLayer : public QObject {
    Q_OBJECT

    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<PrivateCups> m_cups;
    std::unique_ptr<SerialExecutor> m_io;
    std::unique_ptr<PrintSpooler> m_spooler;
    std::unique_ptr<PrintBridge> m_bridge;
    FakeClock m_clock;

    template <typename T>
    T await(QCoro::Task<T> task) {
        return runToEnd(m_clock, std::move(task));
    }

private slots:
    void initTestCase() {
        PRIVATE_CUPS_OR_SKIP();
        m_home = std::make_unique<TempHome>();
        m_cups = std::make_unique<PrivateCups>();
        QVERIFY2(m_cups->start(), qPrintable(m_cups->errorText()));
        QVERIFY2(m_cups->addStandardQueues(), qPrintable(m_cups->errorText()));
        m_io = std::make_unique<SerialExecutor>(QStringLiteral("print-io"));
        m_spooler = std::make_unique<PrintSpooler>(*m_io);
        m_bridge = std::make_unique<PrintBridge>(*m_io);
    }
    void init() { QVERIFY2(m_cups->resetStandardQueues(), qPrintable(m_cups->errorText())); }
    void cleanupTestCase() {
        m_bridge.reset();
        m_spooler.reset();
        m_io.reset();
        m_cups.reset();
        m_home.reset();
    }

    void rawQueueKeepsWhatItReceived() {
        // The other tests read what a raw queue received from the spool.
        const int id = m_cups->submitHeldJob("DNP_DS820", "kept");
        QVERIFY(id > 0);
        QVERIFY(QFile::exists(m_cups->receivedDocument(id)));
    }

    void unknownQueueAnswersItsNameAndNoJobs() {
        QCOMPARE(await(m_spooler->printerPortName("No_Such_Queue")), QString("No_Such_Queue"));
        QCOMPARE(await(m_spooler->dnpJobCount("No_Such_Queue")), 0);
        // A name that would change the request path is no queue either.
        QCOMPARE(await(m_spooler->printerPortName("../admin")), QString("../admin"));
    }

    void portIsTheDeviceUri() {
        QCOMPARE(await(m_spooler->printerPortName("Citizen_CZ-01")),
                 "file:" + m_cups->outputDirectory() + "/Citizen_CZ-01.raw");
    }

    // Only the jobs on their way to the printer count: held ones (put on
    // hold, or waiting for a document that never came) keep nothing from it.
    void jobCountCountsLiveJobsOnly() {
        const QString queue = QStringLiteral("DNP_Busy");
        QVERIFY(m_cups->addTestQueue(queue, PrivateCups::TestBackend::hang));
        QVERIFY(m_cups->submitHeldJob(queue, "held") > 0);
        QVERIFY2(m_cups->createJobWithoutDocument(queue, "incoming") > 0,
                 qPrintable(m_cups->errorText()));
        QCOMPARE(await(m_spooler->dnpJobCount(queue)), 0);
        const int printing = m_cups->submitJob(queue, "printing");
        QVERIFY(printing > 0);
        QVERIFY(
            waitReal([&] { return m_cups->jobAttribute(printing, "job-state") == "processing"; }));
        QVERIFY(m_cups->submitJob(queue, "next") > 0);
        QCOMPARE(await(m_spooler->dnpJobCount(queue)), 2);
        QCOMPARE(await(m_spooler->dnpJobCount("DNP_DS-RX1HS")), 0);
        QVERIFY(m_cups->cancelAllJobs());
        QCOMPARE(await(m_spooler->dnpJobCount(queue)), 0);
        QVERIFY(m_cups->removeQueue(queue));
    }

    void pageSizeFollowsTheDefaultMedia_data() {
        QTest::addColumn<QString>("queue");
        QTest::addColumn<QString>("pageSize");
        QTest::addColumn<QSize>("expected");
        QTest::addColumn<bool>("bounded");
        QTest::newRow("raw queue without media") << "DNP_DS-RX1HS"
                                                 << "" << QSize(1844, 1240) << false;
        QTest::newRow("unknown queue") << "No_Such_Queue"
                                       << "" << QSize(1844, 1240) << false;
        QTest::newRow("A4 at 300 dpi") << "EPSON_L8050_Series"
                                       << "" << QSize(2480, 3508) << false;
        // A3 at 300 dpi is 3508 x 4961: the long side is held to 4000.
        QTest::newRow("A3 bounded") << "Canon_SELPHY_CP1500"
                                    << "PageSize=A3" << QSize(2828, 4000) << true;
    }
    void pageSizeFollowsTheDefaultMedia() {
        QFETCH(QString, queue);
        QFETCH(QString, pageSize);
        QFETCH(QSize, expected);
        QFETCH(bool, bounded);
        if (!pageSize.isEmpty())
            QVERIFY2(m_cups->setQueueOption(queue, pageSize), qPrintable(m_cups->errorText()));
        const SpoolerPageSize page = await(m_spooler->gdiPageSize(queue));
        if (!pageSize.isEmpty()) m_cups->setQueueOption(queue, "PageSize=A4");
        QCOMPARE(QSize(page.width, page.height), expected);
        QCOMPARE(page.bounded, bounded);
        if (bounded) QCOMPARE(page.requested, QSize(3508, 4961));
    }

    void aPageIsOneJobOfOnePage() {
        const QByteArray pixels = halfRedHalfBlue(1844, 1240);
        const SpooledJob job =
            await(m_spooler->gdiPrintImage("DNP_DS-RX1HS", pixels, 1844, 1240, "DNP_Print_1_1"));
        QVERIFY2(job.ok, qPrintable(job.error));
        const QList<PrivateCups::Job> jobs = m_cups->jobs("DNP_DS-RX1HS");
        QCOMPARE(jobs.size(), 1);
        QCOMPARE(jobs.first().title, QString("DNP_Print_1_1"));
        QCOMPARE(job.jobId, jobs.first().id);
        const QString received = m_cups->receivedDocument(jobs.first().id);
        // 1844 x 1240 device pixels at 300 dpi: 442.56 x 297.6 points.
        const QStringList pages = pdfPageSizes(received);
        QCOMPARE(pages.size(), 1);
        const QStringList size = pages.first().split(" x ");
        QVERIFY2(qAbs(size[0].toDouble() - 442.56) < 1 && qAbs(size[1].toDouble() - 297.6) < 1,
                 qPrintable(pages.first()));
        // The bitmap fills the page, its colours the right way round.
        const QImage rendered(renderFirstPage(keepOutput(received, "cups_layer_page.pdf"), 30));
        QVERIFY(!rendered.isNull());
        const QColor left = rendered.pixelColor(rendered.width() / 4, rendered.height() / 2);
        const QColor right = rendered.pixelColor(rendered.width() * 3 / 4, rendered.height() / 2);
        QVERIFY2(left.red() > 200 && left.blue() < 60, qPrintable(left.name()));
        QVERIFY2(right.blue() > 200 && right.red() < 60, qPrintable(right.name()));
        QVERIFY(rendered.pixelColor(1, 1).red() > 200);
        QVERIFY(rendered.pixelColor(rendered.width() - 2, rendered.height() - 2).blue() > 200);
    }

    void refusedPagesLeaveNoJob_data() {
        QTest::addColumn<QString>("queue");
        QTest::addColumn<int>("width");
        QTest::newRow("rejecting queue") << "DNP_DS820" << 1844;
        QTest::newRow("unknown queue") << "No_Such_Queue" << 1844;
        QTest::newRow("bitmap of the wrong size") << "DNP_DS820" << 1000;
    }
    void refusedPagesLeaveNoJob() {
        QFETCH(QString, queue);
        QFETCH(int, width);
        QVERIFY(m_cups->reject("DNP_DS820"));
        const QByteArray pixels = halfRedHalfBlue(1844, 1240);
        const SpooledJob job =
            await(m_spooler->gdiPrintImage(queue, pixels, width, 1240, "DNP_Print_refused"));
        QVERIFY(!job.ok);
        QCOMPARE(job.jobId, 0);
        QVERIFY(!job.error.isEmpty());
        QVERIFY(m_cups->jobs().isEmpty());
    }

    void documentRefusedAfterTheJobWasMadeCancelsIt() {
        // A server that takes the small job creation but not a document of
        // this size.
        PrivateCups limited("LimitRequestBody 20000");
        QVERIFY2(limited.start(), qPrintable(limited.errorText()));
        QVERIFY(limited.addRawQueue("DNP_DS-RX1HS"));
        const QByteArray pixels = noise(1844, 1240);
        const SpooledJob job = await(
            m_spooler->gdiPrintImage("DNP_DS-RX1HS", pixels, 1844, 1240, "DNP_Print_too_big"));
        QVERIFY(!job.ok);
        const QList<PrivateCups::Job> jobs = limited.jobs("DNP_DS-RX1HS");
        QCOMPARE(jobs.size(), 1);
        // The job it made and cancelled is the one named.
        QCOMPARE(job.jobId, jobs.first().id);
        QVERIFY2(jobs.first().state == 7 || jobs.first().state == 8,
                 qPrintable(QString::number(jobs.first().state)));
        QCOMPARE(activeJobs(limited, "DNP_DS-RX1HS"), 0);
    }

    // The caller is told a job's id the moment CUPS made it, on its own
    // thread, while CUPS still waits for the document (held, no document,
    // "job-incoming"); the document goes only after, and the job prints.
    // Through the spooler's page jobs and the bridge's PDF jobs.
    void theJobIdComesBeforeTheDocument_data() {
        QTest::addColumn<bool>("bridge");
        QTest::newRow("a page job") << false;
        QTest::newRow("a PDF job") << true;
    }
    void theJobIdComesBeforeTheDocument() {
        QFETCH(bool, bridge);
        struct Seen {
            int jobId = 0;
            bool callersThread = false;
            QString state;
            QString reasons;
            QString documents;
        };
        QList<Seen> seen;
        JobCreated onCreated = [&](int jobId) {
            seen.append({jobId, QThread::currentThread() == thread(),
                         m_cups->jobAttribute(jobId, "job-state"),
                         m_cups->jobAttribute(jobId, "job-state-reasons"),
                         m_cups->jobAttribute(jobId, "number-of-documents")});
        };
        const QString queue = bridge ? "Canon_SELPHY_CP1500" : "DNP_DS-RX1HS";
        const QByteArray pixels = halfRedHalfBlue(60, 40);
        const SpooledJob job =
            bridge ? await(m_bridge->printPdf(queue, "PhotoBooth_1",
                                              PrintSpooler::bitmapPdf(pixels, 60, 40, 10, "t"),
                                              QSizeF(288, 432), onCreated))
                   : await(m_spooler->gdiPrintImage(queue, pixels, 60, 40, "DNP_Print_1_1",
                                                    onCreated));
        QVERIFY2(job.ok, qPrintable(job.error));
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.first().jobId, job.jobId);
        QVERIFY(seen.first().callersThread);
        QCOMPARE(seen.first().state, QString("pending-held"));
        QCOMPARE(seen.first().reasons, QString("job-incoming"));
        QCOMPARE(seen.first().documents, QString("0"));
        QVERIFY(m_cups->waitUntilIdle(queue));
        QCOMPARE(m_cups->jobAttribute(job.jobId, "job-state"), QString("completed"));
        QCOMPARE(m_cups->jobAttribute(job.jobId, "number-of-documents"), QString("1"));
    }

    // A caller that no longer turns its event loop (a booth quitting while
    // the print I/O thread makes a job) holds that thread only for the
    // bound; the job whose id it never took is cancelled unsent, and the
    // call that comes late does nothing.
    void aJobIdNobodyTakesCancelsTheJob() {
        bool told = false;
        QCoro::Task<SpooledJob> printing =
            m_spooler->gdiPrintImage("DNP_DS-RX1HS", halfRedHalfBlue(60, 40), 60, 40,
                                     "DNP_Print_untaken", [&told](int) { told = true; });
        // Blocks this thread, as a quitting one waits for the print I/O
        // thread (a semaphore: a future's wait would run the work itself);
        // it goes on once the job above gave up.
        QSemaphore after;
        m_io->run([&after] { after.release(); });
        after.acquire();
        const SpooledJob job = await(std::move(printing));
        QVERIFY(!job.ok);
        QVERIFY(job.jobId > 0);
        QCoreApplication::processEvents();
        QVERIFY(!told);
        QVERIFY(m_cups->waitUntilIdle("DNP_DS-RX1HS"));
        QCOMPARE(m_cups->jobAttribute(job.jobId, "job-state"), QString("canceled"));
        QVERIFY(!QFile::exists(m_cups->receivedDocument(job.jobId)));
    }

    // What CUPS says of a job it holds without its document, also after its
    // own restart (it forgets "job-incoming" then): such a job is told apart
    // from one held with its document.
    void aJobWithoutItsDocument_data() {
        QTest::addColumn<bool>("restarted");
        QTest::newRow("as made") << false;
        QTest::newRow("CUPS restarted since") << true;
    }
    void aJobWithoutItsDocument() {
        QFETCH(bool, restarted);
        PrivateCups other;
        QVERIFY2(other.start(), qPrintable(other.errorText()));
        QVERIFY(other.addRawQueue("DNP_DS-RX1HS"));
        const int incoming = other.createJobWithoutDocument("DNP_DS-RX1HS", "incoming");
        const int held = other.submitHeldJob("DNP_DS-RX1HS", "held");
        QVERIFY(incoming > 0 && held > 0);
        if (restarted) {
            other.halt();
            QVERIFY2(other.start(), qPrintable(other.errorText()));
            QCOMPARE(other.jobAttribute(incoming, "job-state-reasons"), QString("none"));
        }
        const SpoolerJobState without = await(m_spooler->jobState(incoming));
        QCOMPARE(without.answer, SpoolerJobState::Answer::known);
        QCOMPARE(without.state, int(SpoolerJobState::held));
        QVERIFY(without.withoutDocument);
        const SpoolerJobState with = await(m_spooler->jobState(held));
        QCOMPARE(with.state, int(SpoolerJobState::held));
        QVERIFY(!with.withoutDocument);
        other.stop();
    }

    void bridgeListsEveryQueue() {
        QVERIFY(m_cups->disable("Citizen_CY-02"));
        QVERIFY(m_cups->reject("DNP_DS820"));
        const QList<BridgePrinter> printers = await(m_bridge->listPrinters());
        QStringList names;
        for (const BridgePrinter& p : printers) names << p.name;
        names.sort();
        QStringList expected = PrivateCups::rawQueueNames() + PrivateCups::pdfQueueNames();
        expected.sort();
        QCOMPARE(names, expected);
        for (const BridgePrinter& p : printers) {
            QCOMPARE(p.isDefault, p.name == PrivateCups::defaultQueueName());
            QCOMPARE(p.isAvailable, p.name != "Citizen_CY-02" && p.name != "DNP_DS820");
            if (PrivateCups::rawQueueNames().contains(p.name)) {
                QCOMPARE(p.address, "file:" + m_cups->outputDirectory() + "/" + p.name + ".raw");
                QCOMPARE(p.model, QString("Local Raw Printer"));
            } else {
                QVERIFY(p.address.startsWith("cups-pdf:/"));
                QVERIFY(p.model.contains("CUPS-PDF"));
            }
        }
    }

    void bridgeJobCarriesItsPageSizeAsMedia_data() {
        QTest::addColumn<QSizeF>("points");
        QTest::addColumn<QString>("media");
        QTest::newRow("4 x 6 portrait") << QSizeF(288, 432) << "na_index-4x6_4x6in";
        QTest::newRow("6 x 4 landscape") << QSizeF(432, 288) << "custom_6x4in_6x4in";
        QTest::newRow("A4 portrait")
            << QSizeF(595.275590551181, 841.8897637795275) << "iso_a4_210x297mm";
    }
    void bridgeJobCarriesItsPageSizeAsMedia() {
        QFETCH(QSizeF, points);
        QFETCH(QString, media);
        QCOMPARE(PrintBridge::mediaForPage(points), media);
        QVERIFY(m_cups->disable("Canon_SELPHY_CP1500"));  // kept pending: nothing to wait for
        const QByteArray pdf = PrintSpooler::bitmapPdf(halfRedHalfBlue(60, 40), 60, 40, 10, "t");
        const SpooledJob job =
            await(m_bridge->printPdf("Canon_SELPHY_CP1500", "PhotoBooth_1", pdf, points));
        QVERIFY(job.ok);
        const QList<PrivateCups::Job> jobs = m_cups->jobs("Canon_SELPHY_CP1500");
        QCOMPARE(jobs.size(), 1);
        // The id to follow the job by is the job's.
        QCOMPARE(job.jobId, jobs.first().id);
        QCOMPARE(jobs.first().title, QString("PhotoBooth_1"));
        QCOMPARE(m_cups->jobAttribute(jobs.first().id, "media"), media);
    }

    // What the job follower asks and does: a job's state until it ends, a
    // cancel, and a queue made to take jobs again.
    void jobsAreFollowedAndCancelled() {
        const int printed = m_cups->submitJob("DNP_DS-RX1HS", "printed");
        const int held = m_cups->submitHeldJob("DNP_DS-RX1HS", "held");
        QVERIFY(printed > 0 && held > 0);
        QVERIFY(waitForCups(m_clock, [&] {
            return await(m_spooler->jobState(printed)).state == SpoolerJobState::completed;
        }));
        SpoolerJobState state = await(m_spooler->jobState(held));
        QCOMPARE(state.answer, SpoolerJobState::Answer::known);
        QCOMPARE(state.state, int(SpoolerJobState::held));
        QVERIFY(!state.processed);
        QVERIFY(!state.ended());

        QCOMPARE(await(m_spooler->cancelJob(held)), QString());
        state = await(m_spooler->jobState(held));
        QCOMPARE(state.state, int(SpoolerJobState::canceled));
        QVERIFY(state.ended());
        // An ended job cannot be cancelled, and one CUPS never had is unknown.
        QVERIFY(!await(m_spooler->cancelJob(printed)).isEmpty());
        QCOMPARE(await(m_spooler->jobState(99999)).answer, SpoolerJobState::Answer::unknownJob);
    }

    void aQueueTakesJobsAgain_data() {
        QTest::addColumn<bool>("rejects");
        QTest::newRow("refusing jobs") << true;
        QTest::newRow("stopped") << false;
    }
    void aQueueTakesJobsAgain() {
        QFETCH(bool, rejects);
        QVERIFY(rejects ? m_cups->reject("Citizen_CZ-01") : m_cups->disable("Citizen_CZ-01"));
        QVERIFY(!await(m_spooler->queueState("Citizen_CZ-01"))->takesJobs());
        QCOMPARE(await(rejects ? m_spooler->acceptJobs("Citizen_CZ-01")
                               : m_spooler->resumeQueue("Citizen_CZ-01")),
                 QString());
        QVERIFY(await(m_spooler->queueState("Citizen_CZ-01"))->takesJobs());
    }

    // cups-pdf names its file after the job's title: the booth's titles come
    // out whole, whatever folder the queue writes into (the demo's is
    // longer than a title, and cups-pdf, reading the title its filters put
    // in the PostScript, ran on into that folder's name).
    void aJobTitleSurvivesIntoTheFileName_data() {
        QTest::addColumn<QString>("title");
        QTest::newRow("the system printer's") << "PhotoBooth_1740830400000";
        QTest::newRow("a DNP copy's") << "DNP_Print_1740830400000_2";
        QTest::newRow("a Citizen copy's") << "Citizen_Print_1740830400000";
    }
    void aJobTitleSurvivesIntoTheFileName() {
        QFETCH(QString, title);
        QTemporaryDir out;
        const QString folder = out.path() + "/a-folder-of-the-run-longer-than-any-title/prints";
        PrivateCups pdf({}, folder);
        QVERIFY2(pdf.start(), qPrintable(pdf.errorText()));
        QVERIFY2(pdf.addPdfQueue("Canon_SELPHY_CP1500"), qPrintable(pdf.errorText()));
        const QByteArray document =
            PrintSpooler::bitmapPdf(halfRedHalfBlue(60, 40), 60, 40, 10, title);
        const SpooledJob job =
            await(m_bridge->printPdf("Canon_SELPHY_CP1500", title, document, QSizeF(288, 432)));
        QVERIFY2(job.ok, qPrintable(job.error));
        const QString output = pdf.pdfOutput(job.jobId);
        QVERIFY2(!output.isEmpty(), qPrintable(pdf.errorLog()));
        QCOMPARE(QFileInfo(output).fileName(),
                 title + QStringLiteral("-job_%1.pdf").arg(job.jobId));
    }

    // A job's title is made of letters, digits, '-' and '_' only, and no
    // longer than a file name of cups-pdf's.
    void aJobTitleIsPlain_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("sent");
        QTest::newRow("plain") << "DNP_Print_1740830400000_1"
                               << "DNP_Print_1740830400000_1";
        QTest::newRow("blanks, a slash, brackets") << "PhotoBooth 1/2 (copy)"
                                                   << "PhotoBooth_1_2__copy_";
        QTest::newRow("nothing plain in it") << "照片"
                                             << "PhotoBooth";
        QTest::newRow("too long") << QString(70, 'a') << QString(64, 'a');
    }
    void aJobTitleIsPlain() {
        QFETCH(QString, title);
        QFETCH(QString, sent);
        QVERIFY(m_cups->disable("Canon_SELPHY_CP1500"));  // kept pending: nothing to wait for
        const QByteArray pdf = PrintSpooler::bitmapPdf(halfRedHalfBlue(60, 40), 60, 40, 10, "t");
        QVERIFY(await(m_bridge->printPdf("Canon_SELPHY_CP1500", title, pdf, QSizeF(288, 432))).ok);
        const QList<PrivateCups::Job> jobs = m_cups->jobs("Canon_SELPHY_CP1500");
        QCOMPARE(jobs.size(), 1);
        QCOMPARE(jobs.first().title, sent);
    }

    void deadServerAnswersAtOnce() {
        const QByteArray saved = qgetenv("CUPS_SERVER");
        qputenv("CUPS_SERVER", (m_home->path() + "/no-cupsd.sock").toUtf8());
        QCOMPARE(await(m_spooler->printerPortName("DNP_DS-RX1HS")), QString("DNP_DS-RX1HS"));
        QCOMPARE(await(m_spooler->dnpJobCount("DNP_DS-RX1HS")), 0);
        const SpoolerPageSize page = await(m_spooler->gdiPageSize("DNP_DS-RX1HS"));
        QCOMPARE(QSize(page.width, page.height), QSize(1844, 1240));
        QVERIFY(
            !await(m_spooler->gdiPrintImage("DNP_DS-RX1HS", halfRedHalfBlue(10, 10), 10, 10, "x"))
                 .ok);
        // A job's state is not known then: never taken for an end.
        const SpoolerJobState state = await(m_spooler->jobState(1));
        QCOMPARE(state.answer, SpoolerJobState::Answer::noAnswer);
        QVERIFY(state.error.contains("no-cupsd.sock"));
        QVERIFY(!await(m_spooler->cancelJob(1)).isEmpty());
        QString error;
        try {
            await(m_bridge->listPrinters());
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        // A queue of a server that cannot be asked is none that takes jobs.
        const std::optional<SpoolerQueueState> queue = await(m_spooler->queueState("DNP_DS-RX1HS"));
        const std::optional<bool> history = await(m_spooler->keepsJobHistory());
        qputenv("CUPS_SERVER", saved);
        QVERIFY2(error.contains("no-cupsd.sock"), qPrintable(error));
        QVERIFY(queue);
        QVERIFY(!queue->reachable);
        QVERIFY(!queue->canPrintNow());
        QVERIFY2(queue->error.startsWith("无法连接打印服务"), qPrintable(queue->error));
        QCOMPARE(history, std::nullopt);
    }

    // Which printer-state-reasons keep a queue's printer from printing.
    void aReasonCanHoldThePrinter_data() {
        QTest::addColumn<QStringList>("reasons");
        QTest::addColumn<QStringList>("blocking");
        QTest::newRow("none") << QStringList{"none"} << QStringList{};
        QTest::newRow("offline") << QStringList{"offline-report"} << QStringList{"offline-report"};
        QTest::newRow("out of paper")
            << QStringList{"media-empty-error", "toner-low-warning"}
            << QStringList{"media-empty-error"};
        QTest::newRow("warnings and reports only")
            << QStringList{"media-low-report", "toner-low-warning", "cups-waiting-for-job-completed"}
            << QStringList{};
    }
    void aReasonCanHoldThePrinter() {
        QFETCH(QStringList, reasons);
        QFETCH(QStringList, blocking);
        QVERIFY(m_cups->setStateReasons("Citizen_CZ-01", reasons));
        const std::optional<SpoolerQueueState> state =
            await(m_spooler->queueState("Citizen_CZ-01"));
        QVERIFY(state);
        QVERIFY(state->reachable);
        QCOMPARE(state->blockingReasons, blocking);
        QCOMPARE(state->canPrintNow(), blocking.isEmpty());
        QVERIFY(state->takesJobs());
    }

    // PreserveJobHistory as cupsd reads it (each row's answer is what a
    // private cupsd did with the same line): the last one counts, a '#'
    // starts a comment unless escaped, and a line longer than cupsd's line
    // goes on as the next one.
    void jobHistoryFromTheServersConfiguration_data() {
        QTest::addColumn<QByteArray>("conf");
        QTest::addColumn<int>("kept");  // -1: refused
        QTest::newRow("not set") << QByteArray("LogLevel info\n") << 1;
        QTest::newRow("Yes") << QByteArray("PreserveJobHistory Yes\n") << 1;
        QTest::newRow("a time") << QByteArray("PreserveJobHistory 1h\n") << 1;
        QTest::newRow("No") << QByteArray("PreserveJobHistory No\n") << 0;
        QTest::newRow("off, any case, tabbed") << QByteArray("  preservejobhistory\tOFF\n") << 0;
        QTest::newRow("disabled") << QByteArray("PreserveJobHistory Disabled\n") << 0;
        QTest::newRow("a time of 0") << QByteArray("PreserveJobHistory 0m\n") << 0;
        QTest::newRow("the last one counts")
            << QByteArray("PreserveJobHistory Yes\nPreserveJobHistory No\n") << 0;
        QTest::newRow("a comment") << QByteArray("# PreserveJobHistory No\n") << 1;
        QTest::newRow("another directive") << QByteArray("PreserveJobHistoryX No\n") << 1;
        QTest::newRow("a trailing comment")
            << QByteArray("PreserveJobHistory No # keep none\n") << 0;
        QTest::newRow("a trailing comment saying No")
            << QByteArray("PreserveJobHistory Yes #No\n") << 1;
        QTest::newRow("tabs before the comment")
            << QByteArray("PreserveJobHistory\tNo\t\t# keep none\t\n") << 0;
        QTest::newRow("a comment without a blank") << QByteArray("PreserveJobHistory off#x\n") << 0;
        const QByteArray commented =
            "LogLevel warn # quiet\n"
            "PreserveJobHistory No # none\n"
            "  # PreserveJobHistory Yes\n"
            "\n"
            "MaxJobs 500 # enough\n";
        QTest::newRow("several lines, comments between") << commented << 0;
        QTest::newRow("several lines, the last kept")
            << QByteArray("PreserveJobHistory No # none\nPreserveJobHistory 2d # two days\n") << 1;
        // The escaped '#' is the value's: no comment, and "No#..." is not No.
        QTest::newRow("an escaped #") << QByteArray("PreserveJobHistory No\\# keep none\n") << 1;
        QTest::newRow("CR LF lines")
            << QByteArray("LogLevel info\r\nPreserveJobHistory No # none\r\n") << 0;
        QTest::newRow("CR lines") << QByteArray("LogLevel info\rPreserveJobHistory No\r") << 0;
        QTest::newRow("a NUL ends the line")
            << QByteArray("PreserveJobHistory No\0 Yes\n", 27) << 0;
        QTest::newRow("a line past cupsd's line")
            << QByteArray("ServerAdmin ") +
                   QByteArray(int(CupsQueue::kServerConfigLineBytes) - 12, 'a') +
                   QByteArray("PreserveJobHistory No\n")
            << 0;
        QTest::newRow("past the limit")
            << QByteArray(int(CupsQueue::kMaxServerConfigBytes) + 1, '#') << -1;
    }
    void jobHistoryFromTheServersConfiguration() {
        QFETCH(QByteArray, conf);
        QFETCH(int, kept);
        const std::optional<bool> read = CupsQueue::jobHistoryKeptIn(conf);
        QCOMPARE(read, kept < 0 ? std::nullopt : std::optional<bool>(kept == 1));
    }

    // The booth reads its own server's setting; a server that keeps no
    // history says so, and one whose configuration is not the booth's to
    // read tells nothing.
    void jobHistoryOfTheServer_data() {
        QTest::addColumn<QByteArray>("extraConfig");
        QTest::addColumn<int>("kept");  // -1: not told
        QTest::newRow("kept") << QByteArray() << 1;
        QTest::newRow("not kept") << QByteArray("PreserveJobHistory No") << 0;
        QTest::newRow("not kept, with a comment")
            << QByteArray("PreserveJobHistory No # keep none") << 0;
        QTest::newRow("not readable")
            << QByteArray("PreserveJobHistory No\n<Location /admin/conf>\n  AuthType Default\n"
                          "  Require user lumora-nobody\n</Location>")
            << -1;
    }
    void jobHistoryOfTheServer() {
        QFETCH(QByteArray, extraConfig);
        QFETCH(int, kept);
        std::optional<bool> read;
        if (extraConfig.isEmpty()) {
            read = await(m_spooler->keepsJobHistory());
        } else {
            PrivateCups other(extraConfig);
            QVERIFY2(other.start(), qPrintable(other.errorText()));
            read = await(m_spooler->keepsJobHistory());
            other.stop();
        }
        QCOMPARE(read, kept < 0 ? std::nullopt : std::optional<bool>(kept == 1));
    }
};

LUMORA_TEST_MAIN(TestCupsPrintLayer)
#include "tst_cups_print_layer.moc"
