/*
 * Opens the generating page on a scripted backend and checks three things: the text the guest
 * reads, the requests the backend receives and what the wedding session holds afterwards. A test
 * fills the session first (style, model, usually a photo) and scripts the replies, then opens the
 * page, because opening it starts the upload or the render. Replies arrive only while an event
 * loop is pumped with runUntil, and the polls also need the fake clock moved by hand. GuestBooth
 * supplies the full application; BareHost supplies just a router and the session.
 */
#include <QStackedWidget>

#include "support/placeholder_screen.h"
#include "guest/ui/generating_screen.h"
#include "app/json_text.h"
#include "road_fixture.h"
#include "support/screenshot.h"
#include "support/test_main.h"

namespace {

// The same strings key the scripted replies and the request counts. If one drifted from the path
// the page really calls, the checks for 0 requests would pass for the wrong reason.
const QString kCollect = QStringLiteral("/api/app/b/product/image/collect/original");
const QString kDraw = QStringLiteral("/api/app/b/product/image/draw/submit");
const QString kPoll = QStringLiteral("/api/app/b/product/image/result/draw/list");
const QString kCancel = QStringLiteral("/api/app/b/product/image/cancel");

// Sets the two choices a render needs besides the photo. noLocalisationIsChinese takes the model
// away again to reach the failure for missing parameters.
void chooseStyleAndModel(WeddingProvider& wedding) {
    wedding.setSelectedStyle(Json::object({{"styleId", 5}, {"gridType", 1}}));
    wedding.setSelectedModel(Json::object({{"modelId", 7}}));
}

// The render answers: an upload id, a result id, then "still drawing".
void scriptRender(FakeBackend& backend) {
    // The id "up-1" comes back later: backDuringThePoll looks for it in the body of the cancel
    // request.
    backend.script(kCollect, {LoopbackReply::envelope(0, "ok", Json::object({{"uploadImageId", "up-1"}}))});
    backend.script(kDraw, {LoopbackReply::envelope(0, "ok", Json::object({{"resultId", 41}}))});
    // The record repeats resultId 41 from the draw answer, so it speaks of this very render.
    backend.script(kPoll, {LoopbackReply::envelope(
                              0, "ok", Json::object({{"records", Json::array({Json::object(
                                                                    {{"resultId", 41}, {"drawStatus", Json::object({{"code", 1}})}})})}}))});
}

// The page is asked for after its first frame, when it may already have left for home.
// noPhotoGoesHome is such a case and ignores the returned pointer.
GeneratingScreen* openGenerating(GuestBooth& booth) {
    booth.router().go("/home");
    // Home settles (its focus goes to its tile) before the guest moves on.
    Road::firstFrame();
    booth.router().push("/generating");
    Road::firstFrame();
    return booth.screen<GeneratingScreen>();
}

// A host with the booth's state holders but no localisation at all.
class BareHost : public QWidget, public AppContextScope {
public:
    // The session goes into the context before the router exists, so a page built by the router
    // can find it. The session itself lives on the test's stack, declared before this host and
    // therefore destroyed after it.
    explicit BareHost(WeddingProvider* wedding) {
        m_context.provideValue(wedding);
        auto* stack = new QStackedWidget(this);
        stack->resize(1280, 800);
        // Each placeholder route builds a plain page carrying the requested path, so going to
        // /home or /print resolves without the real pages.
        auto placeholder = [](const QString& path) {
            return RouteDefinition{path, [](const RouteState& s, QWidget* parent) -> ScreenBase* {
                                       return new PlaceholderScreen(s.path, {}, parent);
                                   }};
        };
        router = new AppRouter(stack,
                               {placeholder("/home"), placeholder("/print"),
                                RouteDefinition{"/generating", [](const RouteState&, QWidget* parent) -> ScreenBase* {
                                                    return new GeneratingScreen(parent);
                                                }}},
                               this);
        resize(1280, 800);
    }
    // The interface is const but hands out a mutable context, hence the cast. The context stays a
    // member of this host.
    AppContext* appContext() const override { return const_cast<AppContext*>(&m_context); }
    AppRouter* router;

private:
    AppContext m_context;
};

}  // namespace

class TestGeneratingScreen : public QObject {
    Q_OBJECT
private slots:
    void noPhotoGoesHome() {
        GuestBooth booth;
        // Style and model are set so that the photo is the one thing lacking. Without them the
        // trip home could have another cause.
        chooseStyleAndModel(booth.wedding);
        openGenerating(booth);
        QCOMPARE(booth.router().currentPath(), QString("/home"));
        QCOMPARE(booth.api.backend.requestCount(kCollect), 0);
    }

