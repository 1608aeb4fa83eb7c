#include <QTest>

#include "platform/page_fit.h"
#include "printing/dnp_windows_adapter.h"
#include "printing/system_printer.h"
#include "printing_fixture.h"
#include "support/test_main.h"

using namespace PrintingFixture;

namespace {

// The rendered pages' resolution: a page pixel is 1/100 inch.
constexpr int kRenderDpi = 100;

// Where the picture landed on a rendered page: the box of its (non-white)
// pixels, and where its dark top-left mark went.
struct Landing {
    QSize page;
    QRect box;
    QPoint mark;
};

Landing landingOn(const QImage& rendered) {
    Landing found;
    found.page = rendered.size();
    const QImage image = rendered.convertToFormat(QImage::Format_RGB32);
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    qint64 markX = 0, markY = 0, marks = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = line[x];
            if (qMin(qRed(p), qMin(qGreen(p), qBlue(p))) >= 220) continue;
            left = qMin(left, x);
            right = qMax(right, x);
            top = qMin(top, y);
            bottom = qMax(bottom, y);
            if (qMax(qRed(p), qMax(qGreen(p), qBlue(p))) < 60) {
                markX += x;
                markY += y;
                ++marks;
            }
        }
    }
    if (right >= 0) found.box = QRect(QPoint(left, top), QPoint(right, bottom));
    if (marks) found.mark = QPoint(int(markX / marks), int(markY / marks));
    return found;
}

QString describe(const Landing& l) {
    return QStringLiteral("page %1x%2, picture at %3,%4 %5x%6, mark at %7,%8")
        .arg(l.page.width())
        .arg(l.page.height())
        .arg(l.box.x())
        .arg(l.box.y())
        .arg(l.box.width())
        .arg(l.box.height())
        .arg(l.mark.x())
        .arg(l.mark.y());
}

}  // namespace

// The picture on the page, on both print routes: the system printers' PDF
// (through CUPS to cups-pdf) and the DNP page bitmap (through CUPS to a raw
// queue), each page rendered and measured. A picture of the page's shape
// (within 2 %) fills it; any other keeps its shape, centred between white
// margins.
class TestPageFit : public QObject {
    Q_OBJECT

    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<PrivateCups> m_cups;
    std::unique_ptr<VendorStat> m_vendor;
    std::unique_ptr<HardwareService> m_hardware;
    FakeClock m_clock;
    QTemporaryDir m_files;

    template <typename T>
    T await(QCoro::Task<T> task) {
        return runToEnd(m_clock, std::move(task));
    }

    // Prints the picture on the route and answers the page the printer got,
    // kept under print-output/ as name.
    QString printed(const QString& route, const QString& picture, const QString& name) {
        if (route == QLatin1String("pdf")) {
            SystemPrinter driver(*m_hardware);
            await(driver.selectPrinter({{"name", "Canon_SELPHY_CP1500"}}));
            const QVariantMap result = await(driver.printImage(picture, "Canon", 1, std::nullopt));
            if (result.value("status") != "success") return {};
            const QList<PrivateCups::Job> jobs = m_cups->jobs("Canon_SELPHY_CP1500");
            if (jobs.isEmpty()) return {};
            return keepOutput(m_cups->pdfOutput(jobs.last().id), name + ".pdf");
        }
        const QString queue = route == QLatin1String("dnp-4x6") ? "DNP_DS820" : "DNP_DS-RX1HS";
        DnpWindowsAdapter driver(*m_hardware);
        await(driver.selectPrinter({{"name", queue}}));
        const QVariantMap result = await(driver.printImage(picture, "DNP", 1, std::nullopt));
        if (result.value("status") != "success") return {};
        m_cups->waitUntilIdle(queue);
        const QList<PrivateCups::Job> jobs = m_cups->jobs(queue);
        if (jobs.isEmpty()) return {};
        return keepOutput(m_cups->receivedDocument(jobs.last().id), name + ".pdf");
    }

private slots:
    void initTestCase() {
        m_home = std::make_unique<TempHome>();
        LogService::instance().init();
        m_clock.install();
        if (!PrivateCups::unavailableReason().isEmpty()) return;
        m_cups = std::make_unique<PrivateCups>();
        QVERIFY2(m_cups->start(), qPrintable(m_cups->errorText()));
        QVERIFY2(m_cups->addStandardQueues(), qPrintable(m_cups->errorText()));
        m_vendor = std::make_unique<VendorStat>();
        m_hardware = hardwareWith(vendorLibraryDir("full"));
    }
    void init() {
        if (!m_cups) return;
        QVERIFY2(m_cups->resetStandardQueues(), qPrintable(m_cups->errorText()));
        // One DNP queue with 4 x 6 paper (a portrait page of 1200 x 1800 at
        // 300 dpi); the other keeps no media: the DNP page of 1844 x 1240.
        QVERIFY2(m_cups->setQueueOption("DNP_DS820", "media-default=na_index-4x6_4x6in"),
                 qPrintable(m_cups->errorText()));
        m_vendor->reset();
    }
    void cleanupTestCase() {
        m_hardware.reset();
        m_vendor.reset();
        m_cups.reset();
        m_home.reset();
    }

