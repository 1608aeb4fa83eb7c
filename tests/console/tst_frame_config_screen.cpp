/*
 * Drives the frame configuration screen against a fake admin backend and checks the layout rules
 * behind it. Some tests call FrameConfigRules directly on a FrameConfig; the others open the
 * screen through FrameFixture or ConsoleFixture, set up replies for upload, save and printer
 * groups, then read the config, the snack bars and the recorded requests. ForgetfulBackend refuses
 * an old session until a login. Replies have to be in place before the action that asks for them,
 * and a file has to be chosen before uploadBackground().
 */
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QTemporaryDir>

#include "app/app_localizations.h"
#include "console/frame_config.h"
#include "console/ui/activity_form_text_field.h"
#include "console/ui/console_controls.h"
#include "console/ui/console_widgets.h"
#include "console/ui/frame_config_screen.h"
#include "console/ui/frame_layout_preview.h"
#include "console_fixture.h"
#include "support/json_helpers.h"
#include "support/snack_bar_checks.h"
#include "support/test_main.h"

namespace Rules = FrameConfigRules;

namespace {

const QString kUpload = QStringLiteral("/gm/file/upload");
const QString kSave = QStringLiteral("/gm/template/style/saveComplex");
const QString kGroups = QStringLiteral("/gm/constant/printer/group");
// Named by ForgetfulBackend's printer groups and absent from kAlwaysOffered, so finding it among
// the options proves that the backend's list has arrived.
const QString kQueue = QStringLiteral("Canon_SELPHY_CP1500");
// Tests compare whole lists, so the order counts as well as the names; a queue from the backend is
// expected after these four.
const QStringList kAlwaysOffered{"DS-RX1HS", "DS620A", "QW410", "L8058"};

// Paints a gradient with a frame in it at exactly the requested size. Tests rely on that because
// the screen takes its canvas from the picture: a 300 x 300 file gives a 300 x 300 canvas. The
// path is returned so that the call can be handed straight to a picker.
QString writePng(const QString& path, QSize size) {
    // This constructor leaves the pixels uninitialised; the opaque fill of the full rectangle
    // below gives each one a value.
    QImage image(size, QImage::Format_ARGB32);
    QPainter p(&image);
    QLinearGradient ground(0, 0, size.width(), size.height());
    ground.setColorAt(0, QColor(0xF8, 0xE1, 0xE7));
    ground.setColorAt(1, QColor(0xC9, 0xA2, 0x27));
    p.fillRect(image.rect(), ground);
    // Integer division scales the line with the picture: a width of 1200 gives 30, 600 gives 15.
    // Below 40 it gives 0, which Qt draws as a one-pixel line.
    p.setPen(QPen(QColor(0x8E, 0x24, 0xAA), size.width() / 40));
    p.drawRect(image.rect().adjusted(30, 30, -30, -30));
    p.end();
    // The format is named rather than taken from the suffix, so a file called photo.png.jpg still
    // holds PNG data and its refusal has to come from its name.
    image.save(path, "PNG");
    return path;
}

// A console with the frame screen already open, a scripted file picker and a temporary folder for
// pictures. Tests that must set up the backend before the screen opens, or that open it from the
// admin console, start from ConsoleFixture instead, because this constructor opens the screen at
// once.
struct FrameFixture : ConsoleFixture {
    explicit FrameFixture(const QString& language = QStringLiteral("zh"))
        : ConsoleFixture(language) {
        router().push("/config_frame");
        // The picker can be set only once the screen exists, so the push comes first. The cast
        // gives null if the route opened another kind of screen.
        screen = qobject_cast<FrameConfigScreen*>(router().currentScreen());
        screen->setFilePicker(picker.picker());
        settle(0);
    }
    QString png(const QString& name, QSize size) { return writePng(dir.filePath(name), size); }
    // Picks path and waits for the upload to end, whether it succeeds or is refused. A test that
    // needs the upload still pending calls uploadBackground() itself, without run().
    void upload(const QString& path) {
        picker.choose(path);
        run(screen->uploadBackground());
        QApplication::processEvents();
    }
    // Selecting the old text first makes the typed characters replace it. Return is not pressed at
    // the end: tests that need the edit finished press it themselves.
    void typeInto(ActivityFormTextField* field, const QString& text) {
        field->lineEdit()->setFocus();
        press(Qt::Key_Return);
        field->lineEdit()->selectAll();
        type(text);
        QApplication::processEvents();
    }

    // A tap at pos of widget, delivered to whatever the window shows there.
    void tapThrough(QWidget* widget, QPoint pos) {
        // Scrolled into view first, as the operator would.
        for (QWidget* up = widget->parentWidget(); up; up = up->parentWidget()) {
            if (auto* scroll = qobject_cast<QScrollArea*>(up)) {
                scroll->ensureWidgetVisible(widget, 0, 0);
                // Scrolling moves the widget within the window, so its position is mapped only
                // after the scroll has taken effect.
                settle(0);
                break;
            }
        }
        const QPoint at = widget->mapTo(app.get(), pos);
        // childAt() finds the child shown at that point, which may be another widget lying over
        // the one asked for. Tapping that one, in its own coordinates, tests where a real tap goes
        // rather than what the widget would do if it got one.
        QWidget* target = app->childAt(at);
        QVERIFY(target);
        tap(target, target->mapFrom(app.get(), at));
        settle(0);
    }
    // Where a tap lands for each part of a card: its body (the margin under
    // everything), its head row away from the switch, the switch's knob,
    // its first number field.
    void tapCard(const QString& part, int element) {
        // The QR placeholder has its own accessors. Areas are addressed by index from 0, so
        // element 1 is the card that the messages call area 2.
        const bool qr = element == FrameConfig::kQrElement;
        QWidget* card = qr ? screen->qrCard() : screen->areaCard(element);
        ConsoleSwitchRow* row = qr ? screen->qrSwitch() : screen->areaSwitch(element);
        if (part == "body") {
            tapThrough(card, QPoint(card->width() - 4, card->height() - 4));
        } else if (part == "head") {
            tapThrough(row, QPoint(60, row->height() / 2));
        } else if (part == "knob") {
            tapThrough(row, row->knobRect().center());
        } else {
            // A part other than the three above lands here; the tables call it "field". Field 0 is
            // the width of an area, or the side length of the QR placeholder.
            QWidget* field = qr ? screen->qrField(0) : screen->areaField(element, 0);
            tapThrough(field, field->rect().center());
        }
    }

