/*
 * Drives the form's text field with key, mouse and drag events and checks when it accepts text,
 * when the on-screen keyboard is shown or hidden, and when a locked field warns. A host widget
 * places the field between two buttons, so the arrow keys have somewhere to come from and go to;
 * it also supplies the language and counts the warnings. The drag test builds a scrolling form of
 * its own instead. The rules for empty and non-numeric input are checked from a table without any
 * widget. Where keyboard calls matter, a recorder is created before the field, and its list grows
 * through the whole test.
 */
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/app_localizations.h"
#include "app/ui/touch_scroll.h"
#include "console/activity_form.h"
#include "console/ui/activity_form_text_field.h"
#include "console/ui/console_style.h"
#include "console/ui/console_widgets.h"
#include "support/fake_clock.h"
#include "support/recording_platform.h"
#include "support/screenshot.h"
#include "support/test_main.h"

namespace {

// A form column: a button, the field, another button, in one language.
class FormHost : public QWidget, public LocalizationScope {
public:
    // The window is shown and active before the constructor ends, because key() sends to the
    // application's focus widget and there is none without an active window. The strings are
    // created before the field, so localizations() has an answer from the moment the child exists.
    explicit FormHost(bool english = false) {
        if (english) {
            m_l10n = std::make_unique<AppLocalizationsEn>();
        } else {
            m_l10n = std::make_unique<AppLocalizationsZh>();
        }
        ConsoleStyle::fillWith(this, ConsoleStyle::kCard);
        resize(640, 420);
        auto* column = new QVBoxLayout(this);
        above = new QPushButton("above", this);
        column->addWidget(above);
        field = new ActivityFormTextField(english ? "Activity Name" : "活动名称", this);
        field->setOnLockedTap([this] { ++warnings; });
        column->addWidget(field);
        below = new QPushButton("below", this);
        column->addWidget(below);
        column->addStretch(1);
        show();
        activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(this));
    }
    const AppLocalizations* localizations() const override { return m_l10n.get(); }

    // Sends one event to whichever widget has the focus at that moment, not to the field, so
    // successive calls follow the focus as it moves. Delivery is synchronous and the result can be
    // checked on the next line. Something must hold the focus first. A press brings no release
    // with it; a test that wants one asks for it by type.
    void key(Qt::Key key, bool repeat = false, QEvent::Type type = QEvent::KeyPress) {
        QKeyEvent event(type, key, Qt::NoModifier, QString(), repeat);
        QApplication::sendEvent(QApplication::focusWidget(), &event);
    }

    QPushButton* above;
    ActivityFormTextField* field;
    QPushButton* below;
    int warnings = 0;

private:
    std::unique_ptr<AppLocalizations> m_l10n;
};

}  // namespace

