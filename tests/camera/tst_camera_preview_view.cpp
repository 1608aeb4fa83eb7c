/*
 * Tests what the preview view shows for each camera status, and how the DSLR's live view handles
 * its frames. Statuses are built by hand and passed straight to the view, so its manager needs no
 * strategies. The live view tests push JPEG frames through a scripted controller and wait for the
 * signal that a frame is shown, since decoding happens on another thread. Rendered pixels settle
 * what the widgets cannot answer themselves, such as a cut line of text or the orientation of a
 * frame.
 */
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include "camera/ui/camera_preview_view.h"
#include "camera_screen_fixture.h"
#include "support/test_main.h"

namespace {

// Paints the top left quarter of each side white on blue, so that after turning or mirroring the
// white corner tells the orientation.
QImage markedFrame(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(30, 60, 200));
    QPainter p(&image);
    p.fillRect(0, 0, size.width() / 4, size.height() / 4, Qt::white);
    return image;
}

// What the view shows, in words.
QString shown(const CameraPreviewView& view) {
    switch (view.shows()) {
        case CameraPreviewView::Shows::nothing: return "nothing";
        case CameraPreviewView::Shows::placeholder: return "placeholder";
        case CameraPreviewView::Shows::errorPanel: return "error panel";
        case CameraPreviewView::Shows::notReadyText: return "text";
        case CameraPreviewView::Shows::dslrLiveView: return "dslr live view";
        case CameraPreviewView::Shows::adapterPreview: return "adapter preview";
    }
    return {};
}

// A DSLR adapter on a scripted controller, started.
struct Dslr {
    // Waits for the start, so a test begins with a ready adapter. The members depend on one
    // another in the order they are declared, and the destructor disposes of the adapter while
    // hardware and controller still exist.
    Dslr() { start(adapter.initialize(std::nullopt)).wait(); }
    ~Dslr() { start(adapter.dispose()).wait(); }
    ScriptedDslrController controller;
    WindowsHardware hardware{controller, [] { return nullptr; }};
    DslrCameraAdapter adapter{[this]() -> WindowsHardware& { return hardware; }};
};

}  // namespace

