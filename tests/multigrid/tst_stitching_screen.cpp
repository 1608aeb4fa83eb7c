#include <QLabel>

#include "multigrid/ui/multi_grid_result_screen.h"
#include "multigrid/ui/stitching_screen.h"
#include "strip_screens_fixture.h"
#include "support/test_main.h"

using namespace StripScreens;

namespace {

QByteArray sticker(QColor colour) {
    QImage image(40, 40, QImage::Format_ARGB32);
    image.fill(colour);
    return Road::encoded(image, "PNG");
}

TemplateDecoration decoration(const QString& url, double x) {
    return TemplateDecoration{x, 30, 40, 40, url};
}

QAbstractButton* dialogButton(GuestBooth& booth, const char* name) {
    DialogRoute* top = booth.overlay().topDialog();
    return top ? top->content()->findChild<QAbstractButton*>(name) : nullptr;
}

QString dialogMessage(GuestBooth& booth) {
    DialogRoute* top = booth.overlay().topDialog();
    QLabel* label = top ? top->content()->findChild<QLabel*>("stitch_error_message") : nullptr;
    return label ? label->text() : QString();
}

const QString kBrokenKey = QStringLiteral("assets/luts/Broken.cube");

// The invert filter and one whose cube does not read.
class InvertAndBrokenAssets : public InvertAssets {
public:
    QStringList keys() const override { return {kInvertKey, kBrokenKey}; }
    std::optional<QByteArray> read(const QString& key) const override {
        if (key == kBrokenKey) return QByteArray("LUT_3D_SIZE 2\n1 1 1\n");
        return InvertAssets::read(key);
    }
};

QString entryIdOf(const QString& path) {
    for (const LutEntryPtr& entry : LutService::instance().luts()) {
        if (entry->path == path) return entry->id;
    }
    return {};
}

}  // namespace

class TestStitchingScreen : public QObject {
    Q_OBJECT
private slots:
    // Offline: nothing goes to the backend, the strip is still made.
    void offlineStitchesWithoutUpload() {
        StripBooth f;
        f.booth.wedding.setOfflineMode(true);
        seedShots(f.strip(), layout(2), 2);
        f.open<StitchingScreen>("/multi-grid/stitching");
        QVERIFY(f.booth.runUntil([&] { return f.path() == "/multi-grid/result"; }));
        QVERIFY(f.strip().resultBytes());
        QCOMPARE(f.count(kUploadPath), 0);
        QCOMPARE(f.count(kDrawPath), 0);
        // The result screen needs no backend offline: it marks the strip
        // synced once its first frame is up.
        QVERIFY(f.booth.runUntil([&] { return f.strip().synced(); }));
        f.booth.wedding.setOfflineMode(false);
    }

    // Fewer shots than slots: the dialog, no upload, and Try Again shows it
    // again; Close goes back to the templates.
    void missingShots() {
        StripBooth f;
        seedShots(f.strip(), layout(4), 3);
        auto* screen = f.open<StitchingScreen>("/multi-grid/stitching");
        f.booth.settle();
        QCOMPARE(dialogMessage(f.booth), QString("部分照片数据丢失"));
        QVERIFY(screen->isRunning());
        screen->runStitchJob();  // a second start while the dialog is open
        f.booth.settle();
        QCOMPARE(f.booth.overlay().dialogs().size(), 1);
        QTest::mouseClick(dialogButton(f.booth, "stitch_error_retry"), Qt::LeftButton);
        f.booth.settle();
        QCOMPARE(dialogMessage(f.booth), QString("部分照片数据丢失"));
        QCOMPARE(f.count(kUploadPath), 0);
        QVERIFY(!f.strip().resultBytes());
        QTest::mouseClick(dialogButton(f.booth, "stitch_error_close"), Qt::LeftButton);
        f.booth.settle();
        QCOMPARE(f.path(), QString("/multi-grid/templates"));
    }

    void noTemplate() {
        StripBooth f;
        f.open<StitchingScreen>("/multi-grid/stitching");
        f.booth.settle();
        QCOMPARE(dialogMessage(f.booth), QString("模板数据丢失"));
    }

