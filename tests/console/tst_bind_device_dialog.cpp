/*
 * Tests the dialog that binds a device to an operator's account: what it sends, which error it
 * shows, where the focus goes and when it closes. A test scripts the backend's replies first, then
 * opens the dialog through the fixture, fills in the two cells and submits. Replies come over the
 * loopback server and are awaited with waitFor, while the closing and focus delays run on the test
 * clock and pass when a test advances it. The on-screen keyboard is simulated by setting its
 * inset, where zero means closed.
 */
#include "console/ui/bind_device_dialog.h"
#include "console/ui/console_widgets.h"
#include "console_fixture.h"
#include "platform/on_screen_keyboard.h"
#include "support/test_main.h"

namespace {

const QString kBindPath = QStringLiteral("/api/app/b/device/bind");

// Keeps the dialog last opened. Whether the fixture started is checked in each test's body,
// because QVERIFY returns from the function it stands in and could not end the test from a
// constructor.
struct BindFixture : ConsoleFixture {
    using ConsoleFixture::ConsoleFixture;

    BindDeviceDialog* open() {
        dialog = show(new BindDeviceDialog);
        settle(0);
        return dialog;
    }
    // Sets the texts directly, without taps or key events; tests about editing use activate(),
    // tap() or type() for that. The dialog must have been opened before.
    void fill(const QString& account, const QString& password) {
        dialog->accountCell()->setText(account);
        dialog->passwordCell()->setText(password);
    }
    // A dialog counts as closed once it has no route in the overlay, or once it has been deleted,
    // since the guarded pointer is then null.
    bool isOpen() const { return dialog && OverlayHost::routeOf(dialog) != nullptr; }
    QPointer<BindDeviceDialog> dialog;
};

}  // namespace

