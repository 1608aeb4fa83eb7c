/*
 * Drives UpdateDialog with clicks, keys and direct calls, and checks what it shows, emits and
 * launches. Apart from the address checks, each test parents the dialog to a KioskHost, which
 * supplies the locale and a coloured backdrop, then shows the host and waits for its window before
 * sending input. HookRecord replaces the static launch hooks, so starting an update leaves a list
 * of calls instead of opening the address. Tests that read animation levels or take pictures run
 * on a fake clock and move it by hand.
 */
#include <QLabel>
#include <QLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollArea>
#include <QSignalSpy>

#include "api/ui/update_dialog.h"
#include "api/ui/update_dialog_button.h"
#include "app/app_localizations.h"
#include "app/log_service.h"
#include "support/fake_clock.h"
#include "support/screenshot.h"
#include "support/temp_home.h"
#include "support/test_main.h"

namespace {

// A kiosk-sized window with something colourful to blur, in one locale.
class KioskHost : public QWidget, public LocalizationScope {
public:
    explicit KioskHost(bool english) {
        if (english) {
            m_l10n = std::make_unique<AppLocalizationsEn>();
        } else {
            m_l10n = std::make_unique<AppLocalizationsZh>();
        }
        resize(1920, 1080);
        auto* title = new QLabel(AppLocalizations::pick(m_l10n.get(), "欢迎来到婚礼照相馆", "Welcome to the wedding booth"), this);
        title->setStyleSheet("color: white; font-size: 72px; font-weight: bold;");
        title->adjustSize();
        title->move(200, 160);
    }
    const AppLocalizations* localizations() const override { return m_l10n.get(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
        gradient.setColorAt(0, QColor(0xF4, 0x72, 0xB6));
        gradient.setColorAt(0.5, QColor(0x81, 0x8C, 0xF8));
        gradient.setColorAt(1, QColor(0x22, 0xD3, 0xEE));
        painter.fillRect(rect(), gradient);
        painter.setBrush(QColor(255, 255, 255, 90));
        painter.setPen(Qt::NoPen);
        // Six cards, 220 wide at a step of 270, leave gaps of 50; the last starts at 200 + 5 * 270
        // = 1550 and ends at 1770, inside the 1920 width.
        for (int i = 0; i < 6; ++i) painter.drawRoundedRect(200 + i * 270, 520, 220, 300, 24, 24);
    }

private:
    std::unique_ptr<AppLocalizations> m_l10n;
};

// The version fields are the same in every test; only the force flag, notes and address vary. Left
// out, notes is a null string and the address is a valid https one.
UpdateInfo info(bool forced, const QString& notes = QString(), const QString& url = "https://dl.example.test/booth-2.1.0.exe") {
    UpdateInfo update;
    update.versionName = "2.1.0";
    update.versionCode = 21;
    update.content = notes;
    update.downloadUrl = url;
    update.forceUpdate = forced;
    return update;
}

// Routes the dialog's static launch hooks into a list. The lambdas hold this, so the record must
// stay in place after install() and outlive any dialog that may launch; tests declare it before
// the host or dialog, which are then destroyed first.
struct HookRecord {
    QStringList calls;
    bool openResult = true;
    void install() {
        UpdateDialog::setLaunchHooks({[this] { calls << "leave"; }, [this] { calls << "restore"; },
                                      [this](const QUrl& url) {
                                          calls << "open " + url.toString();
                                          return openResult;
                                      }});
    }
    // The hooks are static and would otherwise keep calling into a dead record from the next test.
    ~HookRecord() { UpdateDialog::setLaunchHooks({}); }
};

// The point is in the widget's own coordinates. QTest takes a null point, QPoint(0, 0), as no
// position and clicks the centre instead.
void clickAt(QWidget* widget, QPoint point) {
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, point);
}

}  // namespace