    QTemporaryDir dir;
    ScriptedFilePicker picker;
    // Turns null when the screen is destroyed, which is how tests see that a save has popped it.
    QPointer<FrameConfigScreen> screen;
};

// Marks "nothing selected" in the tables, so it has to differ from the area indexes 0 to 3 and
// from FrameConfig::kQrElement, which are real selections.
const int kNone = -2;

// The admin backend once it was restarted (from the start, or when the test
// says so): the session the console remembers is refused "not logged in",
// and a login hands out one it knows.
struct ForgetfulBackend {
    // Registers standing handlers, since a refused request is sent again after the login and needs
    // an answer both times. With forgotten false, the old session is accepted until a test sets
    // the flag.
    explicit ForgetfulBackend(FakeBackend& backend, bool forgotten = true)
        : forgotten(std::make_shared<bool>(forgotten)) {
        // Accepts a login without looking at the name or password. What counts afterwards is the
        // cookie: answer() lets a request pass once it carries this value.
        backend.handle("/gm/account/login", [](const LoopbackRequest&) {
            LoopbackReply reply = LoopbackReply::envelope(0, "success", Json::object());
            reply.withCookie("GMSESSION=fresh-session-value; Path=/; HttpOnly");
            return reply;
        });
        const Json groups =
            Json::parse(R"([{"brand":"Canon","itemList":["Canon_SELPHY_CP1500"]}])");
        // The session check is made in answer(), where forgotten is the shared member; inside this
        // constructor the bool parameter hides it.
        answer(backend, kGroups, LoopbackReply::envelope(0, "ok", groups));
        answer(backend, kUpload, LoopbackReply::envelope(0, "ok", Json{{"key", "frames/bg.png"}}));
        answer(backend, kSave, LoopbackReply::envelope(0, "ok", Json{{"styleId", 9001}}));
    }
    void answer(FakeBackend& backend, const QString& path, LoopbackReply reply) {
        // The handler holds its own copy of the shared pointer, so setting the flag through the
        // struct changes the replies of handlers registered earlier, and the flag lives as long as
        // some handler does.
        backend.handle(path, [gone = forgotten, reply](const LoopbackRequest& request) {
            if (*gone && !request.header("Cookie").contains("fresh-session-value")) {
                return LoopbackReply::envelope(401, "请先登录后台");
            }
            return reply;
        });
    }
    // Shared with the handlers. Write through the pointer: pointing it at a new bool would leave
    // them reading the old one.
    std::shared_ptr<bool> forgotten;
};

// The reason shown on the verification dialog; the failure messages in forgottenLoginMidway_data()
// end with the same words.
QString expiredText(const QString& language) {
    return language == "en" ? "Session expired, please verify again" : "后台登录已失效，请重新验证";
}

QStringList shownChips(FrameConfigScreen* screen) {
    QStringList shown;
    // Hidden chips are left out, so the result is what an operator can read, in the order of
    // printerChips().
    for (ConsoleButton* chip : screen->printerChips()) {
        if (chip->isVisible()) shown << chip->text();
    }
    return shown;
}

}  // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills the table for the slot of
// the same name, which then runs once for each row. The values streamed into a row have to match
// the columns in order and type.
class TestFrameConfigScreen : public QObject {
    Q_OBJECT
private slots:
    void toggleArea_data() {
        // Areas go on from the first and off from the last, so those that are on form an unbroken
        // run from area 1. index counts from 0 while the messages count from 1: index 2 is area 3,
        // and it is refused by a message naming area 2. An empty refusal means the switch goes
        // through.
        QTest::addColumn<QList<bool>>("before");
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("enable");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<QList<bool>>("after");
        using L = QList<bool>;
        QTest::newRow("3 on while 2 off")
            << L{true, false, false, false} << 2 << true << "请先开启前置的照片区域 2！"
            << L{true, false, false, false};
        QTest::newRow("2 off while 3 on")
            << L{true, true, true, false} << 1 << false << "请先关闭后续的照片区域 3！"
            << L{true, true, true, false};
        QTest::newRow("1 on always")
            << L{false, false, false, false} << 0 << true << "" << L{true, false, false, false};
        QTest::newRow("4 off always")
            << L{true, true, true, true} << 3 << false << "" << L{true, true, true, false};
        QTest::newRow("next in line")
            << L{true, true, false, false} << 2 << true << "" << L{true, true, true, false};
    }
    void toggleArea() {
        QFETCH(QList<bool>, before);
        QFETCH(int, index);
        QFETCH(bool, enable);
        QFETCH(QString, refusal);
        QFETCH(QList<bool>, after);
        FrameConfig config;
        for (int i = 0; i < 4; ++i) config.areas[size_t(i)].enabled = before[i];
        // Selected beforehand so that a successful switch off has a selection to clear.
        config.selectedElement = index;
        // Gives the refusal text, or nothing when the switch was made. Without localizations the
        // text is Chinese; passing the English object below gives the other wording.
        const auto shown = Rules::toggleArea(config, index, enable, nullptr);
        QCOMPARE(shown.value_or(QString()), refusal);
        for (int i = 0; i < 4; ++i) QCOMPARE(config.areas[size_t(i)].enabled, after[i]);
        if (refusal.isEmpty())
            QCOMPARE(config.selectedElement, enable ? std::optional<int>(index) : std::nullopt);
        const AppLocalizationsEn english;
        if (!refusal.isEmpty()) {
            // Asked again on a fresh config with the same switches, so that the English refusal
            // does not depend on what the first call did.
            FrameConfig again;
            for (int i = 0; i < 4; ++i) again.areas[size_t(i)].enabled = before[i];
            QVERIFY(Rules::toggleArea(again, index, enable, &english)->endsWith(" first!"));
        }
    }

    // Only the knob switches; a tap anywhere else on a card selects its
    // element, or switches an area that is off on (under the order rule).
    // Areas 1 and 2 are on, area 2 selected.
    void cardTaps_data() {
        // The columns from areas onward are what is expected after the tap, while qrBefore
        // describes the state before it. selected is an area index from 0, the QR element or
        // kNone.
        QTest::addColumn<int>("element");
        QTest::addColumn<QString>("part");
        QTest::addColumn<bool>("qrBefore");
        QTest::addColumn<QList<bool>>("areas");
        QTest::addColumn<int>("selected");
        QTest::addColumn<bool>("qrAfter");
        QTest::addColumn<QString>("refusal");
        using L = QList<bool>;
        const int qr = FrameConfig::kQrElement;
        QTest::newRow("area 1, body") << 0 << "body" << false << L{1, 1, 0, 0} << 0 << false << "";
        QTest::newRow("area 1, head row")
            << 0 << "head" << false << L{1, 1, 0, 0} << 0 << false << "";
        QTest::newRow("area 1, field")
            << 0 << "field" << false << L{1, 1, 0, 0} << 0 << false << "";
        // Area 1 may not go off while area 2 is on, so the knob is refused and area 2 (index 1)
        // stays selected.
        QTest::newRow("area 1, knob")
            << 0 << "knob" << false << L{1, 1, 0, 0} << 1 << false << "请先关闭后续的照片区域 2！";
        QTest::newRow("area 2, head row")
            << 1 << "head" << false << L{1, 1, 0, 0} << 1 << false << "";
        // Area 2 is the last one on, so it may go off. It was also the selected one, which leaves
        // nothing selected.
        QTest::newRow("area 2, knob")
            << 1 << "knob" << false << L{1, 0, 0, 0} << kNone << false << "";
        QTest::newRow("area 3, body") << 2 << "body" << false << L{1, 1, 1, 0} << 2 << false << "";
        // A tap on a card that is off asks to switch it on, and area 4 needs area 3 first.
        // Switches and selection stay as they were.
        QTest::newRow("area 4, head row")
            << 3 << "head" << false << L{1, 1, 0, 0} << 1 << false << "请先开启前置的照片区域 3！";
        QTest::newRow("QR off, body") << qr << "body" << false << L{1, 1, 0, 0} << qr << true << "";
        QTest::newRow("QR off, head row")
            << qr << "head" << false << L{1, 1, 0, 0} << qr << true << "";
        QTest::newRow("QR on, body") << qr << "body" << true << L{1, 1, 0, 0} << qr << true << "";
        QTest::newRow("QR on, field") << qr << "field" << true << L{1, 1, 0, 0} << qr << true << "";
        // Switching the placeholder off leaves area 2 selected, because cardTaps() selected that
        // area again after showing the placeholder.
        QTest::newRow("QR on, knob") << qr << "knob" << true << L{1, 1, 0, 0} << 1 << false << "";
    }
    void cardTaps() {
        QFETCH(int, element);
        QFETCH(QString, part);
        QFETCH(bool, qrBefore);
        QFETCH(QList<bool>, areas);
        QFETCH(int, selected);
        QFETCH(bool, qrAfter);
        QFETCH(QString, refusal);
        FrameFixture f;
        f.screen->toggleArea(0, true);
        f.screen->toggleArea(1, true);
        // Enabling an area that is already on selects it and leaves the switches alone, so area 2
        // is the selected one whether or not the placeholder was shown.
        if (qrBefore) {
            f.screen->setQrShown(true);
            f.screen->toggleArea(1, true);  // selected again
        }
        f.settle(0);
        QCOMPARE(f.screen->config().selectedElement, 1);
        // Drops messages left from the setup, so that the list compared below holds just what the
        // tap caused.
        f.snackBars.clear();
        f.tapCard(part, element);
        const FrameConfig& c = f.screen->config();
        for (int i = 0; i < 4; ++i) QCOMPARE(c.areas[size_t(i)].enabled, areas[i]);
        QCOMPARE(c.selectedElement.value_or(kNone), selected);
        QCOMPARE(c.qrCodeShow, qrAfter);
        QCOMPARE(f.snackTexts(), refusal.isEmpty() ? QStringList() : QStringList{refusal});
        // The selected card's tag says so.
        if (selected != kNone) {
            QWidget* card = selected == FrameConfig::kQrElement ? f.screen->qrCard()
                                                                : f.screen->areaCard(selected);
            QStringList tags;
            for (QLabel* label : card->findChildren<QLabel*>()) {
                if (label->isVisible()) tags << label->text();
            }
            QVERIFY2(tags.contains("调区中"), qPrintable(tags.join(", ")));
        }
    }

