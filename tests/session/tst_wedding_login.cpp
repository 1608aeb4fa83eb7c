/*
 * Checks what WeddingProvider restores at start-up and how it handles login changes, beauty
 * settings, the preview width and the delayed update check. Tests that need only the stores work
 * in a TempHome; those that talk to the backend use an ApiFixture with scripted replies and a
 * clock moved by hand. The usual path is to fill PreferenceStore, create a provider, let its
 * loading run, act on it, and then read its getters, its signals and the stores. The beauty worker
 * and the preference stores are shared by the whole process, so a test that swaps or disturbs them
 * has to put them back.
 */
#include <QApplication>
#include <QSignalSpy>

#include "api/api_fixture.h"
#include "imaging/beauty_service.h"
#include "session/wedding_provider.h"
#include "session_fixture.h"
#include "support/test_main.h"

namespace {

const QString kUpdatePath = QStringLiteral("/api/app/b/help/checkUpdate");

// Writes each value with the setter for its QVariant type, so a table row can store a wrong type
// on purpose. {"loginCode", 123456} goes in as an int and {"isDeviceBound", "yes"} as a text;
// types other than bool, int and double are stored as text.
void storeValues(PreferenceStore& target, const QVariantMap& values) {
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        switch (it->typeId()) {
            case QMetaType::Bool: target.setBool(it.key(), it->toBool()); break;
            case QMetaType::Int: target.setInt(it.key(), it->toInt()); break;
            case QMetaType::Double: target.setDouble(it.key(), it->toDouble()); break;
            default: target.setString(it.key(), it->toString()); break;
        }
    }
}

// The backend's answer to the update check; versionCode 0 is never newer
// than the local build.
LoopbackReply newerBuild(bool forced, int versionCode = 99) {
    return LoopbackReply::envelope(
        0, "success",
        Json::object({{"versionName", "9.0.0"},
                      {"versionCode", versionCode},
                      {"content", "• 新的风格\n• 更快的打印"},
                      {"downloadUrl", "https://dl.example.test/booth-9.exe"},
                      {"forceUpdate", forced}}));
}

}  // namespace

class TestWeddingLogin : public QObject {
    Q_OBJECT
private slots:
    // QTest calls this after each test and each data row, also when a failed check returned early,
    // so a fake worker does not stay installed for the next one.
    void cleanup() { BeautyService::setWorkerForTests({}); }