    // A photo uploaded before is not sent again: the render starts at once.
    void uploadIdHeldSkipsTheUpload() {
        GuestBooth booth;
        chooseStyleAndModel(booth.wedding);
        Road::capturePhoto(booth.wedding);
        WeddingProviderTestAccess::setUploadImageId(booth.wedding, QStringLiteral("kept-1"));
        // Refusing the draw ends the flow right after its first request, so no poll has to be
        // scripted and the clock need not move.
        booth.api.backend.script(kDraw, {LoopbackReply::envelope(17, "风格已下线")});
        GeneratingScreen* screen = openGenerating(booth);
        QVERIFY(booth.runUntil([&] { return screen->showsError(); }));
        QCOMPARE(booth.api.backend.requestCount(kCollect), 0);
        QCOMPARE(jsonTextForm(booth.api.backend.requestsTo(kDraw)[0].json.value("uploadImageId", Json())),
                 QString("kept-1"));
        // The label joins a heading and the backend's message with a line break, while errorText()
        // gives the message alone.
        QCOMPARE(screen->labelText(), QString("生成失败:\n风格已下线"));
        QCOMPARE(screen->errorText(), QString("风格已下线"));
    }

    // A failed upload shows its text and starts no render; Retake Photo
    // clears the photos and goes home.
    void failedUpload() {
        GuestBooth booth;
        chooseStyleAndModel(booth.wedding);
        Road::capturePhoto(booth.wedding);
        booth.api.backend.script(kCollect, {LoopbackReply::envelope(500, "存储已满")});
        GeneratingScreen* screen = openGenerating(booth);
        // This must be read before runUntil lets the refusal in, as the label changes to the
        // failure text then.
        QCOMPARE(screen->labelText(), QString("上传照片中..."));
        QVERIFY(booth.runUntil([&] { return screen->showsError(); }));
        QCOMPARE(screen->statusText().value_or(""), QString("上传失败:\n存储已满"));
        QCOMPARE(screen->labelText(), QString("上传失败:\n存储已满"));
        QCOMPARE(booth.api.backend.requestCount(kDraw), 0);
        // A key press goes to the widget with focus, so Return must wait until the focus has
        // reached Retake Photo.
        QVERIFY(booth.runUntil([&] { return QApplication::focusWidget() == screen->retakeButton(); }));
        pressKey(Qt::Key_Return);
        QCOMPARE(booth.router().currentPath(), QString("/home"));
        QVERIFY(!booth.wedding.photoBytes());
        QVERIFY(!booth.wedding.errorMessage());
    }

    // The label follows the session's step; back during the poll cancels
    // the render at the backend, goes home, and the generation lands nowhere
    // afterwards but ends: no generation is left running in the session.
    void backDuringThePoll_data() {
        // The key travels as an int, a type QFETCH can read without further registration, and is
        // cast back to Qt::Key when pressed.
        QTest::addColumn<int>("key");
        QTest::newRow("Escape") << int(Qt::Key_Escape);
        QTest::newRow("Backspace") << int(Qt::Key_Backspace);
    }
    void backDuringThePoll() {
        QFETCH(int, key);
        GuestBooth booth;
        chooseStyleAndModel(booth.wedding);
        Road::capturePhoto(booth.wedding);
        scriptRender(booth.api.backend);
        booth.api.backend.script(kCancel, {LoopbackReply::envelope(0, "ok")});
        GeneratingScreen* screen = openGenerating(booth);
        QVERIFY(booth.runUntil([&] { return booth.wedding.generationStep() == QString("step_processing"); }));
        QCOMPARE(screen->labelText(), QString("AI生图处理中..."));
        // The polls wait on the clock: 1 s before the first, 2 s between.
        QVERIFY(booth.runUntil([&] {
            // Each check of the condition moves the fake clock by 100 ms, so the first poll falls
            // due after about ten rounds.
            booth.api.clock.clock.advance(100);
            return booth.api.backend.requestCount(kPoll) >= 1;
        }));
        pressKey(Qt::Key(key));
        QCOMPARE(booth.router().currentPath(), QString("/home"));
        QVERIFY(!booth.wedding.photoBytes());
        // The cancel names the upload the back action has just cleared.
        QVERIFY(booth.runUntil([&] { return booth.api.backend.requestCount(kCancel) == 1; }));
        QVERIFY(booth.api.backend.requestsTo(kCancel).first().body.contains("up-1"));
        // The render finishes now; nothing of it may land.
        const QString ai = Road::serve(booth, "ai.jpg", Road::portrait(QSize(300, 400), Qt::magenta));
        // This answer is complete and its picture is really served, so a generation that still
        // listened could fetch and keep it. Empty results below therefore come from the cancel,
        // not from unusable data.
        booth.api.backend.script(kPoll, {LoopbackReply::envelope(
                                            0, "ok", Json::object({{"records", Json::array({Json::object(
                                                                                  {{"resultId", 41},
                                                                                   {"imageUrl", ai.toStdString()},
                                                                                   {"drawStatus", Json::object({{"code", 2}})}})})}}))});
        // Whatever the generation still does over the next seconds (it may
        // poll on or stop), it lands nothing.
        for (int i = 0; i < 60; ++i) {
            // Sixty rounds of 100 ms make 6 s of fake time, room for several polls at 2 s
            // intervals. The predicate below never holds, so each call merely lets the event loop
            // work until its limit of 20 runs out.
            booth.api.clock.clock.advance(100);
            booth.api.loop.runUntil([] { return false; }, 20);
        }
        QCOMPARE(booth.router().currentPath(), QString("/home"));
        QVERIFY(!booth.wedding.stitchedBytes());
        QVERIFY(!booth.wedding.errorMessage());
        QVERIFY(booth.wedding.recentResults().isEmpty());
        QCOMPARE(booth.api.backend.requestCount("/files/ai.jpg"), 0);
        QVERIFY(!booth.wedding.isGenerating());
        QVERIFY(!booth.wedding.generationStep());
        // Still one after the extra 6 s: the abandoned generation sends no second cancel as it
        // ends.
        QCOMPARE(booth.api.backend.requestCount(kCancel), 1);
    }

