/*
 * Tests the crop overlay from its arithmetic up to real clicks. The first test compares the
 * preview rectangle and the square crop window with worked numbers for several aspects and areas.
 * The second checks the clip path that leaves the window undimmed, then reads the pixels of a
 * rendered overlay. The last puts a counting widget beneath the overlay and clicks through the
 * host window, so a tap that slips past the overlay shows up in the counter.
 */
#include <QMouseEvent>
#include <QTest>

#include "camera/ui/camera_crop_overlay.h"
#include "capture_images.h"
#include "support/test_main.h"

namespace {

// Counts the presses that reach it.
class PressCounter : public QWidget {
public:
    using QWidget::QWidget;
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent* event) override {
        ++presses;
        event->accept();
    }
};

// Looks up the topmost child at the point, because QTest::mouseClick delivers to the widget it is
// given and would otherwise never show which widget covers which. With no child there, the window
// itself takes the click.
void clickAt(QWidget* window, QPoint at) {
    QWidget* target = window->childAt(at);
    if (!target) target = window;
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(window, at));
}

}  // namespace

// The viewfinder: where its window lies, what it dims and who gets taps.
class TestCameraCropOverlay : public QObject {
    Q_OBJECT
private slots:
    void geometry_data() {
        QTest::addColumn<double>("aspect");
        QTest::addColumn<QSize>("area");
        QTest::addColumn<QRectF>("preview");
        QTest::addColumn<QRectF>("window");
        QTest::newRow("16:9 in 1920x1080") << 16.0 / 9 << QSize(1920, 1080)
                                           << QRectF(0, 0, 1920, 1080) << QRectF(420, 0, 1080, 1080);
        // The height limits the fit: 1080 * 9 / 16 = 607.5 wide, with (1920 - 607.5) / 2 = 656.25
        // on either side. The crop window is a centred square of the shorter side, so its top is
        // (1080 - 607.5) / 2 = 236.25.
        QTest::newRow("9:16 in 1920x1080")
            << 9.0 / 16 << QSize(1920, 1080) << QRectF(656.25, 0, 607.5, 1080)
            << QRectF(656.25, 236.25, 607.5, 607.5);
        QTest::newRow("1 in 1920x1080") << 1.0 << QSize(1920, 1080) << QRectF(420, 0, 1080, 1080)
                                        << QRectF(420, 0, 1080, 1080);
        QTest::newRow("3:2 in a portrait 1080x1920")
            << 1.5 << QSize(1080, 1920) << QRectF(0, 600, 1080, 720) << QRectF(180, 600, 720, 720);
    }
    void geometry() {
        QFETCH(double, aspect);
        QFETCH(QSize, area);
        QFETCH(QRectF, preview);
        QFETCH(QRectF, window);
        QCOMPARE(fitAspectRect(aspect, QSizeF(area)), preview);
        CameraCropOverlay overlay(aspect, {});
        overlay.resize(area);
        QCOMPARE(overlay.previewArea(), preview);
        QCOMPARE(overlay.window(), window);
    }

    // Everything but the window is dimmed; the window stays clear.
    void theWindowIsCutOut() {
        const RectWindowClipper clipper(QRectF(420, 0, 1080, 1080));
        const QPainterPath path = clipper.clipPath(QSizeF(1920, 1080));
        QVERIFY(path.contains(QPointF(10, 540)));
        QVERIFY(path.contains(QPointF(1910, 540)));
        QVERIFY(!path.contains(QPointF(960, 540)));
        QVERIFY(!clipper.shouldReclip(RectWindowClipper(QRectF(420, 0, 1080, 1080))));
        QVERIFY(clipper.shouldReclip(RectWindowClipper(QRectF(0, 0, 10, 10))));

        QWidget host;
        host.resize(1920, 1080);
        host.setAutoFillBackground(true);
        QPalette white = host.palette();
        white.setColor(QPalette::Window, Qt::white);
        host.setPalette(white);
        auto* overlay = new CameraCropOverlay(16.0 / 9, {}, &host);
        overlay->resize(host.size());
        const QImage picture = host.grab().toImage();
        const QColor dim = picture.pixelColor(200, 540);
        // White under half-opaque black comes out near 127; the range leaves room for rounding.
        QVERIFY2(dim.red() > 110 && dim.red() < 145, qPrintable(dim.name()));  // 50 % black
        QCOMPARE(picture.pixelColor(700, 700), QColor(Qt::white));  // inside the window
    }

    // The overlay takes every tap; only its close button acts.
    void onlyTheCloseButtonActs() {
        QWidget window;
        window.resize(1920, 1080);
        // Created before the overlay, so it lies beneath it in the stacking order.
        auto* below = new PressCounter(&window);
        below->resize(window.size());
        int closes = 0;
        auto* overlay = new CameraCropOverlay(16.0 / 9, [&closes] { ++closes; }, &window);
        overlay->resize(window.size());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        clickAt(&window, QPoint(960, 540));   // the middle of the window
        clickAt(&window, QPoint(100, 540));   // the dimmed part
        // One pixel inside the window's left edge, which is at (1920 - 1080) / 2 = 420.
        clickAt(&window, QPoint(421, 2));     // the window's frame
        QCOMPARE(below->presses, 0);
        QCOMPARE(closes, 0);
        // A 40 pixel square, 24 pixels from the top and right edges, so its left is 1856.
        QCOMPARE(overlay->closeButton()->geometry(), QRect(1920 - 24 - 40, 24, 40, 40));
        clickAt(&window, overlay->closeButton()->geometry().center());
        QCOMPARE(closes, 1);
        QCOMPARE(below->presses, 0);
    }
};

LUMORA_TEST_MAIN(TestCameraCropOverlay)
#include "tst_camera_crop_overlay.moc"