class TestActivityFormTextField : public QObject {
    Q_OBJECT
private slots:
    void readOnlyUntilEnter() {
        ScopedFakeClock clock;
        RecordingOnScreenKeyboard keyboard;
        FormHost host;
        host.above->setFocus();
        host.key(Qt::Key_Down);
        // Passing through: the focus is there, the keyboard is not.
        QCOMPARE(QApplication::focusWidget(), host.field->lineEdit());
        QVERIFY(host.field->isReadOnly());
        QVERIFY(keyboard.calls.isEmpty());
        // These letters go straight to the line edit and must be dropped: having the focus is not
        // enough to edit, and the text stays empty until Enter has switched read-only off.
        QTest::keyClicks(host.field->lineEdit(), "xy");
        QCOMPARE(host.field->text(), QString());
        host.key(Qt::Key_Return);
        QVERIFY(!host.field->isReadOnly());
        QCOMPARE(keyboard.calls, QStringList{"show"});
        QTest::keyClicks(host.field->lineEdit(), "xy");
        QCOMPARE(host.field->text(), QString("xy"));
        // A held Enter acts once.
        host.key(Qt::Key_Return, true);
        // The recorder keeps every call since the test began, so a list that is still one "show"
        // proves the repeat neither hid the keyboard nor showed it again. An ordinary second Enter
        // would have ended the editing.
        QCOMPARE(keyboard.calls, QStringList{"show"});
        // The arrows move on even while editing, and leaving closes it.
        host.key(Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), host.below);
        QVERIFY(host.field->isReadOnly());
        QCOMPARE(keyboard.calls, (QStringList{"show", "hide"}));
    }

    void enterWhileEditingFinishes() {
        ScopedFakeClock clock;
        RecordingOnScreenKeyboard keyboard;
        FormHost host;
        // A click starts editing at once, without the Enter that arriving by arrow key needs. The
        // Enter that follows then ends it, but leaves the focus on the line edit, so the arrows
        // can go on from the same place.
        QTest::mouseClick(host.field->lineEdit(), Qt::LeftButton);
        QVERIFY(!host.field->isReadOnly());
        QCOMPARE(QApplication::focusWidget(), host.field->lineEdit());
        host.key(Qt::Key_Return);
        QVERIFY(host.field->isReadOnly());
        QCOMPARE(QApplication::focusWidget(), host.field->lineEdit());
        QCOMPARE(keyboard.calls, (QStringList{"show", "hide"}));
        // Key-up events go on to the handler behind (they change nothing).
        host.key(Qt::Key_Return, false, QEvent::KeyRelease);
        QVERIFY(host.field->isReadOnly());
    }

    void lockedFieldWarnsOncePerTap() {
        ScopedFakeClock clock;
        RecordingOnScreenKeyboard keyboard;
        FormHost host;
        // The text is set before the lock, so the later comparison shows that the letter typed
        // into the locked field changed nothing.
        host.field->setText("婚礼");
        host.field->setLocked(true);
        QTest::mouseClick(host.field->lineEdit(), Qt::LeftButton);
        QCOMPARE(host.warnings, 1);
        // This click goes to the field widget itself, the one before it to the line edit inside.
        // Both places must warn, and neither may warn twice for one tap, so the count goes 1, 2
        // and then 3 with Enter.
        QTest::mouseClick(host.field, Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(host.warnings, 2);
        host.field->lineEdit()->setFocus();
        host.key(Qt::Key_Return);
        QCOMPARE(host.warnings, 3);
        QTest::keyClicks(host.field->lineEdit(), "x");
        QCOMPARE(host.field->text(), QString("婚礼"));
        QVERIFY(host.field->isReadOnly());
        QVERIFY(keyboard.calls.isEmpty());
    }

    // In a form a finger scrolls, a drag that begins on the field (its text
    // or its padding) scrolls the form: no keyboard, no lock warning. A tap
    // still opens the keyboard, or warns.
    void dragInAScrollingForm_data() {
        QTest::addColumn<QString>("on");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<bool>("dragged");
        for (const char* on : {"text", "padding"}) {
            for (bool locked : {false, true}) {
                for (bool dragged : {false, true}) {
                    QTest::addRow("%s, %s, %s", on, locked ? "locked" : "open",
                                  dragged ? "dragged" : "tapped")
                        << on << locked << dragged;
                }
            }
        }
    }
    void dragInAScrollingForm() {
        QFETCH(QString, on);
        QFETCH(bool, locked);
        QFETCH(bool, dragged);
        ScopedFakeClock clock;
        RecordingOnScreenKeyboard keyboard;
        QWidget window;
        window.resize(640, 400);
        auto* layout = new QVBoxLayout(&window);
        auto* form = new ConsoleScrollArea(&window);
        layout->addWidget(form);
        auto* column = new QWidget;
        auto* rows = new QVBoxLayout(column);
        auto* field = new ActivityFormTextField("活动名称", column);
        int warnings = 0;
        field->setOnLockedTap([&] { ++warnings; });
        field->setLocked(locked);
        rows->addWidget(field);
        for (int i = 0; i < 8; ++i) rows->addWidget(new QPushButton(QString::number(i), column));
        // Eight buttons and 800 pixels of space make the column much taller than the 400 pixel
        // window. Without that surplus the form could not scroll and the dragged rows could not
        // move the bar.
        rows->addSpacing(800);
        form->setWidget(column);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QWidget* target = on == "text" ? static_cast<QWidget*>(field->lineEdit()) : field;
        const QPoint start = on == "text" ? target->rect().center() : QPoint(5, 5);
        const QPoint travel = dragged ? QPoint(0, -200) : QPoint();
        // The path is kept in global coordinates, because the field travels with the form once it
        // scrolls. Each position is mapped back into the target just before it is sent; a fixed
        // local point would move along with the content and shorten the drag.
        const QPoint from = target->mapToGlobal(start);
        QTest::mousePress(target, Qt::LeftButton, {}, start);
        // Four moves of a quarter each put the finger 50, 100, 150 and 200 pixels above the start,
        // with 20 ms between them so the drag takes time instead of being one jump. For a tap the
        // condition is false at once and only press and release are sent.
        for (int step = 1; dragged && step <= 4; ++step) {
            QTest::qWait(20);
            QTest::mouseMove(target, target->mapFromGlobal(from + travel * step / 4));
        }
        QTest::mouseRelease(target, Qt::LeftButton, {}, target->mapFromGlobal(from + travel));
        // The form may run on after the finger lifts, so the bar is read only once it rests.
        QVERIFY(QTest::qWaitFor([&] { return !TouchScroll::of(form)->isMoving(); }, 20000));
        // Text or padding makes no difference to the outcome. Open and tapped gives one "show", no
        // warning and an editable field; locked and tapped gives one warning and no keyboard;
        // dragged gives neither, leaves the field read-only and puts the bar above 0.
        QCOMPARE(form->verticalScrollBar()->value() > 0, dragged);
        QCOMPARE(warnings, locked && !dragged ? 1 : 0);
        QCOMPARE(keyboard.calls, !locked && !dragged ? QStringList{"show"} : QStringList());
        QCOMPARE(field->isReadOnly(), locked || dragged);
    }

    void validator_data() {
        QTest::addColumn<bool>("english");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("numeric");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("error");  // empty: valid
        QTest::newRow("spaces only") << false << "活动名称" << false << "  " << "该字段不能为空";
        QTest::newRow("empty in English") << true << "Activity Name" << false << "" << "Field cannot be empty";
        QTest::newRow("not a number") << false << "登录口令" << true << "12a" << "格式错误，必须为数字";
        QTest::newRow("not a number in English") << true << "Login Password" << true << "12a"
                                                 << "Format error, must be numeric";
        // A leading zero is no error, so a login code such as this one passes as it is typed.
        QTest::newRow("digits") << false << "登录口令" << true << "012345" << "";
        // The label itself decides whether a value may be missing: the optional word of the
        // language in use lifts the empty check. It lifts nothing else, so "x" in an optional
        // numeric field still fails, and the English word under Chinese strings does not count.
        QTest::newRow("optional and empty") << false << "备注 (选填)" << false << "" << "";
        QTest::newRow("optional, not a number") << true << "Note (Optional)" << true << "x" << "Format error, must be numeric";
        QTest::newRow("the other language's optional word") << false << "Note (Optional)" << false << "" << "该字段不能为空";
    }
    void validator() {
        QFETCH(bool, english);
        QFETCH(QString, label);
        QFETCH(bool, numeric);
        QFETCH(QString, value);
        QFETCH(QString, error);
        AppLocalizationsZh zh;
        AppLocalizationsEn en;
        const auto found = ActivityFormRules::fieldError(label, numeric, value,
                                                         english ? static_cast<AppLocalizations*>(&en) : &zh);
        // No error and an empty string compare alike here, which lets the table write a valid
        // value as "".
        QCOMPARE(found.value_or(QString()), error);
    }

    void fieldShowsItsError() {
        ScopedFakeClock clock;
        FormHost host(true);
        // Blanks alone count as empty. The failed check stores its message in the field, and the
        // next successful validate() has to clear it again.
        host.field->setText("   ");
        QVERIFY(!host.field->validate());
        QCOMPARE(host.field->errorText(), std::optional<QString>("Field cannot be empty"));
        host.field->setText("Spring gala");
        QVERIFY(host.field->validate());
        QVERIFY(!host.field->errorText());
    }

    void screenshots_data() {
        QTest::addColumn<bool>("english");
        QTest::newRow("zh") << false;
        QTest::newRow("en") << true;
    }
    void screenshots() {
        QFETCH(bool, english);
        ScopedFakeClock clock;
        RecordingOnScreenKeyboard keyboard;
        FormHost host(english);
        auto* password = new ActivityFormTextField(english ? "Login Password (must be 6 digits)" : "登录口令 (必须为6位纯数字)", &host);
        password->setNumeric(true);
        password->setInputValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,6}"), password), 6);
        auto* locked = new ActivityFormTextField(english ? "Activity Name" : "活动名称", &host);
        locked->setText(english ? "Spring gala" : "春季答谢会");
        locked->setLocked(true);
        // The host's column holds the upper button at 0, the field at 1, the lower button at 2 and
        // the stretch at 3. Inserting at 3 and then at 4 puts both new fields below the buttons
        // and in front of the stretch, in that order.
        static_cast<QVBoxLayout*>(host.layout())->insertWidget(3, password);
        static_cast<QVBoxLayout*>(host.layout())->insertWidget(4, locked);
        host.field->openKeyboard();
        host.field->lineEdit()->insert(english ? "Wedding" : "婚礼");
        // The password was left empty and its label has no optional word, so validating it brings
        // its error into the picture, next to a field being edited and a locked one.
        password->validate();
        QVERIFY(!saveScreenshot(&host, QString("console_form_text_field_") + (english ? "en" : "zh")).isEmpty());
    }
};

LUMORA_TEST_MAIN(TestActivityFormTextField)
#include "tst_activity_form_text_field.moc"