    // Without a localisation every text is the Chinese one.
    void noLocalisationIsChinese() {
        ApiFixture api;
        WeddingProvider wedding;
        chooseStyleAndModel(wedding);
        Road::capturePhoto(wedding);
        api.backend.script(kCollect, {LoopbackReply::envelope(500, "failed")});
        BareHost host(&wedding);
        host.show();
        host.router->go("/generating");
        auto* screen = qobject_cast<GeneratingScreen*>(host.router->currentScreen());
        QVERIFY(screen);
        // The order matters here: the first text is visible only until the first frame, after
        // which the upload starts and the label moves on.
        QCOMPARE(screen->labelText(), QString("初始化中..."));
        Road::firstFrame();
        QCOMPARE(screen->labelText(), QString("上传照片中..."));
        QVERIFY(api.loop.runUntil([&] { return screen->showsError(); }));
        QCOMPARE(screen->labelText(), QString("上传失败:\nfailed"));
        QCOMPARE(static_cast<QAbstractButton*>(screen->retakeButton())->text(), QString("重新拍照"));
        // And the other failure, with no text of its own.
        WeddingProviderTestAccess::setUploadImageId(wedding, QStringLiteral("u"));
        // The upload id set above skips the upload, and the absent model then stops the render
        // before the backend can supply a message. The text shown is therefore the application's
        // own.
        wedding.setSelectedModel(nullptr);
        host.router->go("/generating");
        Road::firstFrame();
        // The screen is looked up again after the navigation, because the earlier pointer belongs
        // to the previous visit.
        screen = qobject_cast<GeneratingScreen*>(host.router->currentScreen());
        QVERIFY(api.loop.runUntil([&] { return screen->showsError(); }));
        QCOMPARE(screen->labelText(), QString("生成失败:\n缺少生成所需的参数"));
    }

    void screenshots_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("zh") << "zh";
        QTest::newRow("en") << "en";
    }
    void screenshots() {
        QFETCH(QString, language);
        {
            // Each picture gets its own booth in its own block, so the first booth is gone before
            // the second one is built.
            GuestBooth booth(language);
            chooseStyleAndModel(booth.wedding);
            Road::capturePhoto(booth.wedding);
            scriptRender(booth.api.backend);
            GeneratingScreen* screen = openGenerating(booth);
            QVERIFY(booth.runUntil([&] { return booth.wedding.generationStep() == QString("step_processing"); }));
            // This wait is in real time and keeps the event loop running, which gives the page
            // time to finish drawing before the picture is taken.
            QTest::qWait(300);
            QVERIFY(!saveScreenshot(booth.app.get(), "generating_step_" + language).isEmpty());
            Q_UNUSED(screen);
        }
        {
            GuestBooth booth(language);
            chooseStyleAndModel(booth.wedding);
            Road::capturePhoto(booth.wedding);
            booth.api.backend.script(kCollect, {LoopbackReply::envelope(
                                                   500, language == "en" ? "Storage is full" : "存储已满")});
            // The input mode is shared by the whole process, so the block sets it back to touch
            // after the picture.
            InputModality::instance().setMode(InputModality::Mode::keyboard);
            GeneratingScreen* screen = openGenerating(booth);
            QVERIFY(booth.runUntil([&] { return screen->showsError(); }));
            QTest::qWait(300);
            QVERIFY(!saveScreenshot(booth.app.get(), "generating_error_" + language).isEmpty());
            InputModality::instance().setMode(InputModality::Mode::touch);
        }
    }
};

LUMORA_TEST_MAIN(TestGeneratingScreen)
#include "tst_generating_screen.moc"