    // A background smaller than the layout: every area and the QR
    // placeholder is moved inside it first, then shrunk; the form shows
    // the result and the save sends it.
    void holdInsideCanvas_data() {
        // The canvas is 300 x 300. Moving comes first: x 250 with width 100 becomes 300 - 100 =
        // 200 and the width is kept. With height 400 the top would land at 300 - 400 = -100, so it
        // is held at 0 and the height is then cut to 300.
        QTest::addColumn<QRectF>("area");
        QTest::addColumn<QRectF>("held");
        QTest::newRow("larger than the canvas")
            << QRectF(80, 80, 500, 500) << QRectF(0, 0, 300, 300);
        QTest::newRow("moved, not shrunk")
            << QRectF(250, 10, 100, 200) << QRectF(200, 10, 100, 200);
        QTest::newRow("moved, then shrunk")
            << QRectF(250, 10, 100, 400) << QRectF(200, 0, 100, 300);
        QTest::newRow("inside already") << QRectF(20, 30, 100, 100) << QRectF(20, 30, 100, 100);
    }
    void holdInsideCanvas() {
        QFETCH(QRectF, area);
        QFETCH(QRectF, held);
        FrameConfig c;
        c.canvasWidth = 300;
        c.canvasHeight = 300;
        // None of these areas is switched on; the rule has to hold areas that are off as well.
        for (PhotoArea& a : c.areas) {
            a.x = area.x();
            a.y = area.y();
            a.width = area.width();
            a.height = area.height();
        }
        c.qrCodeX = area.x();
        c.qrCodeY = area.y();
        c.qrCodeLength = area.width();
        Rules::holdInsideCanvas(c);
        for (const PhotoArea& a : c.areas) QCOMPARE(QRectF(a.x, a.y, a.width, a.height), held);
        // The placeholder is a square with a single side length, so the expected rectangle does
        // not fit it in the rows where width and height differ. What is checked is that it stays
        // inside.
        QVERIFY(c.qrCodeX >= 0 && c.qrCodeX + c.qrCodeLength <= 300);
        QVERIFY(c.qrCodeY >= 0 && c.qrCodeY + c.qrCodeLength <= 300);
    }
    void smallerBackground() {
        FrameFixture f;
        f.backend.script(kUpload,
                         {LoopbackReply::envelope(0, "ok", Json{{"key", "frames/small.png"}})});
        f.backend.script(kSave, {LoopbackReply::envelope(0, "ok")});
        f.screen->toggleArea(0, true);
        f.screen->toggleArea(1, true);
        f.screen->setQrShown(true);
        // This is the screen's live config, not a copy. Writing to it skips the holding that typed
        // and dragged values get, which is how a test sets up an out-of-range layout.
        FrameConfig& c = f.screen->config();
        // 250 + 400 = 650 is far past the 300 of the new canvas on both axes, so the placeholder
        // has to be moved to 0,0 and cut to a side of 300.
        c.qrCodeX = 250;
        c.qrCodeY = 250;
        c.qrCodeLength = 400;
        f.upload(f.png("small.png", {300, 300}));
        f.settle(0);
        QCOMPARE(QRectF(c.areas[0].x, c.areas[0].y, c.areas[0].width, c.areas[0].height),
                 QRectF(0, 0, 300, 300));
        // Area 4 is off, yet it is held like the others, so switching it on later starts from a
        // place inside the canvas.
        QCOMPARE(QRectF(c.areas[3].x, c.areas[3].y, c.areas[3].width, c.areas[3].height),
                 QRectF(0, 0, 300, 300));
        QCOMPARE(QRectF(c.qrCodeX, c.qrCodeY, c.qrCodeLength, c.qrCodeLength),
                 QRectF(0, 0, 300, 300));
        QCOMPARE(f.screen->areaField(1, 0)->text(), QString("300"));  // width
        QCOMPARE(f.screen->areaField(1, 3)->text(), QString("0"));    // y
        QCOMPARE(f.screen->qrField(0)->text(), QString("300"));
        const QRectF canvas = f.screen->preview()->editableCanvas();
        // One pixel is taken off each side of the box, so that an edge lying on the canvas border
        // or a small rounding difference does not fail the check.
        QVERIFY(canvas.contains(f.screen->preview()->boxRect(1, false).adjusted(1, 1, -1, -1)));
        f.typeInto(f.screen->nameField(), "Small");
        f.run(f.screen->saveFrameConfig());
        QCOMPARE(f.backend.requestCount(kSave), 1);
        const Json record = f.backend.requestsTo(kSave)[0].json;
        // Areas 3 and 4 are off and do not appear: the list holds just the two that are on.
        QCOMPARE(jsonDump(record["gridList"]),
                 QString(R"([{"location":{"x":0,"y":0},"size":{"width":300,"height":300}},)"
                         R"({"location":{"x":0,"y":0},"size":{"width":300,"height":300}}])"));
        QCOMPARE(record["qrCodeLength"].get<int>(), 300);
    }