    // Decorations that cannot be fetched, or are not pictures, are left
    // out; the good ones stay, in list order, and the preview carries them.
    void decorationsPartlyFailing() {
        StripBooth f;
        f.booth.wedding.setOfflineMode(true);
        const QString origin = f.booth.api.backend.origin();
        f.booth.api.backend.serveFile("/files/good.png", sticker(QColor(250, 0, 250)), "image/png");
        f.booth.api.backend.serveFile("/files/text.png", "this is no picture", "image/png");
        MultiGridTemplate t = layout(2);
        t.imageList = {decoration(origin + "/files/good.png", 30),
                       decoration(origin + "/files/missing.png", 100),
                       decoration(origin + "/files/text.png", 170),
                       TemplateDecoration{0, 0, 10, 10, QString()}};
        seedShots(f.strip(), t, 2);
        f.open<StitchingScreen>("/multi-grid/stitching");
        QVERIFY(f.booth.runUntil([&] { return f.path() == "/multi-grid/result"; }));
        QVERIFY(f.strip().decorationLayers());
        QCOMPARE(f.strip().decorationLayers()->size(), 1);
        QCOMPARE(f.strip().decorationLayers()->first().x, 30.0);
        const QImage preview = QImage::fromData(*f.strip().resultBytes());
        QCOMPARE(preview.pixelColor(50, 50), QColor(250, 0, 250));
        const QImage plain = QImage::fromData(*f.strip().stitchedBytes());
        QVERIFY(plain.pixelColor(50, 50) != QColor(250, 0, 250));
        f.booth.wedding.setOfflineMode(false);
    }

    // The draw answers while a decoration is still on its way: every photo
    // goes up once, one draw, and the strip and its style once the render
    // ended, so the strip is synced.
    void drawAnsweredBeforeTheRender() {
        StripBooth f;
        auto gate = std::make_shared<ReplyGate>();
        const QByteArray bytes = sticker(QColor(0, 200, 255));
        f.booth.api.backend.handle("/files/slow.png", [gate, bytes](const LoopbackRequest&) {
            return LoopbackReply::heldBy(gate, LoopbackReply::file(bytes, "image/png"));
        });
        MultiGridTemplate t = layout(2);
        t.imageList = {decoration(f.booth.api.backend.origin() + "/files/slow.png", 30)};
        seedShots(f.strip(), t, 2);
        auto* screen = f.open<StitchingScreen>("/multi-grid/stitching");
        screen->runStitchJob();  // a repeated start does nothing
        QVERIFY(f.booth.runUntil([&] {
            return gate->waiting() == 1 && f.count(kDrawPath) == 1 && !f.strip().isUploading();
        }));
        QCOMPARE(f.strip().resultId(), std::optional<QString>(f.resultId));
        QCOMPARE(f.stripUploads(), 0);
        QCOMPARE(f.path(), QString("/multi-grid/stitching"));
        gate->open();
        QVERIFY(f.booth.runUntil(
            [&] { return f.path() == "/multi-grid/result" && f.strip().synced(); }));
        QCOMPARE(f.photoUploads(), 2);
        QCOMPARE(f.count(kDrawPath), 1);
        QCOMPARE(f.stripUploads(), 1);
        QCOMPARE(f.count(kStylePath), 1);
        QCOMPARE(f.strip().resultId(), std::optional<QString>(f.resultId));
        QCOMPARE(stripTempFiles(), QStringList());
    }

    // A capture that does not decode loses no shot: the strip is made
    // without it or the dialog offers a new try, and the shots stay.
    void captureThatDoesNotDecode() {
        StripBooth f;
        f.booth.wedding.setOfflineMode(true);
        f.strip().selectTemplate(layout(2));
        f.strip().addShot(MultiGridPhoto{QByteArray("not a jpeg at all"), QByteArray("nor this")});
        f.strip().addShot(MultiGridPhoto{photo(Qt::green), {}});
        f.open<StitchingScreen>("/multi-grid/stitching");
        QVERIFY(f.booth.runUntil(
            [&] { return f.path() == "/multi-grid/result" || f.booth.overlay().topDialog(); }));
        QCOMPARE(f.strip().filledShotCount(), 2);
        QCOMPARE(f.strip().shots().at(1)->hdBytes, photo(Qt::green));
        f.booth.wedding.setOfflineMode(false);
    }

