// The guest screens a newcomer meets first, against the demo backend in this
// process: a wrong access code is named in the screen's language, and the
// selection screen's preview shows each demo style's frame over the model.
#include <memory>

#include "../guest/guest_fixture.h"
#include "demo_backend.h"
#include "guest/ui/login_screen.h"
#include "guest/ui/login_widgets.h"
#include "guest/ui/selection_screen.h"
#include "guest/ui/selection_widgets.h"
#include "guest/ui/style_preview.h"
#include "support/screenshot.h"
#include "support/test_main.h"
#include "support/throwaway_ca.h"

namespace {

// The backend is told to accept this code. The refusal test types 111111, so the two must stay
// different.
const QString kCode = QStringLiteral("271828");

// The booth's window in a language, talking to the demo backend.
struct DemoBooth {
    // The backend is started before its origin is read, and the booth's API is pointed at that
    // origin before init() runs. A constructor cannot return a failure, so the result of start()
    // is kept in a flag that the tests check first.
    explicit DemoBooth(const QString& language) : booth(language) {
        ThrowawayCa& ca = ThrowawayCa::forTests();
        DemoBackend::Options options;
        options.accessCode = kCode;
        demo = std::make_unique<DemoBackend>(ca.certificate(ThrowawayCa::Server::Loopback),
                                             ca.key(ThrowawayCa::Server::Loopback), options);
        started = demo->start();
        booth.api.resetApi(demo->origin(), {}, demo->origin());
        booth.api.run(booth.api.api().init());
    }

    LoginScreen* login() { return booth.screen<LoginScreen>(); }
    // Clicks one pad key per character, found by the name pad_ plus the digit, so 271828 begins
    // with pad_2 and pad_7. When a key is missing, QVERIFY marks the test as failed but leaves
    // only this helper; the calling test runs on.
    void type(const QString& digits) {
        for (const QChar d : digits) {
            PadKey* key = login()->padKey(QStringLiteral("pad_") + d);
            QVERIFY(key);
            QTest::mouseClick(key, Qt::LeftButton);
        }
    }

    // Members are destroyed in reverse order of declaration, so the backend goes first and the
    // booth that talks to it goes last.
    GuestBooth booth;
    std::unique_ptr<DemoBackend> demo;
    bool started = false;
};

// Says nothing about which pictures are there or whether they decoded. A caller that has just
// switched styles must also compare the URL and check the image for null.
bool frameSettled(const StylePreview* preview) {
    return !preview->framePicture()->isLoading() && !preview->modelPicture()->isLoading();
}

}  // namespace

class TestDemoScreens : public QObject {
    Q_OBJECT
private slots:
    // Runs after every data row. The modality object is shared by the whole process, so a mode
    // left behind by one row would carry over into the next.
    void cleanup() { InputModality::instance().setMode(InputModality::Mode::touch); }

