/*
 * Checks the route from a caller that awaits a file to the dialog and back. The first part wraps a
 * scripted picker in pickFileLoweringTopmost and looks at the window's topmost state before,
 * during and after the pick. The second part drives the real Qt picker, which has to resume the
 * waiting coroutine however its dialog ends. The texts are checked as well: the name filters per
 * type and language, and the dialog's own labels, which have to follow a locale change while it is
 * open.
 */
#include <algorithm>
#include <stdexcept>

#include <QAbstractItemView>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include "app/app_localizations.h"
#include "app/file_picker.h"
#include "app/locale_provider.h"
#include "support/recording_window_control.h"
#include "support/screenshot.h"
#include "support/temp_home.h"
#include "support/test_main.h"

namespace {
// A window standing in for the kiosk: it gives its children the locale's
// localisation, as the main window does.
class LocalizedWindow : public QWidget, public LocalizationScope {
public:
    // Keeps a reference, so the provider has to outlive the window. The tests declare the provider
    // first for that reason.
    explicit LocalizedWindow(const LocaleProvider& locale) : m_locale(locale) {}
    const AppLocalizations* localizations() const override { return m_locale.localizations(); }

private:
    const LocaleProvider& m_locale;
};

// One Han character is enough, so "文件 (*.png)" counts as Chinese despite its Latin part. An empty
// text gives false.
bool hasHan(const QString& text) {
    return std::any_of(text.cbegin(), text.cend(),
                       [](QChar c) { return c.script() == QChar::Script_Han; });
}
}  // namespace

class TestFilePicker : public QObject {
    Q_OBJECT
private slots:
    void windowIsLoweredOnlyWhileThePickerIsOpen_data() {
        QTest::addColumn<QString>("outcome");  // chosen, cancelled, failed
        QTest::newRow("chosen") << "chosen";
        QTest::newRow("cancelled") << "cancelled";
        QTest::newRow("failed") << "failed";
    }
    void windowIsLoweredOnlyWhileThePickerIsOpen() {
        QFETCH(QString, outcome);
        RecordingWindowControl window;
        window.alwaysOnTop = true;
        // Starts as true, and the asked type as image, so that a picker that is never called fails
        // the checks below.
        bool onTopWhileOpen = true;
        PickFileType askedType = PickFileType::image;
        QStringList askedExtensions;
        const FilePicker picker = [&](PickFileType type, const QStringList& extensions)
            -> QCoro::Task<std::optional<QString>> {
            onTopWhileOpen = window.alwaysOnTop;
            askedType = type;
            askedExtensions = extensions;
            // The co_return below makes this lambda a coroutine, so the exception is stored in the
            // task and thrown again where the task is awaited.
            if (outcome == "failed") throw std::runtime_error("picker broke");
            co_return outcome == "chosen" ? std::optional<QString>("/tmp/frame.png") : std::nullopt;
        };
        bool onTopWhenFailureArrived = false;
        std::optional<QString> result;
        // The caller's side: the failure arrives as an exception at the await.
        const QStringList extensions{"png", "PNG"};
        // A coroutine lambda reads its captures from the lambda object, not from its own frame. It
        // therefore needs a name that lives until the wait is over; calling a temporary would
        // leave the captures dangling.
        auto caller = [&]() -> QCoro::Task<> {
            try {
                result = co_await pickFileLoweringTopmost(window, picker, PickFileType::custom,
                                                          extensions);
            } catch (const std::runtime_error&) {
                onTopWhenFailureArrived = window.alwaysOnTop;
            }
        };
        // Runs an event loop until the task has finished, so the results can be read right after
        // it.
        QCoro::waitFor(caller());
        QVERIFY(!onTopWhileOpen);
        QVERIFY(window.alwaysOnTop);
        // The window goes down once and up once for each outcome, the failed one included.
        QCOMPARE(window.calls, (QStringList{"setAlwaysOnTop off", "setAlwaysOnTop on"}));
        QCOMPARE(askedType, PickFileType::custom);
        QCOMPARE(askedExtensions, (QStringList{"png", "PNG"}));
        if (outcome == "chosen") QCOMPARE(result.value(), QString("/tmp/frame.png"));
        if (outcome == "cancelled") QVERIFY(!result.has_value());
        // Sampled inside the catch block: the window was already back on top when the caller saw
        // the failure, not merely some time later.
        if (outcome == "failed") QVERIFY(onTopWhenFailureArrived);
    }

    void nameFilters() {
        const AppLocalizationsEn en;
        const AppLocalizationsZh zh;
        QCOMPARE(nameFilterFor(PickFileType::custom, {"png", "PNG"}, &en),
                 QString("Files (*.png *.PNG)"));
        QCOMPARE(nameFilterFor(PickFileType::custom, {"png", "PNG"}, &zh),
                 QString("文件 (*.png *.PNG)"));
        // Without a localisation the label falls back to Chinese.
        QCOMPARE(nameFilterFor(PickFileType::custom, {"png"}), QString("文件 (*.png *.PNG)"));
        QVERIFY(nameFilterFor(PickFileType::image, {}, &en).startsWith("Images (*.png"));
        QVERIFY(nameFilterFor(PickFileType::image, {}).contains("*.jpg"));
        QVERIFY(!nameFilterFor(PickFileType::image, {}).contains("*.mp4"));
        QVERIFY(nameFilterFor(PickFileType::media, {}).contains("*.mp4"));
        // Extensions are listed in upper case too, so a file such as PHOTO.JPEG is offered.
        QVERIFY(nameFilterFor(PickFileType::media, {}).contains("*.JPEG"));
    }