    // The filter picked in the review is baked into the strip; a bake that
    // fails leaves the photo as it is and says why in the log, so that an
    // operator can tell why a strip came out without its look.
    void aFilterThatIsNotBakedIsLogged_data() {
        QTest::addColumn<QString>("filter");  // invert, broken, gone
        QTest::addColumn<bool>("badPhoto");
        QTest::addColumn<QString>("reason");  // the warning's text after the prefix; none
        QTest::newRow("baked") << "invert" << false << "";
        QTest::newRow("a photo that does not decode") << "invert" << true << "cannot decode the image";
        QTest::newRow("a cube that does not read")
            << "broken" << false << "the cube of Broken (assets/luts/Broken.cube) could not be read";
        QTest::newRow("a filter no longer listed") << "gone" << false << "the filter gone is no longer listed";
    }
    void aFilterThatIsNotBakedIsLogged() {
        QFETCH(QString, filter);
        QFETCH(bool, badPhoto);
        QFETCH(QString, reason);
        StripBooth f;
        LutService::instance().setAssetSource(std::make_shared<InvertAndBrokenAssets>());
        QFuture<void> loading = LutService::instance().loadLuts();
        QVERIFY(f.booth.runUntil([&] { return loading.isFinished(); }));
        f.booth.wedding.setOfflineMode(true);
        f.strip().selectTemplate(layout(2));
        f.strip().addShot(MultiGridPhoto{badPhoto ? QByteArray("not a jpeg at all") : photo(Qt::green),
                                         QByteArray("thumb")});
        f.strip().addShot(MultiGridPhoto{photo(Qt::green), {}});
        const QString id = filter == "invert" ? entryIdOf(kInvertKey)
                           : filter == "broken" ? entryIdOf(kBrokenKey)
                                                : QStringLiteral("gone");
        QVERIFY(!id.isEmpty());
        f.strip().setSelectedFilterId(id);
        f.open<StitchingScreen>("/multi-grid/stitching");
        QVERIFY(f.booth.runUntil([&] { return f.path() == "/multi-grid/result"; }));
        const QStringList warnings =
            f.booth.api.logText().split('\n').filter("[StripFilter] 滤镜未能应用，拼图使用原图: ");
        if (reason.isEmpty()) {
            QCOMPARE(warnings, QStringList());
        } else {
            QCOMPARE(warnings.size(), 1);
            QVERIFY2(warnings[0].startsWith("[W] ") && warnings[0].contains(reason),
                     qPrintable(warnings[0]));
        }
        // The second photo's slot: inverted green where the look applies.
        const QImage strip = QImage::fromData(*f.strip().stitchedBytes());
        const QColor seen = strip.pixelColor(590, 370);
        const bool inverted = filter == "invert";
        QVERIFY2(inverted ? seen.green() < 100 : seen.green() > 150, qPrintable(seen.name()));
        f.booth.wedding.setOfflineMode(false);
    }

    // Back, Backspace and a system back are all refused while it runs.
    void backIsRefused() {
        StripBooth f;
        auto gate = std::make_shared<ReplyGate>();
        f.booth.api.backend.handle("/files/frame.png", [gate](const LoopbackRequest&) {
            return LoopbackReply::heldBy(gate,
                                         LoopbackReply::file(sticker(Qt::white), "image/png"));
        });
        MultiGridTemplate t = layout(2);
        t.styleImageUrl = f.booth.api.backend.origin() + "/files/frame.png";
        seedShots(f.strip(), t, 2);
        f.booth.router().go("/home");
        f.booth.router().push("/multi-grid/stitching");
        Road::firstFrame();
        pressKey(Qt::Key_Backspace);
        pressKey(Qt::Key_Escape);
        QVERIFY(!f.booth.router().pop());
        Road::firstFrame();
        QCOMPARE(f.path(), QString("/multi-grid/stitching"));
        gate->open();
        QVERIFY(f.booth.runUntil([&] { return f.path() == "/multi-grid/result"; }));
    }

    void screenshots_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("zh") << "zh";
        QTest::newRow("en") << "en";
    }
    void screenshots() {
        QFETCH(QString, language);
        {
            StripBooth f(language);
            auto gate = std::make_shared<ReplyGate>();
            f.booth.api.backend.handle("/files/frame.png", [gate](const LoopbackRequest&) {
                return LoopbackReply::heldBy(gate,
                                             LoopbackReply::file(sticker(Qt::white), "image/png"));
            });
            MultiGridTemplate t = layout(2);
            t.styleImageUrl = f.booth.api.backend.origin() + "/files/frame.png";
            seedShots(f.strip(), t, 2);
            f.open<StitchingScreen>("/multi-grid/stitching");
            f.booth.settle(400);
            QTest::qWait(300);
            QVERIFY(!saveScreenshot(f.booth.app.get(), "strip_stitching_" + language).isEmpty());
            gate->open();
            QVERIFY(f.booth.runUntil([&] { return f.path() == "/multi-grid/result"; }));
        }
        {
            StripBooth f(language);
            seedShots(f.strip(), layout(4), 3);
            f.open<StitchingScreen>("/multi-grid/stitching");
            f.booth.settle(400);
            QVERIFY(f.booth.overlay().topDialog());
            QVERIFY(
                !saveScreenshot(f.booth.app.get(), "strip_stitching_failed_" + language).isEmpty());
        }
    }
};

LUMORA_TEST_MAIN(TestStitchingScreen)
#include "tst_stitching_screen.moc"