    // What start-up restores, and that the update check follows 2 s later
    // whatever the stored record looked like.
    void loginState_data() {
        QTest::addColumn<QVariantMap>("secrets");
        QTest::addColumn<QVariantMap>("prefs");
        QTest::addColumn<QString>("loginCode");
        QTest::addColumn<QString>("authInfo");  // JSON text, "null" for none
        QTest::addColumn<bool>("bound");
        QTest::addColumn<QString>("qrPath");  // "null" for none
        QTest::addColumn<int>("quality");
        // These are the defaults the damaged stores below fall back to: no code, no record, not
        // bound, no QR path and quality level 3.
        QTest::newRow("empty store") << QVariantMap{} << QVariantMap{} << "" << "null" << false << "null" << 3;
        // The record is looked up under auth_info_ followed by the login code, here
        // auth_info_123456. Code and record lie in the secrets store, the other three values in
        // the plain preferences. The expected record has no space after the colon because jsonDump
        // writes compact JSON.
        QTest::newRow("stored login")
            << QVariantMap{{"loginCode", "123456"}, {"auth_info_123456", R"({"productId": 9})"}}
            << QVariantMap{{"isDeviceBound", true}, {"supportQrPath", "/docs/support_qr.png"},
                           {"preview_quality_level", 1}}
            << "123456" << R"({"productId":9})" << true << "/docs/support_qr.png" << 1;
        // A record that is empty, not an object or not JSON counts as none, but the login code
        // itself is still restored.
        QTest::newRow("empty record") << QVariantMap{{"loginCode", "1"}, {"auth_info_1", ""}} << QVariantMap{}
                                      << "1" << "null" << false << "null" << 3;
        QTest::newRow("record is a list") << QVariantMap{{"loginCode", "1"}, {"auth_info_1", "[1, 2]"}}
                                          << QVariantMap{} << "1" << "null" << false << "null" << 3;
        QTest::newRow("record is not JSON") << QVariantMap{{"loginCode", "1"}, {"auth_info_1", "{oops"}}
                                            << QVariantMap{} << "1" << "null" << false << "null" << 3;
        // Without a login code no record is picked up, neither the one under the bare prefix nor
        // the one of code 2.
        QTest::newRow("record of another code is not read")
            << QVariantMap{{"auth_info_", R"({"a": 1})"}, {"auth_info_2", R"({"a": 2})"}} << QVariantMap{}
            << "" << "null" << false << "null" << 3;
        // A damaged store must not stop the booth from starting.
        QTest::newRow("code of another type") << QVariantMap{{"loginCode", 123456}} << QVariantMap{} << ""
                                              << "null" << false << "null" << 3;
        // A wrong type costs only the value it belongs to: code 1 is restored although its record
        // is a number.
        QTest::newRow("record of another type") << QVariantMap{{"loginCode", "1"}, {"auth_info_1", 5}}
                                                << QVariantMap{} << "1" << "null" << false << "null" << 3;
        QTest::newRow("flag of another type") << QVariantMap{} << QVariantMap{{"isDeviceBound", "yes"}} << ""
                                              << "null" << false << "null" << 3;
    }
    void loginState() {
        QFETCH(QVariantMap, secrets);
        QFETCH(QVariantMap, prefs);
        QFETCH(QString, loginCode);
        QFETCH(QString, authInfo);
        QFETCH(bool, bound);
        QFETCH(QString, qrPath);
        QFETCH(int, quality);
        ApiFixture f;
        QVERIFY(f.started);
        // Scripted before the login state is loaded, because the check is sent by the provider
        // itself once the clock has passed the delay.
        f.backend.script(kUpdatePath, {LoopbackReply::envelope(0, "success")});
        // The stores must be filled before the provider exists, since creating it already starts
        // the reading of preferences.
        storeValues(PreferenceStore::secrets(), secrets);
        storeValues(PreferenceStore::instance(), prefs);

        WeddingProvider provider;
        QSignalSpy changed(&provider, &WeddingProvider::changed);
        QVERIFY(f.run(provider.loadLoginState()).done);
        QVERIFY(changed.count() >= 1);
        QCOMPARE(provider.loginCode(), loginCode);
        QCOMPARE(provider.authInfo() ? jsonDump(*provider.authInfo()) : QString("null"), authInfo);
        QCOMPARE(provider.isDeviceBound(), bound);
        QCOMPARE(provider.supportQrPath().value_or("null"), qrPath);
        QCOMPARE(provider.previewQualityLevel(), quality);
        // The backend session was restored first: the device id is known.
        QCOMPARE(f.api().deviceId().value_or(QString()), QString("TEST-DEVICE-1"));

        // One millisecond before the delay ends nothing may have been sent. After the last one the
        // request still needs turns of the loop to reach the backend, so that check waits instead
        // of reading the count at once.
        f.clock->advance(WeddingProvider::kUpdateCheckDelayMs - 1);
        QCOMPARE(f.backend.requestCount(kUpdatePath), 0);
        f.clock->advance(1);
        QVERIFY(f.loop.runUntil([&] { return f.backend.requestCount(kUpdatePath) == 1; }));
        // Time moves on only once the booth has the answer: a jump while it
        // is on its way is a request time-out, and its retry a second check.
        QVERIFY(f.loop.runUntil([&] { return f.logText().contains("[API Response] 200"); }));
        // Another minute must not bring a second request: the check runs once and is not periodic.
        f.clock->advance(60000);
        QCoreApplication::processEvents();
        QCOMPARE(f.backend.requestCount(kUpdatePath), 1);
    }

    void emptyStoreGivesTheDefaults() {
        TempHome home;
        WeddingProvider provider;
        // Attached after the constructor and still sees the signal, because the notice of the
        // finished load comes only when the event loop runs. The getters are read before and after
        // that, and the defaults hold both times.
        QSignalSpy changed(&provider, &WeddingProvider::changed);
        QVERIFY(!provider.isBeautyEnabled());
        QCoreApplication::processEvents();
        QCOMPARE(changed.count(), 1);
        QVERIFY(!provider.isBeautyEnabled());
        QCOMPARE(provider.smoothingIntensity(), 5.0);
        QCOMPARE(provider.whiteningIntensity(), 1.0);
        QCOMPARE(provider.faceSlimIntensity(), 0.0);
        QCOMPARE(provider.eyeEnlargeIntensity(), 0.0);
        QCOMPARE(provider.sessionCounter(), 0);
        QCOMPARE(provider.selectedGender(), 1);
        QVERIFY(!provider.photoBytes() && !provider.beautifiedBytes() && provider.displayImage().isNull());
        QVERIFY(provider.recentResults().isEmpty() && provider.styles().isEmpty());
        QVERIFY(provider.hasMoreHistory());
        QCOMPARE(provider.historyCursor(), QString());
        QVERIFY(!provider.errorMessage());
    }

