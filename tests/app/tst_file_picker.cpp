#include <stdexcept>

#include <qcoro/qcorotask.h>

#include "app/file_picker.h"
#include "support/recording_window_control.h"
#include "support/test_main.h"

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
        bool onTopWhileOpen = true;
        PickFileType askedType = PickFileType::image;
        QStringList askedExtensions;
        const FilePicker picker = [&](PickFileType type, const QStringList& extensions)
            -> QCoro::Task<std::optional<QString>> {
            onTopWhileOpen = window.alwaysOnTop;
            askedType = type;
            askedExtensions = extensions;
            if (outcome == "failed") throw std::runtime_error("picker broke");
            co_return outcome == "chosen" ? std::optional<QString>("/tmp/frame.png") : std::nullopt;
        };
        bool onTopWhenFailureArrived = false;
        std::optional<QString> result;
        // The caller's side: the failure arrives as an exception at the await.
        const QStringList extensions{"png", "PNG"};
        auto caller = [&]() -> QCoro::Task<> {
            try {
                result = co_await pickFileLoweringTopmost(window, picker, PickFileType::custom,
                                                          extensions);
            } catch (const std::runtime_error&) {
                onTopWhenFailureArrived = window.alwaysOnTop;
            }
        };
        QCoro::waitFor(caller());
        QVERIFY(!onTopWhileOpen);
        QVERIFY(window.alwaysOnTop);
        QCOMPARE(window.calls, (QStringList{"setAlwaysOnTop off", "setAlwaysOnTop on"}));
        QCOMPARE(askedType, PickFileType::custom);
        QCOMPARE(askedExtensions, (QStringList{"png", "PNG"}));
        if (outcome == "chosen") QCOMPARE(result.value(), QString("/tmp/frame.png"));
        if (outcome == "cancelled") QVERIFY(!result.has_value());
        if (outcome == "failed") QVERIFY(onTopWhenFailureArrived);
    }

    void nameFilters() {
        QCOMPARE(nameFilterFor(PickFileType::custom, {"png", "PNG"}), QString("Files (*.png *.PNG)"));
        QVERIFY(nameFilterFor(PickFileType::image, {}).contains("*.jpg"));
        QVERIFY(!nameFilterFor(PickFileType::image, {}).contains("*.mp4"));
        QVERIFY(nameFilterFor(PickFileType::media, {}).contains("*.mp4"));
        QVERIFY(nameFilterFor(PickFileType::media, {}).contains("*.JPEG"));
    }
};

LUMORA_TEST_MAIN(TestFilePicker)
#include "tst_file_picker.moc"