    // A frame without any photo area is refused before anything is sent.
    void saveNeedsAnArea_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("zh") << "zh"
                            << "请至少开启一个照片区域！";
        QTest::newRow("en") << "en"
                            << "Please enable at least one photo area!";
    }
    void saveNeedsAnArea() {
        QFETCH(QString, language);
        QFETCH(QString, refusal);
        FrameFixture f(language);
        f.backend.script(kUpload,
                         {LoopbackReply::envelope(0, "ok", Json{{"key", "frames/bg.png"}})});
        f.backend.script(kSave, {LoopbackReply::envelope(0, "ok")});
        // Background, name and even the QR placeholder are in place, so the refusal can be put
        // down to the missing area. The placeholder does not count as one.
        f.upload(f.png("bg.png", {1200, 1800}));
        f.typeInto(f.screen->nameField(), "No areas");
        f.screen->setQrShown(true);
        f.snackBars.clear();
        f.run(f.screen->saveFrameConfig());
        QCOMPARE(f.backend.requestCount(kSave), 0);
        QCOMPARE(f.snackTexts(), QStringList{refusal});
        QCOMPARE(f.snackBars.last().second, SnackBarTone::error);
        QVERIFY(f.screen);  // still open
        QVERIFY(!f.screen->isSaving());
        // The same form goes through once an area is on, which shows that the refusal left the
        // screen able to save.
        f.screen->toggleArea(0, true);
        f.run(f.screen->saveFrameConfig());
        QCOMPARE(f.backend.requestCount(kSave), 1);
    }

    // The record as the backend receives it, in its key order, with halves
    // rounded away from zero; "success" true counts whatever the code.
    void goldenRecord() {
        FrameFixture f;
        // The reply names both a key and an address; the record below carries the key.
        f.backend.script(
            kUpload, {LoopbackReply::envelope(
                         0, "ok", Json{{"key", "frames/bg.png"}, {"url", "https://x/bg.png"}})});
        f.backend.script(kSave, {LoopbackReply::json(Json{{"code", 7}, {"success", true}})});
        f.upload(f.png("bg.png", {1800, 1200}));
        QCOMPARE(f.screen->config().canvasWidth, 1800.0);
        QCOMPARE(f.screen->resolutionLabel()->text(), QString("已就绪的分辨率: 1800 x 1200"));
        f.typeInto(f.screen->nameField(), "  春季花园  ");
        f.screen->toggleArea(0, true);
        f.screen->toggleArea(1, true);
        // Refers into the screen, so it must not be used once the save has popped it.
        FrameConfig& c = f.screen->config();
        // In the order number, x, y, width, height, enabled. The fractions lie on both sides of a
        // half: 10.5 is sent as 11, 20.49 as 20, 333.5 as 334 and 333.49 as 333.
        c.areas[0] = {1, 10.5, 20.49, 333.5, 400, true};
        c.areas[1] = {2, 600, 700.5, 333.49, 250.5, true};
        f.screen->setClipType(2);
        f.screen->setQrShown(true);
        c.qrCodeLength = 180.5;
        c.qrCodeX = 1500.49;
        c.qrCodeY = 900;
        // Switching a printer off takes it out of the selection, and switching it on appends it.
        // The record therefore lists printers in the order they were chosen, not in the order of
        // the chips.
        f.tap(f.screen->printerChips()[0]);  // DS-RX1HS off
        f.tap(f.screen->printerChips()[0]);  // and on again: now after DS620A
        f.run(f.screen->saveFrameConfig());
        QCOMPARE(f.backend.requestCount(kSave), 1);
        // Compared as text rather than as parsed JSON, because the order of the keys is part of
        // what is checked. The name is expected without the spaces typed around it.
        QCOMPARE(
            jsonDump(f.backend.requestsTo(kSave)[0].json),
            QString(
                R"({"styleName":"春季花园","orderNum":0,"exampleImage":"frames/bg.png","backImage":"frames/bg.png",)"
                R"("clipType":2,"gridType":2,"gridList":[{"location":{"x":11,"y":20},"size":{"width":334,"height":400}},)"
                R"({"location":{"x":600,"y":701},"size":{"width":333,"height":251}}],"qrCodeShow":true,)"
                R"("qrCodeLength":181,"qrCodeX":1500,"qrCodeY":900,"printerList":["DS620A","DS-RX1HS"],"isPublic":1})"));
        QVERIFY(f.snackTexts().contains("🎉 相框配置保存成功！"));
        QVERIFY(!f.screen);  // popped
        // A half goes to the larger magnitude below zero too; rounding upwards would give -2.
        QCOMPARE(Rules::roundHalfAway(-2.5), -3);
    }

    // The printers the backend's printer groups name join the chips after
    // the ones always offered, once each; a refused list leaves those.
    void printerOptionsFromTheBackend_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("chips");
        const QStringList always{"DS-RX1HS", "DS620A", "QW410", "L8058"};
        const QString tooLong(80, QLatin1Char('x'));
        // Printers already offered are not repeated, the blank and the 80-character names are
        // dropped, and the queue name with spaces around it is trimmed and then found to be a
        // repeat. That leaves two new names, in the order they came.
        QTest::newRow("groups")
            << QString(R"({"code":0,"data":[{"brand":"DNP","itemList":["DS620A","DS-RX1HS","QW410"]},)"
                       R"({"brand":"Epson","itemList":["L8058"]},)"
                       R"({"brand":"Canon","itemList":["Canon_SELPHY_CP1500","  ","%1"]},)"
                       R"({"brand":"Citizen","itemList":["CX-02"," Canon_SELPHY_CP1500 "]}]})")
                   .arg(tooLong)
            << always + QStringList{"Canon_SELPHY_CP1500", "CX-02"};
        QTest::newRow("refused") << R"({"code":500,"message":"busy"})" << always;
        // A successful code whose data is not a list of groups adds no printers, just like a
        // refusal.
        QTest::newRow("no list") << R"({"code":0,"data":{"itemList":7}})" << always;
    }
    void printerOptionsFromTheBackend() {
        QFETCH(QString, answer);
        QFETCH(QStringList, chips);
        // The screen asks for the printer groups when it opens, so the handler has to be
        // registered before the push. FrameFixture would already have opened it.
        ConsoleFixture f;
        QVERIFY(f.started);
        f.backend.handle("/gm/constant/printer/group",
                         [answer](const LoopbackRequest&) { return LoopbackReply::json(Json::parse(answer.toStdString())); });
        f.router().push("/config_frame");
        auto* screen = qobject_cast<FrameConfigScreen*>(f.router().currentScreen());
        QVERIFY(f.waitFor([&] { return screen->hasLoadedPrinterOptions(); }));
        QCOMPARE(f.backend.requestCount("/gm/constant/printer/group"), 1);
        f.settle();
        QStringList shown;
        for (ConsoleButton* chip : screen->printerChips()) {
            if (chip->isVisible()) shown << chip->text();
        }
        QCOMPARE(shown, chips);
        QCOMPARE(screen->config().printerOptions, chips);
        // Index 4 is the first chip after the four that are always offered, and rows without extra
        // printers have none there. Tapping it appends it to the two printers selected from the
        // start.
        if (chips.size() > 4) {
            f.tap(screen->printerChips()[4]);
            QCOMPARE(screen->config().selectedPrinters,
                     QStringList({"DS-RX1HS", "DS620A", "Canon_SELPHY_CP1500"}));
        }
    }

    // The console reopened without the password (verified minutes before a
    // restart), but the backend forgot that login: its refusal of the
    // printer list asks for the password over the screen, and once verified
    // the list names the backend's queues and the upload goes through.
    // Closed unverified, the upload's refusal asks again, and that
    // verification brings the printer list too.
    void printersAfterForgottenLogin_data() {
        // verifiedAt names the refused request that leads to the login: the printer list asked for
        // on opening or, once that first dialog has been closed, the upload.
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("verifiedAt");
        QTest::newRow("zh, verified at once") << "zh"
                                              << "printers";
        QTest::newRow("en, verified at once") << "en"
                                              << "printers";
        QTest::newRow("zh, verified at the upload") << "zh"
                                                    << "upload";
    }
    void printersAfterForgottenLogin() {
        QFETCH(QString, language);
        QFETCH(QString, verifiedAt);
        ConsoleFixture f(language);
        QVERIFY(f.started);
        // Set up before the screen opens, so that its first request for the printer groups already
        // meets the refusal.
        ForgetfulBackend backend(f.backend);
        QTemporaryDir dir;
        ScriptedFilePicker picker;
        QPointer<FrameConfigScreen> screen =
            f.openFromConsole<FrameConfigScreen>(AdminConsoleDialog::Card::configFrame);
        QVERIFY(screen);
        screen->setFilePicker(picker.picker());
        QVERIFY(f.waitFor([] { return AdminConsoleDialog::openVerification() != nullptr; }));
        f.settle();
        AdminConsoleDialog* again = AdminConsoleDialog::openVerification();
        QCOMPARE(again->purpose(), AdminConsoleDialog::Purpose::verifyAgain);
        QCOMPARE(again->errorText(), expiredText(language));
        QCOMPARE(again->loginNameCell()->text(), QString("operator"));
        // The verification lies over the screen as a dialog, so the router's current screen has
        // not changed.
        QCOMPARE(f.router().currentScreen(), screen.data());
        QCOMPARE(screen->config().printerOptions, kAlwaysOffered);
        if (verifiedAt == "printers")
            QVERIFY(!f.shot("console_frame_config_verify_again_" + language).isEmpty());

        const QString png = writePng(dir.filePath("bg.png"), {1200, 1800});
        if (verifiedAt == "upload") {
            f.tap(again->closeButton());
            f.settle();
            QVERIFY(!AdminConsoleDialog::openVerification());
            QCOMPARE(shownChips(screen), kAlwaysOffered);
            picker.choose(png);
            // Not wrapped in run(): the upload stays pending until the login further down, so
            // waiting for its end here would hold up the test.
            screen->uploadBackground();
            QVERIFY(f.waitFor([] { return AdminConsoleDialog::openVerification() != nullptr; }));
            f.settle();
            QVERIFY(screen->isUploading());
            // The first dialog was closed, so the earlier pointer no longer refers to the one on
            // view and has to be fetched again.
            again = AdminConsoleDialog::openVerification();
        }
        again->passwordCell()->setText("operator-pass");
        again->login();
        QVERIFY(f.waitFor([&] {
            return !AdminConsoleDialog::openVerification() &&
                   screen->config().printerOptions.contains(kQueue);
        }));
        // One refused request and one after the login, in either order of events: when the upload
        // leads to the login, the screen asks for its printers again as well.
        QCOMPARE(f.backend.requestCount(kGroups), 2);
        f.settle();
        QCOMPARE(shownChips(screen), kAlwaysOffered + QStringList{kQueue});
        if (verifiedAt == "printers") {
            picker.choose(png);
            f.run(screen->uploadBackground());
        }
        QVERIFY(f.waitFor([&] { return !screen->isUploading(); }));
        // In the upload row the refused attempt counts too; the file was then sent a second time
        // without being picked again.
        QCOMPARE(f.backend.requestCount(kUpload), verifiedAt == "upload" ? 2 : 1);
        QCOMPARE(screen->config().backgroundUrl, QString("frames/bg.png"));
        QCOMPARE(f.snackTexts().last(), language == "en"
                                            ? QString("Image uploaded! Resolution: 1200x1800")
                                            : QString("图片上传成功！分辨率：1200x1800"));
        QCOMPARE(f.router().currentScreen(), screen.data());
    }

    // The backend forgot the login while the operator was on the screen. An
    // upload it refuses runs on under the verification (no save meanwhile)
    // and, once verified, sends the picked file again; a refused save is
    // sent again as the form stands. Closed unverified, each fails with why
    // and leaves the form as it was, and a save is refused at once.
    void forgottenLoginMidway_data() {
        // request is the action that meets the refusal, and verify tells whether the operator logs
        // in or closes the dialog. failure is the message expected after closing; the rows that
        // log in leave it empty and do not read it.
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("request");
        QTest::addColumn<bool>("verify");
        QTest::addColumn<QString>("failure");
        QTest::newRow("upload, verified") << "zh"
                                          << "upload" << true << "";
        QTest::newRow("upload, closed zh")
            << "zh"
            << "upload" << false << "图片上传失败：后台登录已失效，请重新验证";
        QTest::newRow("upload, closed en")
            << "en"
            << "upload" << false << "Image upload failed: Session expired, please verify again";
        QTest::newRow("save, verified") << "zh"
                                        << "save" << true << "";
        QTest::newRow("save, closed zh")
            << "zh"
            << "save" << false << "提交失败：后台登录已失效，请重新验证";
        QTest::newRow("save, closed en")
            << "en"
            << "save" << false << "Submit failed: Session expired, please verify again";
    }
    void forgottenLoginMidway() {
        QFETCH(QString, language);
        QFETCH(QString, request);
        QFETCH(bool, verify);
        QFETCH(QString, failure);
        ConsoleFixture f(language);
        QVERIFY(f.started);
        ForgetfulBackend backend(f.backend, false);
        QTemporaryDir dir;
        ScriptedFilePicker picker;
        QPointer<FrameConfigScreen> screen =
            f.openFromConsole<FrameConfigScreen>(AdminConsoleDialog::Card::configFrame);
        QVERIFY(screen);
        screen->setFilePicker(picker.picker());
        // The printer list has to arrive before the session is forgotten. Otherwise its own
        // request could be refused too, and the dialog below might belong to it rather than to the
        // action being tested.
        QVERIFY(f.waitFor([&] { return screen->config().printerOptions.contains(kQueue); }));
        screen->nameField()->setText("Garland");
        screen->toggleArea(0, true);
        const QString png = writePng(dir.filePath("bg.png"), {1200, 1800});
        picker.choose(png);
        // A save needs an uploaded background, so the save rows get theirs while the session still
        // counts.
        if (request == "save") f.run(screen->uploadBackground());
        f.settle(0);
        *backend.forgotten = true;

        if (request == "upload") {
            screen->uploadBackground();
        } else {
            f.tap(screen->saveButton());
        }
        QVERIFY(f.waitFor([] { return AdminConsoleDialog::openVerification() != nullptr; }));
        f.settle();
        AdminConsoleDialog* again = AdminConsoleDialog::openVerification();
        QCOMPARE(again->errorText(), expiredText(language));
        // The two actions wait differently. An upload remains in progress under the dialog and
        // blocks saving, while a refused save has ended by then and is started anew after the
        // login.
        if (request == "upload") {
            QVERIFY(screen->isUploading());
            QVERIFY(!screen->saveButton()->isEnabled());
            f.run(screen->saveFrameConfig());
            QCOMPARE(f.backend.requestCount(kSave), 0);
        } else {
            QVERIFY(!screen->isSaving());
        }
        if (verify) {
            again->passwordCell()->setText("operator-pass");
            again->login();
        } else {
            f.tap(again->closeButton());
        }
        // A completed save destroys the screen, so the pointer is tested before it is used.
        QVERIFY(f.waitFor([&] {
            if (!verify) return !f.snackTexts().isEmpty() && f.snackTexts().last() == failure;
            return !AdminConsoleDialog::openVerification() && (!screen || !screen->isUploading());
        }));
        f.settle();
        // Nothing more to ask for: the printer list had answered.
        QCOMPARE(f.backend.requestCount(kGroups), 1);
        if (!verify) {
            QVERIFY(!screen->isUploading() && !screen->isSaving());
            QCOMPARE(f.snackBars.last().second, SnackBarTone::error);
            // As the operator reads it, once the notes before it have had their time.
            for (int i = 0; i < 3 && f.overlay().currentSnackBarText() != failure; ++i)
                f.settle(FrameConfigScreen::kMessageMs + OverlayHost::kTransitionMs);
            QCOMPARE(f.overlay().currentSnackBarText(), failure);
            f.settle();
            // Delivers pending deleteLater() requests by hand, so that widgets already on their
            // way out are gone before the picture is taken.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QVERIFY(
                !f.shot("console_frame_config_" + request + "_session_lost_" + language).isEmpty());
            QCOMPARE(f.router().currentScreen(), screen.data());
            // One request in total: closing the dialog must not send it again.
            QCOMPARE(f.backend.requestCount(request == "upload" ? kUpload : kSave), 1);
            // The save rows uploaded a background before the session was lost; in the upload rows
            // the refused attempt left none.
            QCOMPARE(screen->config().backgroundUrl.has_value(), request == "save");
            QCOMPARE(screen->nameField()->text(), QString("Garland"));
            if (request == "upload") {
                // A save now is refused at once, for want of the background.
                f.run(screen->saveFrameConfig());
                QCOMPARE(f.backend.requestCount(kSave), 0);
                QCOMPARE(f.snackTexts().last(),
                         language == "en"
                             ? QString("Please wait for PNG background upload to succeed!")
                             : QString("请先选择并等待 PNG 背景图片上传成功！"));
            }
            return;
        }
        if (request == "upload") {
            // Refused once and sent again after the login. The tap on the save button that follows
            // shows that it works again once the upload is over.
            QCOMPARE(f.backend.requestCount(kUpload), 2);
            QCOMPARE(screen->config().backgroundUrl, QString("frames/bg.png"));
            f.tap(screen->saveButton());
        }
        QVERIFY(f.waitFor([&] { return !screen; }));  // saved and popped
        const QList<LoopbackRequest> saves = f.backend.requestsTo(kSave);
        // In the save row the refused record and the repeated one have to match. In the upload row
        // there is a single save, so first and last are the same request.
        QCOMPARE(saves.size(), request == "save" ? 2 : 1);
        LUMORA_COMPARE_JSON(saves.last().json, saves.first().json);
        QCOMPARE(saves.last().json.value("backImage", std::string()), std::string("frames/bg.png"));
    }

    // The note of a save that closed the screen over the admin console is
    // read in full: above the console's dialog and its dim layer.
    void savedNoteShowsOverTheConsole_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("note");
        QTest::newRow("zh") << "zh" << "🎉 相框配置保存成功！";
        QTest::newRow("en") << "en" << "🎉 Frame config saved successfully!";
    }
    void savedNoteShowsOverTheConsole() {
        QFETCH(QString, language);
        QFETCH(QString, note);
        ConsoleFixture f(language);
        QVERIFY(f.started);
        QTemporaryDir dir;
        ScriptedFilePicker picker;
        f.backend.script(kUpload, {LoopbackReply::envelope(0, "ok", Json{{"key", "frames/bg.png"}})});
        f.backend.script(kSave, {LoopbackReply::envelope(0, "ok", Json{{"styleId", 9001}})});
        // A plain pointer, valid until the save pops the screen; nothing below that point uses it.
        auto* screen = f.openFromConsole<FrameConfigScreen>(AdminConsoleDialog::Card::configFrame);
        QVERIFY(screen);
        screen->setFilePicker(picker.picker());
        picker.choose(writePng(dir.filePath("bg.png"), {1200, 1800}));
        f.run(screen->uploadBackground());
        screen->nameField()->setText(language == "zh" ? "春日花环" : "Spring garland");
        screen->toggleArea(0, true);
        // The upload's note has had its time.
        f.settle(FrameConfigScreen::kMessageMs + OverlayHost::kTransitionMs);
        f.run(screen->saveFrameConfig());
        // Both conditions have to hold at the same moment: a dialog is open and the note is the
        // message on view.
        QVERIFY(f.waitFor([&] { return f.overlay().topDialog() && f.overlay().currentSnackBarText() == note; }));
        f.settle();
        QVERIFY(qobject_cast<AdminConsoleDialog*>(f.overlay().topDialog()->content()));
        QCOMPARE(f.overlay().currentSnackBarTone(), SnackBarTone::success);
        QVERIFY2(snackBarCoverProblem(f.overlay()).isEmpty(), qPrintable(snackBarCoverProblem(f.overlay())));
        QVERIFY(!f.shot("console_frame_saved_over_console_" + language).isEmpty());
    }

    // A refused upload keeps the earlier background's path, size and
    // address together; an undecodable file sends nothing.
    void failedUploadKeepsTheBackground() {
        FrameFixture f;
        // The first reply gives just an address, which then serves as backgroundUrl in place of a
        // key. The second is the refusal.
        f.backend.script(kUpload,
                         {LoopbackReply::envelope(0, "ok", Json{{"url", "https://x/first.png"}}),
                          LoopbackReply::envelope(500, "存储已满")});
        const QString first = f.png("first.png", {1200, 1800});
        f.upload(first);
        QCOMPARE(f.screen->config().backgroundUrl, QString("https://x/first.png"));
        // The upper-case suffix is accepted: this file gets as far as the backend, and the reason
        // in the message below is the backend's own.
        f.upload(f.png("second.PNG", {600, 900}));
        const FrameConfig& c = f.screen->config();
        QCOMPARE(c.backgroundPath, first);
        QCOMPARE(c.canvasWidth, 1200.0);
        QCOMPARE(c.canvasHeight, 1800.0);
        QCOMPARE(c.backgroundUrl, QString("https://x/first.png"));
        QCOMPARE(f.snackTexts().last(), QString("图片上传失败：存储已满"));
        QVERIFY(!f.screen->isUploading());

        const QString broken = f.dir.filePath("broken.png");
        QFile file(broken);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Begins with the PNG signature but has no picture behind it, so neither the name nor the
        // first bytes give it away and it fails at decoding.
        file.write("\x89PNG\r\n\x1a\n not really a picture");
        file.close();
        f.upload(broken);
        QVERIFY(f.snackTexts().last().startsWith("处理图片出错："));
        // Still the two earlier uploads: the broken file was stopped before a request was made.
        QCOMPARE(f.backend.requestCount(kUpload), 2);
        QCOMPARE(f.screen->config().backgroundPath, first);
        f.upload(f.png("photo.png.jpg", {10, 10}));
        QCOMPARE(f.snackTexts().last(), QString("请务必选择 PNG 格式图片！"));
    }

    // The notice of an upload leaves the layout being edited in sight: the
    // operator looks at the new background as the notice shows.
    void uploadNoticeLeavesTheLayoutInSight() {
        FrameFixture f;
        f.backend.script(kUpload,
                         {LoopbackReply::envelope(0, "ok", Json{{"key", "frames/bg.png"}})});
        f.upload(f.png("bg.png", {1184, 1752}));
        // Lets the bar finish its transition, so that its place at rest is what gets measured.
        f.settle(OverlayHost::kTransitionMs);
        QVERIFY(!f.overlay().currentSnackBarText().isEmpty());
        const QRect bar = f.overlay().currentSnackBarGeometry();
        QVERIFY(!bar.isEmpty());
        const QRect layout = shownRectIn(f.screen->preview(), f.app.get());
        QVERIFY(!layout.isEmpty());
        QVERIFY2(!bar.intersects(layout), qPrintable(QStringLiteral("bar %1,%2 %3x%4 over the layout")
                                                         .arg(bar.x())
                                                         .arg(bar.y())
                                                         .arg(bar.width())
                                                         .arg(bar.height())));
    }

    // An answer with code 0 that names no stored file stored nothing: the
    // earlier background stays, and the operator is told the upload failed.
    void uploadNamingNoFile_data() {
        QTest::addColumn<QString>("data");
        // Each value is well-formed JSON without a usable file name: it is missing, empty, blank
        // or of the wrong type. In the blank row the raw string leaves the tab escape for the JSON
        // parser to turn into a tab.
        QTest::newRow("empty map") << "{}";
        QTest::newRow("empty key and address") << R"({"key":"","url":""})";
        QTest::newRow("empty text") << R"("")";
        QTest::newRow("a list") << "[]";
        QTest::newRow("blank key") << R"({"key":"  ","url":"\t"})";
        QTest::newRow("key not a text") << R"({"key":12})";
        QTest::newRow("a number") << "7";
    }
    void uploadNamingNoFile() {
        QFETCH(QString, data);
        FrameFixture f;
        // The successful first upload gives the second one something it could wrongly overwrite.
        f.backend.script(kUpload,
                         {LoopbackReply::envelope(0, "ok", Json{{"key", "frames/first.png"}}),
                          LoopbackReply::envelope(0, "ok", Json::parse(data.toStdString()))});
        const QString first = f.png("first.png", {1200, 1800});
        f.upload(first);
        f.upload(f.png("second.png", {600, 900}));
        const FrameConfig& c = f.screen->config();
        QCOMPARE(c.backgroundPath, first);
        QCOMPARE(c.canvasWidth, 1200.0);
        QCOMPARE(c.backgroundUrl, QString("frames/first.png"));
        QCOMPARE(f.snackTexts().last(), QString("图片上传失败：服务器未返回图片地址"));
        QCOMPARE(f.snackBars.last().second, SnackBarTone::error);
    }

    void noSaveWhileUploading() {
        FrameFixture f;
        // The first upload succeeds, so a background address is already there when the second one
        // hangs. The refused save therefore shows that a pending upload blocks it, although the
        // message is the one for a missing background.
        f.backend.script(kUpload, {LoopbackReply::envelope(0, "ok", Json{{"key", "a.png"}}),
                                   LoopbackReply::withFault(LoopbackReply::Fault::NeverAnswer)});
        f.upload(f.png("a.png", {800, 1200}));
        f.typeInto(f.screen->nameField(), "Frame");
        f.picker.choose(f.png("b.png", {900, 900}));
        f.screen->uploadBackground();
        // Waits until the second request has reached the backend, so that the upload is really
        // under way when the state is checked.
        QVERIFY(f.waitFor([&] { return f.backend.requestCount(kUpload) == 2; }));
        QVERIFY(f.screen->isUploading());
        QVERIFY(!f.screen->saveButton()->isEnabled());
        f.run(f.screen->saveFrameConfig());
        QCOMPARE(f.backend.requestCount(kSave), 0);
        QCOMPARE(f.snackTexts().last(), QString("请先选择并等待 PNG 背景图片上传成功！"));
    }

    // Typed numbers are held like dragged ones.
    void typedValuesHeld_data() {
        // The area starts at x 80 with width 500 on a canvas 1184 wide. Its width may reach 1184 -
        // 80 = 1104 and its x 1184 - 500 = 684, and the smallest width is 50. Text that is not a
        // number leaves the value alone.
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<double>("expected");
        QTest::addColumn<QString>("shown");
        QTest::newRow("width 0") << 0 << "0" << 50.0 << "50";
        QTest::newRow("width past the edge") << 0 << "5000" << 1104.0 << "1104";
        QTest::newRow("x past the edge") << 2 << "900" << 684.0 << "684";
        QTest::newRow("negative y") << 3 << "-40" << 0.0 << "0";
        QTest::newRow("not a number") << 0 << "abc" << 500.0 << "500";
    }
    void typedValuesHeld() {
        QFETCH(int, field);
        QFETCH(QString, typed);
        QFETCH(double, expected);
        QFETCH(QString, shown);
        FrameFixture f;
        f.screen->toggleArea(0, true);
        QApplication::processEvents();
        f.typeInto(f.screen->areaField(0, field), typed);
        const PhotoArea& a = f.screen->config().areas[0];
        // In the order of the card's fields, so that the field index picks the matching value.
        const double values[] = {a.width, a.height, a.x, a.y};
        QCOMPARE(values[field], expected);
        // The config is already held while the field is being edited. The field's own text is
        // compared only after Return and the loss of focus.
        f.press(Qt::Key_Return);
        f.screen->setFocus();
        f.settle(0);
        QCOMPARE(f.screen->areaField(0, field)->text(), shown);
    }

    // The drag rules, with s = 0.5 (one preview pixel is two background pixels).
    void dragRules() {
        FrameConfig c;
        c.previewScale = 0.5;
        // Movement comes in preview pixels and is divided by the scale, so 1000 means 2000 on the
        // background; x is held where the area touches the right edge.
        Rules::moveArea(c, 0, 1000, 0);  // far past the right edge
        QCOMPARE(c.areas[0].x, c.canvasWidth - c.areas[0].width);
        QCOMPARE(c.selectedElement, 0);
        // -20 in the preview is -40 on the background, which takes y from 80 to 40.
        Rules::moveArea(c, 0, -5000, -20);
        QCOMPARE(c.areas[0].x, 0.0);
        QCOMPARE(c.areas[0].y, 40.0);
        Rules::resizeArea(c, 1, -1000, -1000);
        QCOMPARE(c.areas[1].width, 50.0);
        QCOMPARE(c.areas[1].height, 50.0);
        // Within 50 of the right edge: any resize gives 50, past the edge.
        c.areas[2].x = c.canvasWidth - 20;
        Rules::resizeArea(c, 2, 10, 0);
        QCOMPARE(c.areas[2].width, 50.0);

        // The QR side grows by the larger movement, shrinks up-left, and is
        // held by the room below it as well as by the room to its right.
        c.qrCodeLength = 200;
        // The larger of 10 and 30, divided by 0.5, adds 60 to 200. In the next call 5 is larger
        // than -100 and adds 10; in the one after, -10 is larger than -20 and takes 20 off, giving
        // 250.
        Rules::resizeQr(c, 10, 30);
        QCOMPARE(c.qrCodeLength, 260.0);
        Rules::resizeQr(c, 5, -100);
        QCOMPARE(c.qrCodeLength, 270.0);
        Rules::resizeQr(c, -20, -10);
        QCOMPARE(c.qrCodeLength, 250.0);
        QCOMPARE(c.selectedElement, FrameConfig::kQrElement);
        c.qrCodeX = 100;
        c.qrCodeY = c.canvasHeight - 300;
        // The room below is 300 and the room to the right is far more, so the lower edge sets the
        // length. The placeholder then fills that room, and moveQr() cannot take it further down.
        Rules::resizeQr(c, 1000, 1000);
        QCOMPARE(c.qrCodeLength, 300.0);
        Rules::moveQr(c, 0, 400);
        QCOMPARE(c.qrCodeY, c.canvasHeight - 300);
    }

    void previewScale() {
        FrameConfig c;
        c.canvasWidth = 1000;
        c.canvasHeight = 1000;
        // The results come out when 32 pixels are taken off each dimension: (532 - 32) / 1000 =
        // 0.5 and (1032 - 32) / 1000 = 1, of which the smaller is used.
        QCOMPARE(Rules::previewScaleFor(c, QSizeF(532, 1032)), 0.5);
        c.clipType = 2;
        QCOMPARE(Rules::previewScaleFor(c, QSizeF(1032, 1032)), 0.5);  // twice the width
        c.clipType = 3;
        QCOMPARE(Rules::previewScaleFor(c, QSizeF(1032, 1032)), 0.5);
        c.previewScale = 0.25;
        // A width of 31 leaves nothing once the 32 are taken off, so the scale already stored is
        // kept instead of a negative one.
        QCOMPARE(Rules::previewScaleFor(c, QSizeF(31, 900)), 0.25);
    }

    // Dragging on the editable canvas moves by the movement since the last
    // event; a tap on the mirror changes nothing.
    void previewPointer() {
        FrameFixture f;
        f.screen->setClipType(2);
        f.screen->toggleArea(0, true);
        f.settle(0);
        FrameLayoutPreview* preview = f.screen->preview();
        // Read after the clip type is set and the layout has settled, because the mirror halves
        // the width available and so changes the scale.
        const double s = f.screen->config().previewScale;
        QVERIFY(!preview->mirrorCanvas().isEmpty());
        const QPoint body = preview->boxRect(0, false).center().toPoint();
        QTest::mousePress(preview, Qt::LeftButton, {}, body);
        // Two moves tell the cases apart: adding the steps gives 20 + 20 = 40, while adding each
        // distance from the press would give 20 + 40 = 60.
        QTest::mouseMove(preview, body + QPoint(20, 0));
        QTest::mouseMove(preview, body + QPoint(40, 10));
        QTest::mouseRelease(preview, Qt::LeftButton, {}, body + QPoint(40, 10));
        const PhotoArea& a = f.screen->config().areas[0];
        QVERIFY(qAbs(a.x - (80 + 40 / s)) < 1e-6);
        QVERIFY(qAbs(a.y - (80 + 10 / s)) < 1e-6);

        // Cleared so that a selection made through the mirror would be noticed. The config is then
        // copied, not referenced, to keep the position from before the tap.
        f.screen->config().selectedElement.reset();
        const FrameConfig before = f.screen->config();
        const QPoint mirror = preview->boxRect(0, true).center().toPoint();
        QTest::mousePress(preview, Qt::LeftButton, {}, mirror);
        QTest::mouseMove(preview, mirror + QPoint(30, 30));
        QTest::mouseRelease(preview, Qt::LeftButton, {}, mirror + QPoint(30, 30));
        QVERIFY(!f.screen->config().selectedElement);
        QCOMPARE(f.screen->config().areas[0].x, before.areas[0].x);
        // Its focus box takes the keyboard, and activating it does nothing.
        for (PreviewBoxFocus* box : preview->focusBoxes()) {
            if (box->isMirror()) box->click();
        }
        QVERIFY(!f.screen->config().selectedElement);
    }

    void screenshots_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("zh") << "zh";
        QTest::newRow("en") << "en";
    }
    void screenshots() {
        QFETCH(QString, language);
        FrameFixture f(language);
        f.backend.script(kUpload,
                         {LoopbackReply::envelope(0, "ok", Json{{"key", "frames/bg.png"}})});
        f.upload(f.png("bg.png", {600, 1800}));
        f.typeInto(f.screen->nameField(), language == "zh" ? "竖版双联花环" : "Garland strip");
        f.press(Qt::Key_Return);
        f.screen->setClipType(2);
        f.screen->toggleArea(0, true);
        f.screen->toggleArea(1, true);
        FrameConfig& c = f.screen->config();
        // Placed to fit the 600 x 1800 background without overlapping: the first area ends at 60 +
        // 700 = 760, the second runs from 820 to 1520, and the placeholder from 1580 to 1740.
        c.areas[0] = {1, 50, 60, 500, 700, true};
        c.areas[1] = {2, 50, 820, 500, 700, true};
        f.screen->setQrShown(true);
        c.qrCodeX = 400;
        c.qrCodeY = 1580;
        c.qrCodeLength = 160;
        c.selectedElement = 0;
        f.screen->toggleArea(3, true);  // refused: the message is queued behind the upload's
        f.settle();
        QVERIFY(!f.shot("console_frame_config_" + language).isEmpty());
    }

    // A tap on the body of area 1's card (area 2 was being adjusted), and a
    // background smaller than the layout, as the operator sees them.
    void tapAndSmallerBackgroundScreenshots_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("scene");
        for (const char* language : {"zh", "en"}) {
            for (const char* scene : {"card_tap", "small_background"}) {
                QTest::addRow("%s %s", scene, language) << language << scene;
            }
        }
    }
    void tapAndSmallerBackgroundScreenshots() {
        QFETCH(QString, language);
        QFETCH(QString, scene);
        FrameFixture f(language);
        // The card_tap scene uses just the first of these replies.
        f.backend.script(kUpload,
                         {LoopbackReply::envelope(0, "ok", Json{{"key", "frames/bg.png"}}),
                          LoopbackReply::envelope(0, "ok", Json{{"key", "frames/small.png"}})});
        f.upload(f.png("bg.png", {1184, 1752}));
        f.typeInto(f.screen->nameField(), language == "zh" ? "春日单张" : "Spring single");
        f.press(Qt::Key_Return);
        f.screen->toggleArea(0, true);
        f.screen->toggleArea(1, true);
        f.screen->setQrShown(true);
        FrameConfig& c = f.screen->config();
        // x 900 lies within a canvas 1184 wide but beyond the 700 of the small background, so that
        // scene has to move the placeholder.
        c.qrCodeX = 900;
        c.qrCodeY = 1450;
        f.screen->toggleArea(1, true);  // area 2 adjusted
        if (scene == "card_tap") {
            f.tapCard("body", 0);
            QCOMPARE(c.selectedElement, 0);
        } else {
            f.upload(f.png("small.png", {700, 900}));
            QCOMPARE(c.canvasWidth, 700.0);
            QVERIFY(c.areas[1].y + c.areas[1].height <= 900);
            QVERIFY(c.qrCodeX + c.qrCodeLength <= 700);
        }
        // Takes the keyboard focus away from the form fields before the picture is taken.
        f.screen->setFocus();
        // The uploads' messages gone, one after the other, so that nothing
        // covers the layout.
        for (int i = 0; i < 3; ++i)
            f.settle(FrameConfigScreen::kMessageMs + OverlayHost::kTransitionMs);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(f.overlay().currentSnackBarText(), QString());
        QVERIFY(!f.shot("console_frame_config_" + scene + "_" + language).isEmpty());
    }
};

// The test class has Q_OBJECT and is defined in a .cpp file, so its generated meta-object code is
// included below, after the class it refers to.
LUMORA_TEST_MAIN(TestFrameConfigScreen)
#include "tst_frame_config_screen.moc"