    // Stored values are clamped on loading; the store keeps them.
    void beautyClamp_data() {
        // The rows fix the ranges: smoothing 1 to 10, whitening 1 to 1.16, face slim 0 to 0.33 and
        // eye enlarge at most 0.33. A stored smoothing of 12.0 loads as 10.0 and 0.5 as 1.0, while
        // 7.5 passes unchanged.
        QTest::addColumn<QString>("key");
        QTest::addColumn<double>("stored");
        QTest::addColumn<double>("loaded");
        QTest::newRow("smoothing above") << "smoothingIntensity" << 12.0 << 10.0;
        QTest::newRow("smoothing below") << "smoothingIntensity" << 0.5 << 1.0;
        QTest::newRow("smoothing inside") << "smoothingIntensity" << 7.5 << 7.5;
        QTest::newRow("whitening above") << "whiteningIntensity" << 2.0 << 1.16;
        QTest::newRow("whitening below") << "whiteningIntensity" << 0.9 << 1.0;
        QTest::newRow("face slim above") << "faceSlimIntensity" << 0.5 << 0.33;
        QTest::newRow("face slim below") << "faceSlimIntensity" << -1.0 << 0.0;
        QTest::newRow("eye enlarge above") << "eyeEnlargeIntensity" << 0.5 << 0.33;
    }
    void beautyClamp() {
        QFETCH(QString, key);
        QFETCH(double, stored);
        QFETCH(double, loaded);
        TempHome home;
        PreferenceStore::instance().setDouble(key, stored);
        WeddingProvider provider;
        QCoreApplication::processEvents();
        // Maps each store key to its getter, so that one test body can check whichever value the
        // row names.
        const QMap<QString, double> values{{"smoothingIntensity", provider.smoothingIntensity()},
                                           {"whiteningIntensity", provider.whiteningIntensity()},
                                           {"faceSlimIntensity", provider.faceSlimIntensity()},
                                           {"eyeEnlargeIntensity", provider.eyeEnlargeIntensity()}};
        QCOMPARE(values.value(key), loaded);
        QCOMPARE(PreferenceStore::instance().getDouble(key).value(), stored);
    }

    // The values are read one after another, and the text under whiteningIntensity ends the
    // reading. What came before it stays: beauty is on and 12.0 was clamped to 10.0. Whitening and
    // everything after it keep their defaults, so the stored face slim of 0.2 is not seen and the
    // getter gives 0.0.
    void mistypedBeautyValueStopsTheLoadingThere() {
        TempHome home;
        PreferenceStore& prefs = PreferenceStore::instance();
        prefs.setBool("isBeautyEnabled", true);
        prefs.setDouble("smoothingIntensity", 12.0);
        prefs.setString("whiteningIntensity", "strong");
        prefs.setDouble("faceSlimIntensity", 0.2);
        // In place before the provider is created, because the loading that creation starts is
        // what writes the line.
        ConsoleCapture console;
        WeddingProvider provider;
        QSignalSpy changed(&provider, &WeddingProvider::changed);
        QCoreApplication::processEvents();
        // A load that breaks off sends no signal, unlike the single one after a complete load.
        QCOMPARE(changed.count(), 0);
        QVERIFY(provider.isBeautyEnabled());
        QCOMPARE(provider.smoothingIntensity(), 10.0);
        QCOMPARE(provider.whiteningIntensity(), 1.0);
        QCOMPARE(provider.faceSlimIntensity(), 0.0);
        QCOMPARE(console.linesStartingWith("[WeddingProvider] Failed to load beauty prefs: ").size(), 1);
    }