    // The booth's picker over Qt's dialog answers on every way the dialog
    // ends, so the caller always gets the window back on top.
    void qtPickerAnswersWhenTheDialogEnds_data() {
        QTest::addColumn<QString>("how");  // chosen, cancelled, window closed
        QTest::newRow("chosen") << "chosen";
        QTest::newRow("cancelled") << "cancelled";
        QTest::newRow("window closed") << "window closed";
    }
    void qtPickerAnswersWhenTheDialogEnds() {
        QFETCH(QString, how);
        QTemporaryDir folder;
        const QString frame = folder.filePath("frame.png");
        QFile file(frame);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        auto* window = new QWidget;
        window->show();
        const FilePicker picker = qtFilePicker(window);
        // Holds a value at first, so that an answer of nothing after a cancel differs from no
        // answer at all.
        std::optional<QString> picked = QString("not yet");
        bool done = false;
        auto pick = [&]() -> QCoro::Task<> {
            picked = co_await picker(PickFileType::image, {});
            done = true;
        };
        // A QCoro task starts at once and runs to its first suspension, so the dialog already
        // exists when this returns. The task object is dropped here, but the coroutine goes on and
        // reports its end through done.
        pick();
        QPointer<QFileDialog> dialog = window->findChild<QFileDialog*>();
        QVERIFY(dialog);
        if (how == "chosen") {
            dialog->setDirectory(folder.path());
            dialog->selectFile(frame);
            // QFileDialog makes accept() protected. It is public in QDialog, and the virtual call
            // still ends in the file dialog's own version.
            static_cast<QDialog*>(dialog.data())->accept();
        } else if (how == "cancelled") {
            dialog->reject();
        } else {
            // Takes the dialog, a child of the window, down with it, so no button ever ends the
            // pick. The picker has to answer with nothing all the same.
            delete window;
            window = nullptr;
        }
        QTRY_VERIFY(done);
        QCOMPARE(picked, how == "chosen" ? std::optional<QString>(frame) : std::nullopt);
        QTRY_VERIFY(dialog.isNull());
        // The pointer is null after the "window closed" case, where this does nothing.
        delete window;
    }

    // Qt's own texts of the file dialog follow the booth's language, also
    // when it changes while the dialog is open.
    void fileDialogSpeaksTheLocale_data() {
        QTest::addColumn<QString>("locale");
        QTest::newRow("zh") << "zh";
        QTest::newRow("en") << "en";
    }
    void fileDialogSpeaksTheLocale() {
        QFETCH(QString, locale);
        TempHome home;
        LocaleProvider provider(locale);
        // Qt's source texts are English, so that language has no translation installed.
        QCOMPARE(installedQtTranslations(), locale == "zh" ? QString("zh_CN") : QString());
        LocalizedWindow window(provider);
        window.resize(1920, 1080);
        window.show();

        QTemporaryDir folder;
        // Two of the three names match the filter, one of them through its upper-case extension,
        // hence the 2 rows expected below.
        for (const char* name : {"frame_gold.png", "frame_rose.PNG", "guest_list.txt"}) {
            QFile file(folder.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        std::optional<QString> picked = QString("not yet");
        bool done = false;
        const FilePicker picker = qtFilePicker(&window);
        const QStringList extensions{"png", "PNG"};
        auto pick = [&]() -> QCoro::Task<> {
            picked = co_await picker(PickFileType::custom, extensions);
            done = true;
        };
        pick();
        QPointer<QFileDialog> dialog = window.findChild<QFileDialog*>();
        QVERIFY(dialog);
        dialog->setDirectory(folder.path());
        dialog->resize(960, 620);
        // The object name belongs to the widget dialog that Qt draws itself, as does
        // "fileTypeCombo" below. A native dialog would have no such children.
        auto* view = dialog->findChild<QAbstractItemView*>("treeView");
        QVERIFY(view);
        // The folder is read in the background; the text file is filtered out.
        QTRY_COMPARE(view->model()->rowCount(view->rootIndex()), 2);

        const QStringList qtTexts = {
            dialog->labelText(QFileDialog::LookIn), dialog->labelText(QFileDialog::FileName),
            dialog->labelText(QFileDialog::Accept), dialog->labelText(QFileDialog::Reject)};
        for (const QString& text : qtTexts) {
            // Each label must contain Han characters for zh and none for en. The message names the
            // label that breaks this.
            QVERIFY2(hasHan(text) == (locale == "zh"), qPrintable(text));
        }
        QCOMPARE(dialog->findChild<QComboBox*>("fileTypeCombo")->currentText(),
                 locale == "zh" ? QString("文件 (*.png *.PNG)") : QString("Files (*.png *.PNG)"));
        QVERIFY(!saveScreenshot(dialog, "file_dialog_" + locale).isEmpty());

        provider.setLocale(locale == "zh" ? "en" : "zh");
        // The condition reads the label again on each try, because the new text may need a few
        // turns of the event loop.
        QTRY_VERIFY2(hasHan(dialog->labelText(QFileDialog::Accept)) == (locale != "zh"),
                     qPrintable(dialog->labelText(QFileDialog::Accept)));

        dialog->reject();
        QTRY_VERIFY(done);
        QVERIFY(!picked);
        provider.setLocale("zh");
    }
};

LUMORA_TEST_MAIN(TestFilePicker)
#include "tst_file_picker.moc"