    void wrongCodeIsNamed_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("shown");
        QTest::newRow("zh") << "zh" << "登录口令错误，请确认后重试";
        QTest::newRow("en") << "en" << "Invalid access code";
    }
    void wrongCodeIsNamed() {
        QFETCH(QString, language);
        QFETCH(QString, shown);
        DemoBooth demo(language);
        QVERIFY2(demo.started, qPrintable(demo.demo->errorText()));
        QVERIFY(demo.login());
        demo.type(QStringLiteral("111111"));
        // No confirm key is pressed after the sixth digit: typing the full code must be enough to
        // bring the backend's answer.
        QVERIFY(demo.booth.runUntil([&] { return !demo.login()->errorText().isEmpty(); }));
        QCOMPARE(demo.login()->errorText(), shown);
        // The pad takes keys again after the refusal's pause.
        demo.booth.settle(1000);
        QVERIFY(demo.booth.runUntil([&] { return !demo.login()->isSubmitting(); }));
        QCOMPARE(demo.booth.router().currentPath(), QString("/login"));
        // The message has to outlast the pause, so that the guest can still read it once the pad
        // is free again.
        QCOMPARE(demo.login()->errorText(), shown);
        demo.booth.settle();
        QTest::qWait(300);
        QVERIFY(!saveScreenshot(demo.booth.app.get(), "demo_login_wrong_code_" + language).isEmpty());
    }

    // Every style the demo offers, chosen on the selection screen: the
    // preview lays its frame over the model, open where the photo goes.
    void previewShowsEachFrame_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("zh") << "zh";
        QTest::newRow("en") << "en";
    }
    void previewShowsEachFrame() {
        QFETCH(QString, language);
        DemoBooth demo(language);
        QVERIFY2(demo.started, qPrintable(demo.demo->errorText()));
        demo.type(kCode);
        // Reaching /home shows that the code was accepted; only then does the test move on to the
        // selection screen.
        QVERIFY(demo.booth.runUntil([&] { return demo.booth.router().currentPath() == "/home"; }));
        demo.booth.router().go("/selection");
        QCoreApplication::processEvents();
        auto* screen = demo.booth.screen<SelectionScreen>();
        QVERIFY(screen);
        // Styles and models load separately, and the cards are built from them, so both loads and
        // both sets of cards are awaited before a card is touched.
        QVERIFY(demo.booth.runUntil([&] {
            return !demo.booth.wedding.isLoadingStyles() && !demo.booth.wedding.isLoadingModels() &&
                   screen->styleCards().size() >= 4 && !screen->modelCards().isEmpty();
        }));
        const int count = int(screen->styleCards().size());
        // Goes backwards so that the first style is clicked last and is still selected for the
        // screenshot below. With four cards the order is 3, 2, 1, 0.
        for (int i = count - 1; i >= 0; --i) {
            StyleCard* card = screen->styleCards()[i];
            const QString name = QString::fromStdString(card->record().value("styleName", std::string()));
            QTest::mouseClick(card, Qt::LeftButton);
            QVERIFY(demo.booth.runUntil([&] {
                return demo.booth.wedding.selectedStyle() &&
                       demo.booth.wedding.selectedStyle()->value("styleId", Json()) == card->record()["styleId"];
            }));
            // The style's frame, decoded for the preview's box.
            const MultiGridTemplate layout = MultiGridTemplate::fromJson(card->record());
            QVERIFY2(layout.backImageUrl, qPrintable(name));
            StylePreview* preview = screen->preview();
            // The URL is compared as well as the loading state, since the picture of the style
            // clicked before could otherwise pass for this one.
            QVERIFY(demo.booth.runUntil([&] {
                return preview->framePicture()->url() == layout.backImageUrl && frameSettled(preview);
            }));
            const QImage frame = preview->framePicture()->image();
            QVERIFY2(!frame.isNull(), qPrintable(name));
            // Takes template units and scales them to the decoded picture, which may be smaller.
            // In a template 1200 wide shown by a frame picture 300 wide, x = 600 reads pixel 150.
            const auto alphaAt = [&](double x, double y) {
                return qAlpha(frame.pixel(int(x / layout.width * frame.width()), int(y / layout.height * frame.height())));
            };
            const TemplateSlot& slot = layout.gridList.last();
            // The middle of the last slot must be fully transparent, or the frame would hide the
            // photo; the point near the corner must be opaque, which rules out a picture that is
            // transparent throughout.
            QVERIFY2(alphaAt(slot.x + slot.width / 2, slot.y + slot.height / 2) == 0, qPrintable(name));
            QVERIFY2(alphaAt(4, 4) == 255, qPrintable(name));
        }
        // The first style, with its ribbon, as a guest meets it.
        QVERIFY(demo.booth.runUntil([&] {
            for (SelectionCard* card : screen->styleCards())
                if (card->picture()->isLoading()) return false;
            for (SelectionCard* card : screen->modelCards())
                if (card->picture()->isLoading()) return false;
            return frameSettled(screen->preview());
        }));
        // The cards' highlights move in real time.
        demo.booth.settle();
        QTest::qWait(300);
        QVERIFY(!saveScreenshot(demo.booth.app.get(), "demo_selection_" + language).isEmpty());
    }
};

LUMORA_TEST_MAIN(TestDemoScreens)
#include "tst_demo_screens.moc"