    // updateBeautySettings does not clamp: 15.0 is kept in memory and written to the store, and
    // only the next start brings it down to 10.0. The inner block ends the first provider before
    // the store is read and a second one takes its place.
    void updateStoresTheValuesAsGiven() {
        TempHome home;
        {
            WeddingProvider provider;
            // Lets the first load finish before the spy is attached, so that its signal is not
            // counted with the one from the update.
            QCoreApplication::processEvents();
            QSignalSpy changed(&provider, &WeddingProvider::changed);
            QCoro::waitFor(provider.updateBeautySettings(true, 15.0, 1.1, 0.2, 0.3));
            QCOMPARE(changed.count(), 1);
            QCOMPARE(provider.smoothingIntensity(), 15.0);
            QVERIFY(!provider.beautifiedBytes());  // no photo yet
        }
        PreferenceStore& prefs = PreferenceStore::instance();
        QCOMPARE(prefs.getBool("isBeautyEnabled"), std::optional<bool>(true));
        QCOMPARE(prefs.getDouble("smoothingIntensity"), std::optional<double>(15.0));
        QCOMPARE(prefs.getDouble("whiteningIntensity"), std::optional<double>(1.1));
        QCOMPARE(prefs.getDouble("faceSlimIntensity"), std::optional<double>(0.2));
        QCOMPARE(prefs.getDouble("eyeEnlargeIntensity"), std::optional<double>(0.3));
        WeddingProvider restarted;
        QCoreApplication::processEvents();
        QCOMPARE(restarted.smoothingIntensity(), 10.0);
    }

    // Which photo the beauty pipeline sees, and which results are kept.
    void beautification_data() {
        // The worker is called only when beauty is on and the photo has encoded bytes. Empty bytes
        // stand for a photo that was taken but is not encoded yet.
        QTest::addColumn<QString>("photo");  // "none", "empty" (capture in flight) or "jpeg"
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("processed");
        QTest::newRow("on with a photo") << "jpeg" << true << true;
        QTest::newRow("on, capture still encoding") << "empty" << true << false;
        QTest::newRow("on without a photo") << "none" << true << false;
        QTest::newRow("off with a photo") << "jpeg" << false << false;
    }
    void beautification() {
        QFETCH(QString, photo);
        QFETCH(bool, enabled);
        QFETCH(bool, processed);
        TempHome home;
        QList<QVariantMap> calls;
        // Stands in for the image processing: it records the message it was given and answers with
        // fixed bytes, so the test can count the calls and read their arguments.
        BeautyService::setWorkerForTests([&calls](const QVariantMap& message) {
            calls << message;
            return QByteArray("beautified");
        });
        WeddingProvider provider;
        if (photo != "none") {
            const QImage image = quarterImage();
            // The decoded image is passed in both cases, so the "empty" row differs from "jpeg"
            // only in its bytes.
            provider.setCapturedPhoto(photo == "jpeg" ? encodeImage(image) : QByteArray(), {}, image,
                                      image.width());
        }
        // The rows that are not processed must end without beautified bytes, so they also show
        // that an update clears what was there before.
        WeddingProviderTestAccess::fillGeneration(provider);  // an earlier result in beautifiedBytes
        QCoro::waitFor(provider.updateBeautySettings(enabled, 6.0, 1.1, 0.2, 0.3));
        // Taken out before the function ends, because the lambda refers to the local list calls.
        BeautyService::setWorkerForTests({});
        QCOMPARE(calls.size(), processed ? 1 : 0);
        QCOMPARE(provider.beautifiedBytes().value_or("null"), processed ? QByteArray("beautified") : "null");
        if (processed) {
            // The message must carry the four numbers as they were passed in, and smoothing and
            // whitening must be marked as enabled.
            const QVariantMap& message = calls.first();
            QCOMPARE(message.value(BeautyService::kSmooth).toDouble(), 6.0);
            QCOMPARE(message.value(BeautyService::kWhite).toDouble(), 1.1);
            QCOMPARE(message.value(BeautyService::kFaceSlim).toDouble(), 0.2);
            QCOMPARE(message.value(BeautyService::kEyeEnlarge).toDouble(), 0.3);
            QVERIFY(message.value(BeautyService::kEnableSmooth).toBool());
            QVERIFY(message.value(BeautyService::kEnableWhite).toBool());
        }
    }