// The camera view by status, and the DSLR's Live View.
class TestCameraPreviewView : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        LogService::instance().init();
        // Must run before a webcam adapter builds its preview: the widget expected for the ready
        // webcam is a CameraFrameView.
        CameraFrameView::installAsPreviewFactory();
    }

    void byStatus_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("shows");
        QTest::addColumn<QString>("text");
        // The first column reads state:detail, where the detail is the error's text or the kind of
        // adapter. "ready:uvc" is a ready status with a UVC adapter, plain "ready" one with none.
        QTest::newRow("off") << "off" << "nothing" << "";
        QTest::newRow("initializing") << "initializing" << "placeholder" << "";
        QTest::newRow("error with its text") << "error:USB 断开" << "error panel" << "USB 断开";
        QTest::newRow("error without a text") << "error" << "error panel" << "无法连接相机";
        QTest::newRow("ready without an adapter") << "ready" << "placeholder" << "";
        QTest::newRow("ready, built-in") << "ready:internal" << "text" << "相机未就绪";
        QTest::newRow("ready, UVC") << "ready:uvc" << "text" << "UVC 相机未就绪";
        QTest::newRow("ready, DSLR") << "ready:dslr" << "dslr live view" << "";
        QTest::newRow("ready, webcam") << "ready:webcam" << "adapter preview" << "";
    }
    void byStatus() {
        QFETCH(QString, status);
        QFETCH(QString, shows);
        QFETCH(QString, text);
        ScopedFakeClock clock;
        CameraManager manager(CameraStrategies{});
        CameraPreviewView view(manager);
        view.resize(640, 480);
        Dslr dslr;
        SyntheticCameraPlugin plugin;
        plugin.cameras = {SyntheticCamera{}};
        auto webcam = std::make_shared<WindowsCameraAdapter>(plugin);
        QVERIFY(*start(webcam->initialize(std::nullopt)).wait());

        CameraStatus s;
        const QString state = status.section(':', 0, 0);
        // Takes everything after the first colon, so an error text may contain colons of its own.
        const QString detail = status.section(':', 1);
        if (state == "initializing") s = CameraStatus::initializing(CameraType::uvc);
        if (state == "error") {
            s.state = CameraState::error;
            if (!detail.isEmpty()) s.error = detail;
        }
        if (state == "ready") {
            s.state = CameraState::ready;
            if (detail == "internal") s.adapter = std::make_shared<StartingInternalAdapter>();
            if (detail == "uvc") s.adapter = std::make_shared<StartingUvcAdapter>();
            // The adapter belongs to the local Dslr, so the shared pointer gets a deleter that
            // does nothing; the usual one would delete a member of a stack object.
            if (detail == "dslr") s.adapter = std::shared_ptr<CameraAdapter>(&dslr.adapter, [](auto*) {});
            if (detail == "webcam") s.adapter = webcam;
        }
        view.showStatus(s);
        QCOMPARE(shown(view), shows);
        QCOMPARE(view.shownText(), text);
        if (shows == "nothing") {
            QVERIFY(!view.content());
            // Not even a background: what lies beneath stays as it was.
            QImage canvas(view.size(), QImage::Format_RGB32);
            canvas.fill(Qt::red);
            // (A window's own background is left out: the view is a layer.)
            view.render(&canvas, QPoint(), QRegion(), QWidget::DrawChildren);
            QCOMPARE(canvas.pixel(320, 240), QColor(Qt::red).rgb());
        }
        if (status == "initializing")
            QVERIFY(qobject_cast<CameraInitializingPlaceholder*>(view.content()));
        if (shows == "error panel")
            QCOMPARE(qobject_cast<CameraErrorPanel*>(view.content())->message(), text);
        if (shows == "adapter preview") QVERIFY(qobject_cast<CameraFrameView*>(view.content()));
        // Lets the view drop its content while the adapters still exist. The DSLR is declared
        // after the view and so is destroyed before it, which would leave a live view pointing at
        // a dead adapter.
        view.showStatus(CameraStatus::off());
        start(webcam->dispose()).wait();
    }

    // The error panel's message shows whole, every line of it, at the sizes
    // the two capture screens give the preview.
    void theErrorMessageShowsWhole_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QSize>("size");
        const QString noCamera = CameraStatus::noCameraMessage();
        QTest::newRow("no camera, landscape") << noCamera << QSize(1920, 1080);
        QTest::newRow("no camera, portrait") << noCamera << QSize(1080, 1920);
        // Narrow enough to force the message onto several lines, where a height meant for one line
        // would cut it.
        QTest::newRow("no camera, narrow") << noCamera << QSize(300, 480);
        QTest::newRow("a long message")
            << QString("相机连接已断开，请检查 USB 线缆是否插好，然后重新打开本页面。").repeated(3)
            << QSize(1280, 800);
        QTest::newRow("lines of its own") << "USB 断开\n请重新连接相机" << QSize(640, 480);
    }
    void theErrorMessageShowsWhole() {
        QFETCH(QString, message);
        QFETCH(QSize, size);
        CameraManager manager(CameraStrategies{});
        CameraPreviewView view(manager);
        view.resize(size);
        view.show();
        CameraStatus s;
        s.state = CameraState::error;
        s.error = message;
        view.showStatus(s);
        // Lets the pending layout run, so the label has its final size before it is measured.
        QCoreApplication::processEvents();
        auto* panel = qobject_cast<CameraErrorPanel*>(view.content());
        QVERIFY(panel);
        QLabel* label = panel->messageLabel();
        // Collects the label's size, place and needed height, so a failure on one screen size can
        // be understood from the message alone.
        const QString where = QStringLiteral("%1x%2 at %3,%4 needs %5")
                                  .arg(label->width())
                                  .arg(label->height())
                                  .arg(label->x())
                                  .arg(label->y())
                                  .arg(label->heightForWidth(label->width()));
        // heightForWidth gives the height of the text wrapped at the label's present width; a
        // smaller label would lose lines.
        QVERIFY2(label->height() >= label->heightForWidth(label->width()), qPrintable(where));
        QVERIFY2(panel->rect().contains(label->geometry()), qPrintable(where));
        // No line is cut: the label's first and last pixel rows hold no ink.
        const QImage shot = panel->grab().toImage();
        // A label that is tall enough could still clip its text, so the pixels are checked as
        // well. Light text on a dark panel makes ink bright: a grey value of 60 or more in an edge
        // row means a glyph runs over it.
        for (int y : {label->geometry().top(), label->geometry().bottom()}) {
            for (int x = label->geometry().left(); x <= label->geometry().right(); ++x)
                QVERIFY2(qGray(shot.pixel(x, y)) < 60,
                         qPrintable(where + QStringLiteral(", ink at row %1").arg(y)));
        }
    }

    // A screen's own placeholder replaces the default one while starting.
    void aGivenPlaceholderIsUsed() {
        CameraManager manager(CameraStrategies{});
        CameraPreviewView view(manager);
        QPointer<QLabel> made;
        // The maker must parent its widget to the one it is given, and the view then uses exactly
        // that widget as its content.
        view.setPlaceholder([&made](QWidget* parent) -> QWidget* {
            made = new QLabel("mine", parent);
            return made;
        });
        view.showStatus(CameraStatus::initializing(CameraType::dslr));
        QVERIFY(made);
        QCOMPARE(view.content(), made.data());
    }

    // No frame yet: the loading text. Then each frame decodes off the UI
    // thread; the last one stays up until the next has decoded, frames that
    // come during a decode are dropped, an undecodable one changes nothing.
    void theDslrLiveViewKeepsItsLastFrame() {
        Dslr dslr;
        DslrLiveView live(&dslr.adapter, false, 0);
        live.resize(480, 320);
        QCOMPARE(live.frameView()->spec().placeholderText, QString("DSLR 预览加载中..."));
        QVERIFY(live.shownFrame().isNull());

        // Connected before the frame is sent, so the signal cannot be missed.
        QSignalSpy shownSpy(&live, &DslrLiveView::frameShown);
        dslr.controller.setFrame(CaptureImages::jpeg(markedFrame({96, 64})));
        // The decode begins within setFrame itself, while its result is delivered later.
        QVERIFY(live.isDecoding());
        QVERIFY(shownSpy.wait(5000));
        QCOMPARE(live.shownFrame().size(), QSize(96, 64));

        const int started = live.decodesStarted();
        dslr.controller.setFrame(CaptureImages::jpeg(markedFrame({120, 80})));
        QCOMPARE(live.shownFrame().size(), QSize(96, 64));  // until the next has decoded
        dslr.controller.setFrame(CaptureImages::jpeg(markedFrame({150, 100})));
        // The 120x80 frame is being decoded when 150x100 and 180x120 arrive. Only the newest needs
        // to follow, so 180x120 must end up on screen.
        dslr.controller.setFrame(CaptureImages::jpeg(markedFrame({180, 120})));
        QVERIFY(spinUntil([&] { return live.shownFrame().size() == QSize(180, 120) && !live.isDecoding(); }));
        // At most two decodes for three frames: one for the first and one for the latest, so a
        // slow decoder cannot build up a queue.
        QVERIFY(live.decodesStarted() - started <= 2);

        // The length is given by hand: three escaped bytes and the seven characters of " broken".
        // The space also ends the last hex escape, which would otherwise take in the b.
        dslr.controller.setFrame(QByteArray("\xFF\xD8\xFF broken", 10));
        QVERIFY(spinUntil([&] { return !live.isDecoding(); }));
        // Lets a late result reach the view, so the check shows that the failed decode really left
        // the old frame alone.
        CameraScreenRig::settle();
        QCOMPARE(live.shownFrame().size(), QSize(180, 120));
    }

    // The DSLR frame is turned (quarter turns modulo 4), then mirrored.
    void theDslrFrameTurnsThenMirrors_data() {
        QTest::addColumn<int>("turns");
        QTest::addColumn<bool>("mirror");
        QTest::addColumn<QString>("corner");
        // A quarter turn moves the mark from top left to top right, and mirroring brings it back,
        // so one turn then mirrored gives "tl". In the other order the mark would end at the
        // bottom right, which makes that row the proof of the order.
        QTest::newRow("none") << 0 << false << "tl";
        QTest::newRow("five quarter turns are one") << 5 << false << "tr";
        QTest::newRow("one turn, then mirrored") << 1 << true << "tl";
        QTest::newRow("mirrored") << 0 << true << "tr";
    }
    void theDslrFrameTurnsThenMirrors() {
        QFETCH(int, turns);
        QFETCH(bool, mirror);
        QFETCH(QString, corner);
        Dslr dslr;
        CameraManager manager(CameraStrategies{});
        CameraPreviewView view(manager);
        // Square like the frame, so the turned picture still fills the view and the mark lies in a
        // corner of the grab.
        view.resize(400, 400);
        CameraStatus s;
        s.state = CameraState::ready;
        // Not owned here either; this time the DSLR is declared before the view and outlives it.
        s.adapter = std::shared_ptr<CameraAdapter>(&dslr.adapter, [](auto*) {});
        view.setQuarterTurns(turns);
        view.setMirror(mirror);
        view.showStatus(s);
        auto* live = qobject_cast<DslrLiveView*>(view.content());
        QVERIFY(live);
        // The mask keeps the turns within 0 to 3: 5 & 3 = 1.
        QCOMPARE(live->frameView()->spec().quarterTurns, turns & 3);
        QSignalSpy shownSpy(live, &DslrLiveView::frameShown);
        dslr.controller.setFrame(CaptureImages::jpeg(markedFrame({400, 400})));
        QVERIFY(shownSpy.wait(5000));
        const QImage picture = view.grab().toImage();
        QCOMPARE(CaptureImages::markedCorner(picture), corner);
    }
};

LUMORA_TEST_MAIN(TestCameraPreviewView)
#include "tst_camera_preview_view.moc"