    // The rule itself, where its edges are.
    void placement_data() {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QSize>("page");
        QTest::addColumn<QRect>("place");
        QTest::newRow("same shape") << QSize(1200, 1800) << QSize(400, 600) << QRect(0, 0, 400, 600);
        QTest::newRow("2 % wider: stretched")
            << QSize(1224, 1800) << QSize(400, 600) << QRect(0, 0, 400, 600);
        QTest::newRow("3 % wider: fitted")
            << QSize(1236, 1800) << QSize(400, 600) << QRect(0, 9, 400, 582);
        QTest::newRow("4:5 on 2:3") << QSize(1200, 1500) << QSize(400, 600)
                                    << QRect(0, 50, 400, 500);
        QTest::newRow("1:1 on the DNP page")
            << QSize(1000, 1000) << QSize(1844, 1240) << QRect(302, 0, 1240, 1240);
        QTest::newRow("nothing to place") << QSize(0, 10) << QSize(400, 600) << QRect();
        QTest::newRow("shrinks to nothing") << QSize(1, 100000) << QSize(400, 600) << QRect();
    }
    void placement() {
        QFETCH(QSize, picture);
        QFETCH(QSize, page);
        QFETCH(QRect, place);
        QCOMPARE(PageFit::placement(picture, page), place);
    }

    // Pictures of 4:5, 2:3 and 2:3 ± 1 % (upright and lying) on 4 x 6 paper:
    // the PDF page follows the picture's orientation; the DNP pages are a
    // portrait 4 x 6 sheet and the landscape 1844 x 1240 page, for which
    // an upright picture turns clockwise and is compared after the turn.
    void pictureOnThePage_data() {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<bool>("fills");
        QTest::addColumn<bool>("turned");
        const struct {
            const char* name;
            QSize size;
            bool fills;
        } pictures[] = {{"4:5", QSize(1200, 1500), false},
                        {"2:3", QSize(1200, 1800), true},
                        {"2:3 + 1 %", QSize(1212, 1800), true},
                        {"2:3 - 1 %", QSize(1188, 1800), true},
                        {"5:4 lying", QSize(1500, 1200), false},
                        {"3:2 + 1 % lying", QSize(1818, 1200), true}};
        for (const char* route : {"pdf", "dnp-4x6", "dnp"}) {
            for (const auto& p : pictures) {
                const bool lying = p.size.width() > p.size.height();
                const bool turned = (QByteArray(route) == "dnp-4x6" && lying) ||
                                    (QByteArray(route) == "dnp" && !lying);
                QTest::addRow("%s, %s", route, p.name) << route << p.size << p.fills << turned;
            }
        }
    }
    void pictureOnThePage() {
        PRIVATE_CUPS_OR_SKIP();
        QFETCH(QString, route);
        QFETCH(QSize, picture);
        QFETCH(bool, fills);
        QFETCH(bool, turned);
        const QString name = QStringLiteral("page_fit_%1_%2x%3")
                                 .arg(route)
                                 .arg(picture.width())
                                 .arg(picture.height());
        const QString file =
            writeImage(m_files.path(), name + ".jpg", picture.width(), picture.height());
        const QString pdf = printed(route, file, name);
        QVERIFY2(!pdf.isEmpty(), qPrintable(m_cups->errorLog()));
        const QImage rendered(renderFirstPage(pdf, kRenderDpi));
        QVERIFY(!rendered.isNull());
        const Landing landed = landingOn(rendered);
        const QString seen = describe(landed);
        QVERIFY2(!landed.box.isEmpty(), qPrintable(seen));

        // The page's orientation and size: the picture's own on the PDF
        // route, the queue's paper on the DNP route.
        const QSize page = landed.page;
        QSizeF inches(4, 6);
        if (route == "pdf" && picture.width() > picture.height()) inches.transpose();
        if (route == "dnp") inches = QSizeF(1844 / 300.0, 1240 / 300.0);
        // pdftoppm rounds a page of fractional pixels up.
        QVERIFY2(qAbs(page.width() - inches.width() * kRenderDpi) <= 2 &&
                     qAbs(page.height() - inches.height() * kRenderDpi) <= 2,
                 qPrintable(seen));

        // The picture's shape as it lies on the page, and as it came out.
        const QSize upright = turned ? picture.transposed() : picture;
        const double wanted = double(upright.width()) / upright.height();
        const double shown = double(landed.box.width()) / landed.box.height();
        // One rendered pixel of rounding on either side.
        const double pixel = 2.0 / qMin(landed.box.width(), landed.box.height());
        QVERIFY2(qAbs(shown / wanted - 1) <= PageFit::kStretchTolerance + pixel, qPrintable(seen));
        if (fills) {
            QVERIFY2(qAbs(landed.box.left()) <= 1 && qAbs(landed.box.top()) <= 1 &&
                         qAbs(page.width() - 1 - landed.box.right()) <= 1 &&
                         qAbs(page.height() - 1 - landed.box.bottom()) <= 1,
                     qPrintable(seen));
        } else {
            // Its shape kept, centred, touching two opposite edges.
            QVERIFY2(qAbs(shown / wanted - 1) <= pixel, qPrintable(seen));
            const int marginX = page.width() - landed.box.width();
            const int marginY = page.height() - landed.box.height();
            QVERIFY2((marginX <= 2) != (marginY <= 2), qPrintable(seen));
            QVERIFY2(qAbs(landed.box.left() - (page.width() - 1 - landed.box.right())) <= 2,
                     qPrintable(seen));
            QVERIFY2(qAbs(landed.box.top() - (page.height() - 1 - landed.box.bottom())) <= 2,
                     qPrintable(seen));
        }
        // The picture's top-left mark: at the top left, or at the top right
        // after a clockwise turn.
        const QPoint centre = landed.box.center();
        QVERIFY2(landed.mark.y() < centre.y(), qPrintable(seen));
        QVERIFY2(turned ? landed.mark.x() > centre.x() : landed.mark.x() < centre.x(),
                 qPrintable(seen));
    }
};

LUMORA_TEST_MAIN(TestPageFit)
#include "tst_page_fit.moc"