    // A beauty result that lands after the guest moved on is not kept.
    void lateBeautyResult_data() {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<QString>("line");
        // The first capture opens session 1, and the beauty call starts under that number. A
        // retake or a reset moves the provider on to session 2, so the log line names 2 as
        // expected and 1 as received.
        QTest::newRow("retake") << "capture"
                                << "[WeddingProvider] ⚡ 抛弃过期的美颜结果。期待会话: 2, 实际收到: 1";
        QTest::newRow("home") << "reset"
                              << "[WeddingProvider] ⚡ 抛弃过期的美颜结果。期待会话: 2, 实际收到: 1";
        // Switching beauty off stays within the same session, so the late result is dropped
        // without a log line.
        QTest::newRow("switched off") << "off" << "";
    }
    void lateBeautyResult() {
        QFETCH(QString, meanwhile);
        QFETCH(QString, line);
        TempHome home;
        WorkerGate gate;
        // The worker waits at the gate until the test releases it, which guarantees that its
        // result arrives after the step taken in the meantime.
        BeautyService::setWorkerForTests([wait = gate.waiter()](const QVariantMap&) {
            wait();
            return QByteArray("late");
        });
        ConsoleCapture console;
        WeddingProvider provider;
        const QImage image = quarterImage();
        provider.setCapturedPhoto(encodeImage(image), {}, image, image.width());
        // Starts the call without waiting for it; waiting here would block, as the gate is still
        // closed.
        const auto task = startTask(provider.updateBeautySettings(true, 5.0, 1.0, 0.0, 0.0));
        QVERIFY(!task->done);
        if (meanwhile == "capture") provider.setCapturedPhoto(encodeImage(image), {}, image, image.width());
        if (meanwhile == "reset") provider.resetSession();
        // This call can be waited for although the gate is closed, because switching beauty off
        // needs no worker.
        if (meanwhile == "off") QCoro::waitFor(provider.updateBeautySettings(false, 5.0, 1.0, 0.0, 0.0));
        gate.release();
        // Keeps the event loop turning while it waits, which the suspended call needs in order to
        // receive the worker's result and finish.
        QTRY_VERIFY(task->done);
        BeautyService::setWorkerForTests({});
        QVERIFY(!provider.beautifiedBytes());
        const QStringList dropped = console.linesStartingWith("[WeddingProvider] ⚡ 抛弃过期的美颜结果");
        QCOMPARE(dropped, line.isEmpty() ? QStringList() : QStringList{line});
    }