class TestUpdateDialog : public QObject {
    Q_OBJECT
private slots:
    void screenshots_data() {
        QTest::addColumn<bool>("forced");
        QTest::addColumn<bool>("english");
        QTest::addColumn<QString>("name");
        QTest::newRow("normal zh") << false << false << "update_dialog_normal_zh";
        QTest::newRow("normal en") << false << true << "update_dialog_normal_en";
        QTest::newRow("forced zh") << true << false << "update_dialog_forced_zh";
        QTest::newRow("forced en") << true << true << "update_dialog_forced_en";
    }
    void screenshots() {
        QFETCH(bool, forced);
        QFETCH(bool, english);
        QFETCH(QString, name);
        ScopedFakeClock clock;
        KioskHost host(english);
        const QString notes = forced ? QString() : "• 新增 AI 复古胶片风格\n• 打印速度提升 30%\n• 修复摄像头偶尔黑屏的问题";
        auto* dialog = new UpdateDialog(info(forced, notes), &host);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // Runs the focus animation to its end, so the picture shows a settled button rather than a
        // frame in between.
        clock->advance(UpdateDialogButton::kFocusAnimationMs);
        // The texts are Chinese in both locales.
        QCOMPARE(dialog->updateButton()->label(), QStringLiteral("立即更新"));
        QVERIFY(!saveScreenshot(&host, name).isEmpty());
    }

    // One dialog takes every attempt, since nothing here acts on closeRequested; the count is
    // cumulative. It runs 1 for the later button, 2 for the barrier, still 2 for the card, 3 for
    // Escape and 4 for Back.
    void normalDialogClosesByLaterBarrierAndBack() {
        KioskHost host(false);
        auto* dialog = new UpdateDialog(info(false), &host);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QSignalSpy closes(dialog, &UpdateDialog::closeRequested);
        QVERIFY(dialog->laterButton());
        QCOMPARE(dialog->laterButton()->label(), QStringLiteral("以后再说"));
        clickAt(dialog->laterButton(), dialog->laterButton()->rect().center());
        QCOMPARE(closes.count(), 1);
        clickAt(dialog, QPoint(10, 10));
        QCOMPARE(closes.count(), 2);
        // geometry() is relative to the card's parent, so this point is right for the dialog only
        // while the card is its direct child.
        clickAt(dialog, dialog->card()->geometry().center());
        QCOMPARE(closes.count(), 2);
        QTest::keyClick(dialog, Qt::Key_Escape);
        QCOMPARE(closes.count(), 3);
        // The back key reaches the dialog from its focused button too.
        QTest::keyClick(dialog->updateButton(), Qt::Key_Back);
        QCOMPARE(closes.count(), 4);
        // The two buttons share the row equally.
        QCOMPARE(dialog->laterButton()->width(), dialog->updateButton()->width());
        QCOMPARE(dialog->updateButton()->height(), UpdateDialogButton::kHeight);
    }

    void forcedDialogCannotBeClosed() {
        KioskHost host(false);
        auto* dialog = new UpdateDialog(info(true), &host);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QSignalSpy closes(dialog, &UpdateDialog::closeRequested);
        QVERIFY(!dialog->laterButton());
        QVERIFY(!dialog->isDismissible());
        clickAt(dialog, QPoint(10, 10));
        QTest::keyClick(dialog, Qt::Key_Escape);
        QTest::keyClick(dialog, Qt::Key_Back);
        QCOMPARE(closes.count(), 0);
        // "立即更新" fills the row.
        const int inner = dialog->card()->width() - dialog->card()->layout()->contentsMargins().left() -
                          dialog->card()->layout()->contentsMargins().right();
        QCOMPARE(dialog->updateButton()->width(), inner);
    }