class TestBindDeviceDialog : public QObject {
    Q_OBJECT
private slots:
    void screenshots_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("zh") << "zh";
        QTest::newRow("en") << "en";
    }
    void screenshots() {
        QFETCH(QString, language);
        BindFixture f(language);
        QVERIFY(f.started);
        f.backend.script(kBindPath, {LoopbackReply::envelope(1001, "账号或密码错误")});
        f.open();
        f.fill("operator", "wrong-pass");
        f.dialog->submit();
        // Waits for the error text as well as the end of the attempt, so the picture is not taken
        // before the message is there.
        QVERIFY(f.waitFor([&] { return !f.dialog->isBusy() && !f.dialog->errorText().isEmpty(); }));
        InputModality::instance().setMode(InputModality::Mode::keyboard);
        f.settle();
        QCOMPARE(f.dialog->deviceIdText(), QString("TEST-DEVICE-1"));
        QVERIFY(!f.shot("console_bind_" + language).isEmpty());
    }

    void sendsTrimmedAccountAndDigest() {
        BindFixture f;
        QVERIFY(f.started);
        f.backend.script(kBindPath, {LoopbackReply::envelope(0, "ok")});
        f.open();
        // The spaces around the account must be gone in the request body checked below.
        f.fill("  operator  ", "secret-pass");
        f.dialog->submit();
        QVERIFY(f.waitFor([&] { return f.backend.requestCount(kBindPath) == 1; }));
        const Json body = f.backend.requestsTo(kBindPath).first().json;
        QCOMPARE(QString::fromStdString(body["userName"].get<std::string>()), QString("operator"));
        // The lower-case hexadecimal MD5 of the password, never the password.
        QCOMPARE(QString::fromStdString(body["password"].get<std::string>()), QString("5995166524354db02d77d504b42f3363"));
    }

    // Texts made of spaces or a tab count as empty here, and one blank cell is enough to hold the
    // request back.
    void blankTextsSendNothing_data() {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("password");
        QTest::newRow("password of spaces") << "operator" << "   ";
        QTest::newRow("account of spaces") << " \t " << "secret-pass";
        QTest::newRow("both empty") << "" << "";
    }
    void blankTextsSendNothing() {
        QFETCH(QString, account);
        QFETCH(QString, password);
        BindFixture f;
        QVERIFY(f.started);
        f.open();
        f.fill(account, password);
        f.dialog->submit();
        f.settle();
        QVERIFY(!f.dialog->isBusy());
        QCOMPARE(f.backend.requestCount(kBindPath), 0);
        // Nothing is said about the blank cell either: the submission is dropped without an error.
        QVERIFY(f.dialog->errorText().isEmpty());
    }

    void closesHalfASecondAfterSuccess() {
        BindFixture f;
        QVERIFY(f.started);
        f.backend.script(kBindPath, {LoopbackReply::envelope(0, "ok")});
        f.open();
        f.fill("operator", "secret-pass");
        f.dialog->submit();
        // Checked right after submit(), with no event loop in between: the dialog has to be busy
        // at once, and its button with it.
        QVERIFY(f.dialog->isBusy());
        QVERIFY(f.dialog->loginButton()->isBusy());
        QVERIFY(f.waitFor([&] { return !f.dialog->isBusy(); }));
        // The device is bound as soon as the reply is handled, while the dialog still stays open
        // for its delay.
        QVERIFY(f.wedding->isDeviceBound());
        // Stops one millisecond short of the delay to show that the dialog is still open; the
        // single millisecond after it must close it.
        f.clock->advance(BindDeviceDialog::kCloseAfterSuccessMs - 1);
        QVERIFY(f.isOpen());
        f.clock->advance(1);
        QApplication::processEvents();
        QVERIFY(!f.isOpen());
    }

    void failureKeepsTheTextsAndFocusesTheAccount() {
        BindFixture f;
        QVERIFY(f.started);
        f.backend.script(kBindPath, {LoopbackReply::envelope(1001, "账号或密码错误")});
        f.open();
        f.fill("operator", "wrong-pass");
        // Moves the focus away from the account cell first, so that finding it there after the
        // failure proves a real move.
        KeyboardNavigation::focusControl(f.dialog->loginButton(), Qt::OtherFocusReason);
        f.dialog->submit();
        QVERIFY(f.waitFor([&] { return !f.dialog->isBusy(); }));
        QApplication::processEvents();
        QCOMPARE(f.dialog->errorText(), QString("账号或密码错误"));
        QCOMPARE(f.dialog->accountCell()->text(), QString("operator"));
        QCOMPARE(f.dialog->passwordCell()->text(), QString("wrong-pass"));
        QCOMPARE(f.focus(), f.dialog->accountCell());
        // A failed attempt starts no closing delay: the dialog is still open after five seconds on
        // the clock.
        f.clock->advance(5000);
        QVERIFY(f.isOpen());
    }

    // The box shows what the session state holds when the dialog opens; a
    // new attempt starts without it and a success leaves none.
    void noStaleError() {
        BindFixture f;
        QVERIFY(f.started);
        // The replies are used in order: the failure goes to the attempt made before the dialog
        // exists, the success to the one sent from the dialog.
        f.backend.script(kBindPath, {LoopbackReply::envelope(1001, "账号或密码错误"), LoopbackReply::envelope(0, "ok")});
        f.run(f.wedding->bindDevice("operator", "wrong"));
        f.open();
        QCOMPARE(f.dialog->errorText(), QString("账号或密码错误"));
        f.fill("operator", "secret-pass");
        f.dialog->submit();
        QApplication::processEvents();
        QVERIFY(f.dialog->isBusy());
        // The old message has to vanish while the new attempt is still running, not when its reply
        // comes.
        QCOMPARE(f.dialog->errorText(), QString());
        QVERIFY(f.waitFor([&] { return !f.dialog->isBusy(); }));
        QCOMPARE(f.dialog->errorText(), QString());
    }

    void withoutDeviceIdNothingIsSent() {
        BindFixture f;
        QVERIFY(f.started);
        f.resetApi(f.backend.origin());  // the device id is not read yet
        f.open();
        QCOMPARE(f.dialog->deviceIdText(), QString("正在初始化硬件标识..."));
        f.fill("operator", "secret-pass");
        f.dialog->submit();
        // The attempt ends by itself without a request. Unlike blank cells, a missing device id
        // leaves a message in the dialog.
        QVERIFY(f.waitFor([&] { return !f.dialog->isBusy(); }));
        QCOMPARE(f.backend.requestCount(kBindPath), 0);
        QCOMPARE(f.dialog->errorText(), QString("设备唯一标识(deviceId)验证失败：不能为空，请获取有效设备ID后再试"));
    }

    // The password decides first: if it has text, the focus goes to the login button, even with an
    // empty account. Otherwise a filled account leads to the password cell, and two empty cells
    // lead back to the account.
    void focusAfterTheKeyboardCloses_data() {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("target");
        QTest::newRow("account only") << "operator" << "" << "passwordCell";
        QTest::newRow("both") << "operator" << "secret" << "loginButton";
        QTest::newRow("password only") << "" << "secret" << "loginButton";
        QTest::newRow("neither") << "" << "" << "accountCell";
        // Untrimmed: blanks count as typed.
        QTest::newRow("account of blanks") << "  " << "" << "passwordCell";
    }
    void focusAfterTheKeyboardCloses() {
        QFETCH(QString, account);
        QFETCH(QString, password);
        QFETCH(QString, target);
        BindFixture f;
        QVERIFY(f.started);
        f.open();
        f.dialog->accountCell()->activate();
        // The keyboard has to be up before it can close: the focus is restored on the change from
        // 320 back to 0. The texts are filled in between, so they are in place when the target is
        // chosen.
        f.keyboard.setInset(320);
        f.fill(account, password);
        f.keyboard.setInset(0);
        // Parked on the dialog for 150 ms, inside it all the time.
        QCOMPARE(f.focus(), f.dialog.data());
        // At one millisecond before the delay ends the focus must still be on the dialog itself;
        // the next millisecond hands it to the target cell or button.
        f.clock->advance(OperatorDialog::kFocusRestoreDelayMs - 1);
        QCOMPARE(f.focus(), f.dialog.data());
        f.clock->advance(1);
        QCOMPARE(f.focus()->objectName(), target);
    }

    void tapOnTheCellsPaddingOpensTheKeyboard() {
        BindFixture f;
        QVERIFY(f.started);
        f.open();
        // The point lies in the cell's corner, off the text field, and still has to start editing
        // and call the keyboard exactly once.
        f.tap(f.dialog->accountCell(), QPoint(4, 4));
        QVERIFY(f.dialog->accountCell()->isEditing());
        QCOMPARE(f.keyboard.calls, QStringList{"show"});
    }

    // The field being edited and "Login Now" both.
    void keyboardLeavesTheEditedFieldInView_data() {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<double>("inset");
        // Tells whether the dialog has to lose height, which it does when moving up does not make
        // enough room.
        QTest::addColumn<bool>("shorter");
        // Moving up is enough; on a short screen the dialog also scrolls.
        QTest::newRow("moves up") << QSize(1920, 1080) << 320.0 << false;
        QTest::newRow("moves up and scrolls") << QSize(1920, 1080) << 640.0 << true;
        // Qt's keyboard on a small kiosk: the button was scrolled away.
        QTest::newRow("1280x800, Qt's keyboard") << QSize(1280, 800) << 400.0 << true;
    }
    void keyboardLeavesTheEditedFieldInView() {
        QFETCH(QSize, screen);
        QFETCH(double, inset);
        QFETCH(bool, shorter);
        BindFixture f;
        QVERIFY(f.started);
        f.app->resize(screen);
        f.open();
        // Measured before the keyboard appears; the dialog must return to exactly this place and
        // size at the end.
        const QRect resting = f.dialog->geometry();
        // The first row of pixels under the keyboard: with a height of 1080 and an inset of 320 it
        // is 760.
        const int keyboardTop = f.app->height() - int(inset);
        // If the dialog ended above the keyboard at rest, it would have no reason to move and the
        // checks below would prove nothing.
        QVERIFY2(resting.bottom() >= keyboardTop, "the dialog must reach under the keyboard");
        // Two things can hide a widget. Scrolling clips its visible region, which then is smaller
        // than the widget, and the keyboard may cover it, which the region does not show and which
        // is asked separately.
        const auto inView = [&](QWidget* widget) {
            const QRect shown = widget->visibleRegion().boundingRect();
            return shown.size() == widget->size() && OnScreenKeyboard::coveredHeight(widget) == 0;
        };
        // The keyboard stays up between the two rounds, so the second one also covers the change
        // from one field to the other.
        for (ConsoleFieldCell* cell : {f.dialog->accountCell(), f.dialog->passwordCell()}) {
            f.tap(cell->lineEdit());
            f.keyboard.setInset(inset);
            f.settle(0);
            QVERIFY(cell->isEditing());
            QVERIFY2(inView(cell), qPrintable(cell->objectName()));
            QVERIFY2(inView(f.dialog->loginButton()), qPrintable("editing " + cell->objectName()));
            // In whole pixels this lets the dialog's last row reach the keyboard's top less the
            // gap, and no further. The next check keeps the same gap at the screen's top.
            QVERIFY(f.dialog->geometry().bottom() < keyboardTop - OperatorDialog::kKeyboardGap + 1);
            QVERIFY(f.dialog->geometry().top() >= OperatorDialog::kKeyboardGap);
            QCOMPARE(f.dialog->height() < resting.height(), shorter);
        }
        // Closed: back where it rests, and the focus restore as before.
        f.keyboard.setInset(0);
        f.settle(0);
        QCOMPARE(f.dialog->geometry(), resting);
        f.clock->advance(OperatorDialog::kFocusRestoreDelayMs);
        // Both cells are empty, so the restored focus goes to the account.
        QCOMPARE(f.focus(), f.dialog->accountCell());
    }

    // Return has two meanings on a cell: on a focused one it starts editing, and while editing it
    // confirms. Confirming the account moves on to the password cell without editing it yet, hence
    // the second Return there; confirming the password submits.
    void keypadWalk() {
        BindFixture f;
        QVERIFY(f.started);
        f.backend.script(kBindPath, {LoopbackReply::envelope(0, "ok")});
        f.open();
        QCOMPARE(f.focus(), f.dialog->accountCell());  // after the first frame
        f.press(Qt::Key_Up);
        QCOMPARE(f.focus(), f.dialog->closeButton());
        f.press(Qt::Key_Down);
        QCOMPARE(f.focus(), f.dialog->accountCell());
        f.press(Qt::Key_Return);
        QVERIFY(f.dialog->accountCell()->isEditing());
        f.type("operator");
        // Up and Down stay with the text being edited.
        f.press(Qt::Key_Down);
        QVERIFY(f.dialog->accountCell()->isEditing());
        f.press(Qt::Key_Return);  // the keyboard's action key
        QCOMPARE(f.focus(), f.dialog->passwordCell());
        f.press(Qt::Key_Return);
        QVERIFY(f.dialog->passwordCell()->isEditing());
        f.type("secret-pass");
        f.press(Qt::Key_Return);
        QVERIFY(f.dialog->isBusy());
        QVERIFY(f.waitFor([&] { return f.wedding->isDeviceBound(); }));
        QCOMPARE(f.dialog->accountCell()->text(), QString("operator"));
    }

    // Focus that leaves the dialog when a field loses it comes back.
    void strayFocusReturns() {
        BindFixture f;
        QVERIFY(f.started);
        f.open();
        f.dialog->passwordCell()->activate();
        QVERIFY(f.dialog->passwordCell()->isEditing());
        // A child of the application window and not of the dialog, so giving it the focus really
        // takes the focus out.
        auto* outside = new QLineEdit(f.app.get());
        outside->show();
        outside->setFocus();
        QApplication::processEvents();
        QApplication::processEvents();
        // The clock has not been advanced, so this return does not wait for the delay that follows
        // a closing keyboard.
        QCOMPARE(f.focus(), f.dialog->accountCell());
    }

    void closeButtonAndEscapeClose() {
        BindFixture f;
        QVERIFY(f.started);
        f.open();
        f.tap(f.dialog->closeButton());
        QVERIFY(!f.isOpen());
        // The fixture now points to a new dialog, so Escape is tried on a fresh one and not on the
        // one just closed.
        f.open();
        f.press(Qt::Key_Escape);
        QVERIFY(!f.isOpen());
    }
};

LUMORA_TEST_MAIN(TestBindDeviceDialog)
#include "tst_bind_device_dialog.moc"