    void loginCodeChange_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("counter");
        QTest::addColumn<bool>("catalogueKept");
        // Setting the code that is already in use changes neither the counter nor the catalogue. A
        // different code counts as a new event: the counter goes up by one, and styles, models and
        // both selections are emptied.
        QTest::newRow("same code") << "111111" << 0 << true;
        QTest::newRow("another event") << "222222" << 1 << false;
    }
    void loginCodeChange() {
        QFETCH(QString, code);
        QFETCH(int, counter);
        QFETCH(bool, catalogueKept);
        ApiFixture f;
        QVERIFY(f.started);
        f.backend.script(kUpdatePath, {LoopbackReply::envelope(0, "success")});
        // The first code arrives through the store and not through setLoginCode; loading it leaves
        // the counter at 0, so a later 1 comes from the change alone.
        PreferenceStore::secrets().setString("loginCode", "111111");
        WeddingProvider provider;
        QVERIFY(f.run(provider.loadLoginState()).done);
        // Filled after the loading, so that whatever becomes of the catalogue is the work of
        // setLoginCode.
        WeddingProviderTestAccess::fillCatalogue(provider);
        QSignalSpy changed(&provider, &WeddingProvider::changed);

        QCoro::waitFor(provider.setLoginCode(code));
        QCOMPARE(provider.sessionCounter(), counter);
        QCOMPARE(provider.loginCode(), code);
        QCOMPARE(PreferenceStore::secrets().getString("loginCode"), std::optional<QString>(code));
        // The code belongs in the secrets store; the plain preferences must not hold a copy of it.
        QVERIFY(!PreferenceStore::instance().contains("loginCode"));
        QCOMPARE(!provider.styles().isEmpty(), catalogueKept);
        QCOMPARE(!provider.models().isEmpty(), catalogueKept);
        QCOMPARE(provider.modelsByGender(1).has_value(), catalogueKept);
        QCOMPARE(provider.selectedStyle().has_value(), catalogueKept);
        QCOMPARE(provider.selectedModel().has_value(), catalogueKept);
        QVERIFY(changed.count() >= 1);
    }

    // The login screen's order after a device login, then a restart.
    void loginSurvivesARestart() {
        ApiFixture f;
        QVERIFY(f.started);
        f.backend.script(kUpdatePath, {LoopbackReply::envelope(0, "success")});
        {
            WeddingProvider provider;
            // The record is stored under its code before that code becomes the current one. The
            // check after both calls shows that the change of code does not drop the record just
            // set.
            QCoro::waitFor(provider.setAuthInfo("654321", Json::parse(R"({"productId":3,"name":"婚礼"})")));
            QCoro::waitFor(provider.setLoginCode("654321"));
            QCOMPARE(jsonDump(provider.authInfo().value()), QString(R"({"productId":3,"name":"婚礼"})"));
        }
        QCOMPARE(PreferenceStore::secrets().getString("auth_info_654321"),
                 std::optional<QString>(R"({"productId":3,"name":"婚礼"})"));
        QVERIFY(!PreferenceStore::instance().contains("auth_info_654321"));
        // Discards the store objects in memory, so that the second provider has to find values
        // that were really written out.
        PreferenceStore::resetInstances();
        WeddingProvider restarted;
        QVERIFY(f.run(restarted.loadLoginState()).done);
        QCOMPARE(restarted.loginCode(), QString("654321"));
        // The text must match exactly, so the order of the keys and the Chinese name have to
        // survive the way through the store.
        QCOMPARE(jsonDump(restarted.authInfo().value()), QString(R"({"productId":3,"name":"婚礼"})"));
    }

    // The login screen must learn that the event login was not stored, so
    // it can say so instead of going on as if a restart would keep it.
    void authorisationRecordThatCannotBeWrittenFailsTheCall() {
        ApiFixture f;
        QVERIFY(f.started);
        WeddingProvider provider;
        // A first login that succeeds leaves a record behind, which must still be there after the
        // second one fails.
        QCoro::waitFor(provider.setAuthInfo("111111", Json::parse(R"({"productId":1})")));
        QSignalSpy changed(&provider, &WeddingProvider::changed);
        // The switch affects the whole process, so it is turned off right after the call and
        // before the first check that could end the test early.
        PreferenceStore::setInterruptWritesForTests(true);
        // run hands an exception over in outcome.error and does not throw it, so a call that
        // failed still counts as done.
        const auto outcome = f.run(provider.setAuthInfo("222222", Json::parse(R"({"productId":2})")));
        PreferenceStore::setInterruptWritesForTests(false);
        QVERIFY(outcome.done);
        bool failed = false;
        // Rethrown to get at its type: only a PreferenceWriteError that names the new record's key
        // counts. Anything else leaves failed false, and the check below prints its text.
        try {
            if (outcome.error) std::rethrow_exception(outcome.error);
        } catch (const PreferenceWriteError& error) {
            failed = error.key() == "auth_info_222222";
        } catch (...) {
        }
        QVERIFY2(failed, qPrintable(outcome.errorText()));
        // The failed call must leave no trace: the old record stays in memory, no signal is sent,
        // and the new key is absent from the store.
        QCOMPARE(jsonDump(provider.authInfo().value()), QString(R"({"productId":1})"));
        QCOMPARE(changed.count(), 0);
        QVERIFY(!PreferenceStore::secrets().contains("auth_info_222222"));
    }

    void previewDecodeWidth_data() {
        // The expected widths follow 1024 + (width - 1024) / 3 * level, with the integer division
        // done first. For a width of 4000 one step is 2976 / 3 = 992, which gives 2016, 3008 and
        // 4000 for levels 1 to 3.
        QTest::addColumn<int>("width");  // -1: unknown
        QTest::addColumn<int>("level");
        QTest::addColumn<int>("expected");
        QTest::newRow("unknown width") << -1 << 3 << 1024;
        // 1024 is also the lower limit, so a photo of 800 gets a decode width above its own.
        QTest::newRow("small photo") << 800 << 3 << 1024;
        QTest::newRow("exactly 1024") << 1024 << 2 << 1024;
        QTest::newRow("level 0") << 4000 << 0 << 1024;
        // Levels outside 0 to 3 act like the nearest end: -2 gives 1024 as 0 does, and 7 gives the
        // full 4000 as 3 does.
        QTest::newRow("negative level") << 4000 << -2 << 1024;
        QTest::newRow("level 1") << 4000 << 1 << 2016;
        QTest::newRow("level 2") << 4000 << 2 << 3008;
        QTest::newRow("level 3") << 4000 << 3 << 4000;
        QTest::newRow("level above 3") << 4000 << 7 << 4000;
        // 2 / 3 is 0 before the level is applied, so the width stays at 1024. Multiplying first
        // would give 4 / 3 = 1 and a width of 1025.
        QTest::newRow("division truncates") << 1026 << 2 << 1024;
        QTest::newRow("one step") << 1030 << 1 << 1026;
    }
    void previewDecodeWidth() {
        QFETCH(int, width);
        QFETCH(int, level);
        QFETCH(int, expected);
        TempHome home;
        WeddingProvider provider;
        WeddingProviderTestAccess::setPreviewQualityLevel(provider, level);
        // A row with -1 skips the call, so the provider has no width to work with. The other rows
        // pass no bytes and a null image, since the width argument alone matters here.
        if (width > 0) provider.setCapturedPhoto(QByteArray(), {}, QImage(), width);
        QCOMPARE(provider.previewDecodeWidth(), expected);
    }

    // A newer build is announced once per run, 2 s after the login state was
    // loaded however often it is loaded; the provider itself shows nothing.
    void updateAnnouncedOnce_data() {
        QTest::addColumn<bool>("forced");
        QTest::addColumn<int>("versionCode");
        QTest::addColumn<bool>("announced");
        QTest::newRow("newer") << false << 99 << true;
        QTest::newRow("newer, forced") << true << 99 << true;
        QTest::newRow("up to date") << false << 0 << false;
    }
    void updateAnnouncedOnce() {
        QFETCH(bool, forced);
        QFETCH(int, versionCode);
        QFETCH(bool, announced);
        ApiFixture f;
        QVERIFY(f.started);
        f.backend.script(kUpdatePath, {newerBuild(forced, versionCode)});
        WeddingProvider provider;
        // The two signals are watched separately: the first marks that the delay has ended, the
        // second comes only when the answer names a newer build.
        QSignalSpy started(&provider, &WeddingProvider::updateCheckStarted);
        QSignalSpy announcements(&provider, &WeddingProvider::updateAvailable);
        QVERIFY(f.run(provider.loadLoginState()).done);
        // Both loads happen before the clock moves, so a second timer would show up below as a
        // second start at the same moment.
        QVERIFY(f.run(provider.loadLoginState()).done);  // still one check per run
        f.clock->advance(WeddingProvider::kUpdateCheckDelayMs - 1);
        QCOMPARE(started.count(), 0);
        f.clock->advance(1);
        QCOMPARE(started.count(), 1);
        // Either log line means that the answer was evaluated. Waiting for the announcement itself
        // would not work for the row that expects none.
        QVERIFY(f.loop.runUntil([&] {
            const QString log = f.logText();
            return log.contains("[ApiService] New version available: 9.0.0 (99)") ||
                   log.contains("[ApiService] App is up to date.");
        }));
        // Gives a signal sent after the log line the chance to arrive. Ten more delays then pass
        // to show that neither the check nor the announcement is repeated.
        QCoreApplication::processEvents();
        f.clock->advance(10 * WeddingProvider::kUpdateCheckDelayMs);
        QCOMPARE(started.count(), 1);
        QCOMPARE(announcements.count(), announced ? 1 : 0);
        if (announced) {
            // Takes the first argument of the first emission. The fields must equal what
            // newerBuild put into the answer, and forced shows up only in forceUpdate: both kinds
            // of update are announced the same way.
            const UpdateInfo info = announcements.first().first().value<UpdateInfo>();
            QCOMPARE(info.versionName, QString("9.0.0"));
            QCOMPARE(info.versionCode, 99);
            QCOMPARE(info.content, QString("• 新的风格\n• 更快的打印"));
            QCOMPARE(info.downloadUrl, QString("https://dl.example.test/booth-9.exe"));
            QCOMPARE(info.forceUpdate, forced);
        }
        QVERIFY(QApplication::allWidgets().isEmpty());
    }
};

LUMORA_TEST_MAIN(TestWeddingLogin)
#include "tst_wedding_login.moc"