    void primaryButtonTakesFocusAndEnterStartsTheUpdate() {
        // The temporary home comes first so that the log opens inside it, not in the real one.
        TempHome home;
        LogService::instance().init();
        HookRecord hooks;
        hooks.install();
        KioskHost host(false);
        auto* dialog = new UpdateDialog(info(false), &host);
        host.show();
        host.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&host));
        QCOMPARE(host.focusWidget(), dialog->updateButton());
        QTest::keyClick(dialog->updateButton(), Qt::Key_Return);
        QCOMPARE(hooks.calls, (QStringList{"leave", "open https://dl.example.test/booth-2.1.0.exe"}));
        QTest::keyClick(dialog->updateButton(), Qt::Key_Space);
        // Space starts the update a second time and adds two more calls, 2 + 2 = 4, so a first
        // start does not block another.
        QCOMPARE(hooks.calls.size(), 4);
        QVERIFY(dialog->isVisible());
    }

    // Only https addresses with a host are opened, after the kiosk window
    // stepped aside; an address that cannot be opened puts the kiosk back.
    void downloadAddresses_data() {
        // calls is the exact expected hook sequence. In the refused rows it is empty, and
        // openSucceeds has no effect because the open hook never runs.
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("openSucceeds");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("https") << "https://dl.example.test/b.exe?sig=1" << true
                               << QStringList{"leave", "open https://dl.example.test/b.exe?sig=1"};
        QTest::newRow("cannot be opened") << "https://dl.example.test/b.exe" << false
                                          << QStringList{"leave", "open https://dl.example.test/b.exe", "restore"};
        QTest::newRow("empty") << "" << true << QStringList{};
        QTest::newRow("http") << "http://dl.example.test/b.exe" << true << QStringList{};
        QTest::newRow("file") << "file:///etc/passwd" << true << QStringList{};
        QTest::newRow("no host") << "https:///b.exe" << true << QStringList{};
        QTest::newRow("program") << "C:\\Windows\\system32\\cmd.exe" << true << QStringList{};
    }
    void downloadAddresses() {
        QFETCH(QString, url);
        QFETCH(bool, openSucceeds);
        QFETCH(QStringList, calls);
        TempHome home;
        LogService::instance().init();
        HookRecord hooks;
        hooks.openResult = openSucceeds;
        hooks.install();
        UpdateDialog dialog(info(true, QString(), url));
        dialog.startUpdate();
        QCOMPARE(hooks.calls, calls);
        // An address that is refused must leave a log line; the empty one is refused too, but the
        // log is not checked for it.
        if (!url.isEmpty() && calls.isEmpty()) {
            QFile log(LogService::instance().logFilePath());
            QVERIFY(log.open(QIODevice::ReadOnly));
            QVERIFY(QString::fromUtf8(log.readAll()).contains("[UpdateDialog] ⚠️ 下载地址不是 https 地址，已忽略"));
        }
    }

    void releaseNotes_data() {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("scrolls");
        QTest::newRow("empty shows the default") << "" << UpdateDialog::defaultNotes() << false;
        QTest::newRow("given") << "• 一项改动" << "• 一项改动" << false;
        QString longNotes;
        // Thirty lines are far more than 180 pixels can hold, and the trailing newline must
        // survive into notesText().
        for (int i = 1; i <= 30; ++i) longNotes += QStringLiteral("• 第 %1 项改进\n").arg(i);
        QTest::newRow("long notes scroll") << longNotes << longNotes << true;
    }
    void releaseNotes() {
        QFETCH(QString, content);
        QFETCH(QString, shown);
        QFETCH(bool, scrolls);
        KioskHost host(false);
        auto* dialog = new UpdateDialog(info(false, content), &host);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QCOMPARE(dialog->notesText(), shown);
        auto* scroll = dialog->findChild<QScrollArea*>("updateNotesScroll");
        QVERIFY(scroll);
        // 180 is the height cap. Long notes must reach it exactly and short ones must stay below
        // it, so equality is compared with the flag and the next check bars anything taller.
        QCOMPARE(scroll->height() == 180, scrolls);
        QVERIFY(scroll->height() <= 180);
    }

    void focusChangeAnimatesOverTwoHundredMilliseconds() {
        ScopedFakeClock clock;
        KioskHost host(false);
        auto* dialog = new UpdateDialog(info(false), &host);
        host.show();
        host.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&host));
        auto* primary = dialog->updateButton();
        auto* secondary = dialog->laterButton();
        clock->advance(UpdateDialogButton::kFocusAnimationMs);
        QCOMPARE(primary->focusLevel(), 1.0);
        secondary->setFocus();
        clock->advance(100);
        // 100 ms is half of the 200 ms run, where an even course gives 0.5; the 0.3 to 0.7 band
        // leaves room for an easing curve.
        QVERIFY(secondary->focusLevel() > 0.3 && secondary->focusLevel() < 0.7);
        QVERIFY(primary->focusLevel() > 0.3 && primary->focusLevel() < 0.7);
        clock->advance(100);
        QCOMPARE(secondary->focusLevel(), 1.0);
        // QCOMPARE is fuzzy for doubles but not against zero, so the level must end at exactly 0.
        QCOMPARE(primary->focusLevel(), 0.0);
    }
};

LUMORA_TEST_MAIN(TestUpdateDialog)
#include "tst_update_dialog.moc"
