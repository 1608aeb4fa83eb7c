/*
 * Checks the provider that holds a strip: its template, shots, beautified copies, stitch result
 * and the list of templates to choose from. Most tests act on the provider directly and count its
 * changed signal, so a needless notification fails as much as a missing one. Beauty work goes to a
 * static worker hook that the tests replace, and its results come back later through the event
 * loop, driven by a fake clock. The template tests instead let the provider load from a scripted
 * loopback server and compare the ids, the error text, the log and the number of requests.
 */
#include <atomic>
#include <mutex>

#include <QSignalSpy>

#include "../frames/frame_fixtures.h"
#include "../session/session_fixture.h"
#include "api/api_fixture.h"
#include "app/network_image_cache.h"
#include "imaging/beauty_service.h"
#include "multigrid/multi_grid_provider.h"
#include "support/test_main.h"

using namespace FrameFixtures;

namespace {

// Used both to script the server's answer and to count the requests, so the two cannot drift
// apart.
const QString kStylesPath = QStringLiteral("/api/app/b/product/style/list");

// Slots of equal size stand at x = 0, 10, 20 and so on. The test of the selection log relies on
// this when it expects x=10 for slot 1.
MultiGridTemplate stripOf(int count, qint64 id = 1) {
    MultiGridTemplate t;
    t.styleId = id;
    t.name = QStringLiteral("Style %1").arg(id);
    for (int i = 0; i < count; ++i) t.gridList.append(TemplateSlot{double(i) * 10, 0, 30, 40, true});
    return t;
}

// The prefixes tell in a result which bytes were used: shot("a", true) holds hd-a and thumb-a.
// Without withHd the full-quality bytes are empty, which is how a shot looks while its encode is
// outstanding.
MultiGridPhoto shot(const QByteArray& name, bool withHd = false) {
    return MultiGridPhoto{withHd ? "hd-" + name : QByteArray(), "thumb-" + name};
}

// The shots as one line: "-" for an empty slot, else the thumbnail's name
// (and "+hd" once it has full-quality bytes).
QString shotsLine(const MultiGridProvider& p) {
    QStringList parts;
    for (const auto& s : p.shots()) {
        // mid(6) cuts off the six characters of "thumb-", so shot("a") appears as a, or as a+hd
        // once it has full-quality bytes.
        parts << (s ? QString::fromLatin1(s->thumbnailBytes.mid(6)) + (s->hdBytes.isEmpty() ? "" : "+hd") : "-");
    }
    return QStringLiteral("cursor=%1 filled=%2 complete=%3 [%4]")
        .arg(p.shotCursor())
        .arg(p.filledShotCount())
        .arg(p.isComplete() ? "yes" : "no")
        .arg(parts.join(','));
}

QString bytesList(const QList<QByteArray>& list) {
    QStringList parts;
    for (const QByteArray& b : list) parts << QString::fromLatin1(b);
    return parts.join(',');
}

// A beauty worker that marks what it processed and counts how many run at once.
class FakeBeauty {
public:
    // Each run counts itself in, notes the peak and its input, waits at the gate if there is one,
    // counts itself out and returns its input with B: in front. As the input is noted before the
    // gate, a test can see a run that is still held.
    FakeBeauty() {
        BeautyService::setWorkerForTests([this](const QVariantMap& message) {
            // The count includes this run, so two runs that overlap give 2 and raise the peak.
            const int now = ++m_running;
            {
                std::lock_guard lock(m_mutex);
                m_peak = qMax(m_peak, now);
                m_inputs << message.value(BeautyService::kBytes).toByteArray();
            }
            // Called without the lock, so that inputs() and peak() can still be read while a run
            // is held here.
            if (m_gate) m_gate();
            --m_running;
            return "B:" + message.value(BeautyService::kBytes).toByteArray();
        });
    }
    // The worker captures this object, so it is taken out of the static hook before the object
    // goes.
    ~FakeBeauty() { BeautyService::setWorkerForTests({}); }
    // Set the gate before the shot that starts a run, because the worker reads it without the
    // lock. An empty function means that nothing is held.
    void holdWith(std::function<void()> gate) { m_gate = std::move(gate); }
    QList<QByteArray> inputs() {
        // A copy made under the lock, so the caller can compare it while further runs add to the
        // list.
        std::lock_guard lock(m_mutex);
        return m_inputs;
    }
    int peak() {
        std::lock_guard lock(m_mutex);
        return m_peak;
    }

private:
    std::function<void()> m_gate;
    // Atomic because runs may overlap; the peak and the inputs are guarded by the mutex instead.
    std::atomic<int> m_running{0};
    std::mutex m_mutex;
    int m_peak = 0;
    QList<QByteArray> m_inputs;
};

// A provider whose start-up load of the beauty settings has run.
struct ProviderWorld {
    // The members are built first, in their order below: the home before the provider that reads
    // its preferences. Handling the pending events then runs the provider's start-up load, so a
    // spy created by a test does not count that notification.
    ProviderWorld() { QCoreApplication::processEvents(); }
    TempHome home;
    ScopedFakeClock clock;
    MultiGridProvider provider;
};

}  // namespace

// Each test builds its own provider. Those that need templates from the server use ApiFixture, the
// others mostly ProviderWorld.
class TestMultiGridProvider : public QObject {
    Q_OBJECT
private slots:
    // The steps are a small script of add, clear, hd, reset and resetShots, run in order. The last
    // column is the number of changed signals that the steps may cause, which makes a step without
    // effect visible.
    void shotCursor_data() {
        QTest::addColumn<int>("slotCount");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("notifications");
        QTest::newRow("three shots fill three slots")
            << 3 << QStringList{"add a", "add b", "add c"} << "cursor=3 filled=3 complete=yes [a,b,c]" << 3;
        QTest::newRow("a fourth shot changes nothing")
            << 3 << QStringList{"add a", "add b", "add c", "add d"} << "cursor=3 filled=3 complete=yes [a,b,c]" << 3;
        QTest::newRow("retake of the middle one")
            << 3 << QStringList{"add a", "add b", "add c", "clear 1"} << "cursor=1 filled=2 complete=no [a,-,c]" << 4;
        // The cursor is the first empty slot, or the slot count when there is none. Clearing slot
        // 1 moves it from 3 to 1; the new shot fills that slot and the cursor is 3 again.
        QTest::newRow("the retake fills its slot and the cursor returns")
            << 3 << QStringList{"add a", "add b", "add c", "clear 1", "add d"}
            << "cursor=3 filled=3 complete=yes [a,d,c]" << 5;
        QTest::newRow("a later retake keeps the cursor on the earlier gap")
            << 3 << QStringList{"add a", "add b", "add c", "clear 1", "clear 2"}
            << "cursor=1 filled=1 complete=no [a,-,-]" << 5;
        // With slots 1 and 2 empty the new shot goes to 1, and the cursor then stands on 2, the
        // next gap.
        QTest::newRow("filling the earlier gap moves on to the later one")
            << 3 << QStringList{"add a", "add b", "add c", "clear 1", "clear 2", "add d"}
            << "cursor=2 filled=2 complete=no [a,d,-]" << 6;
        QTest::newRow("clearing an empty slot does nothing")
            << 3 << QStringList{"add a", "clear 2", "clear 5", "clear -1"} << "cursor=1 filled=1 complete=no [a,-,-]" << 1;
        // On a strip of three, -1 and 3 are outside and slot 1 is still empty. Only the added shot
        // notifies.
        QTest::newRow("hd bytes for a slot outside or empty do nothing")
            << 3 << QStringList{"add a", "hd -1", "hd 3", "hd 1"} << "cursor=1 filled=1 complete=no [a,-,-]" << 1;
        QTest::newRow("hd bytes for a filled slot")
            << 2 << QStringList{"add a", "hd 0"} << "cursor=1 filled=1 complete=no [a+hd,-]" << 2;
        QTest::newRow("reset shots keeps the template")
            << 2 << QStringList{"add a", "add b", "resetShots"} << "cursor=0 filled=0 complete=no [-,-]" << 3;
        // The reset removes the template, so the shot added after it has no slot and is ignored.
        // The two signals come from the first shot and the reset.
        QTest::newRow("reset ends the strip")
            << 2 << QStringList{"add a", "reset", "add b"} << "cursor=0 filled=0 complete=no []" << 2;
        QTest::newRow("no template: never complete") << 0 << QStringList{"add a"} << "cursor=0 filled=0 complete=no []"
                                                     << 0;
    }
    // Runs the script against a fresh provider and compares the shots, the cursor and the number
    // of signals.
    void shotCursor() {
        QFETCH(int, slotCount);
        QFETCH(QStringList, steps);
        QFETCH(QString, expected);
        QFETCH(int, notifications);
        ProviderWorld w;
        MultiGridProvider& p = w.provider;
        if (slotCount > 0) p.selectTemplate(stripOf(slotCount));
        // Created after the template is chosen, so that the selection itself is not counted.
        QSignalSpy spy(&p, &MultiGridProvider::changed);
        for (const QString& step : steps) {
            // Everything after the first space: the shot's name or the slot number, and empty for
            // the two resets.
            const QString arg = step.section(' ', 1);
            if (step.startsWith("add ")) p.addShot(shot(arg.toLatin1()));
            if (step.startsWith("clear ")) p.clearShot(arg.toInt());
            if (step.startsWith("hd ")) {
                const int index = arg.toInt();
                // Full-quality bytes are handed over with the id of the shot they belong to. An
                // empty or missing slot has no id, so 0 is passed there and nothing may change.
                p.setShotHdBytes(index, "hd", p.shotId(index).value_or(0));
            }
            // Compared as a whole, since resetShots begins with the same letters.
            if (step == "reset") p.reset();
            if (step == "resetShots") p.resetShots();
        }
        QCOMPARE(shotsLine(p), expected);
        QCOMPARE(spy.count(), notifications);
    }

    // Without a template nothing is complete, even with nothing missing.
    void noTemplateIsNeverComplete() {
        ProviderWorld w;
        QCOMPARE(w.provider.requiredShotCount(), 0);
        QVERIFY(!w.provider.isComplete());
    }

    // The displayed list is the same in both rows, as it never takes beautified bytes. The final
    // list takes them when beauty is on, but falls back to the full-quality bytes when the entry
    // is empty, and to the thumbnail when there is nothing better.
    void photoLists_data() {
        QTest::addColumn<bool>("beauty");
        QTest::addColumn<QString>("displayed");
        QTest::addColumn<QString>("final");
        // Slots: 0 with hd bytes and a beautified copy, 1 empty, 2 with hd bytes
        // and an empty beautified entry, 3 still on its thumbnail.
        QTest::newRow("beauty off") << false << "hd-a,hd-c,thumb-d" << "hd-a,hd-c,thumb-d";
        QTest::newRow("beauty on") << true << "hd-a,hd-c,thumb-d" << "B:hd-a,hd-c,thumb-d";
    }
    // Builds one strip that holds every kind of slot and then reads both lists from it. The empty
    // slot is skipped, so four slots give three photos.
    void photoLists() {
        QFETCH(bool, beauty);
        QFETCH(QString, displayed);
        QFETCH(QString, final);
        ProviderWorld w;
        FakeBeauty fake;
        MultiGridProvider& p = w.provider;
        p.selectTemplate(stripOf(4));
        // Switched on before the first shot, because a shot that arrives with full-quality bytes
        // then starts its beauty run by itself.
        p.setBeautyEnabled(true);
        p.addShot(shot("a", true));
        // Waits until the copy of the first shot is stored; the worker is replaced further down
        // and would otherwise give nothing for it as well.
        QVERIFY(w.clock->runUntil([&] { return p.beautified().value(0).has_value(); }));
        p.addShot(shot("b", true));
        p.addShot(shot("c"));
        p.addShot(shot("d"));
        p.clearShot(1);
        // An encode that gave nothing leaves an empty beautified entry.
        fake.holdWith({});
        BeautyService::setWorkerForTests([](const QVariantMap&) { return QByteArray(); });
        // The full-quality bytes arrive later here, as after an encode, and start the beauty run
        // that ends with an empty result.
        p.setShotHdBytes(2, "hd-c", *p.shotId(2));
        QVERIFY(w.clock->runUntil([&] { return p.beautified().value(2).has_value(); }));
        // An entry that is present but empty is not the same as no entry; the final list has to
        // see through it.
        QVERIFY(p.beautified().value(2)->isEmpty());
        // Set only now, so the copies exist in both rows and the row with beauty off shows that
        // they are passed over.
        p.setBeautyEnabled(beauty);
        QCOMPARE(bytesList(p.displayPhotos()), displayed);
        QCOMPARE(bytesList(p.finalPhotos()), final);
        // The last shot still has only its thumbnail.
        QVERIFY(p.hasShotsAwaitingHd());
    }

    // Beauty results land only on the shot they were made from.
    void lateBeautyResultsAreDropped_data() {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<QString>("beautified");
        QTest::newRow("nothing") << "" << "B:hd-a";
        QTest::newRow("slot retaken") << "retake" << "none";
        QTest::newRow("session reset") << "reset" << "none";
        // The shot stays the same but its bytes are replaced, so a second run starts and the entry
        // must come from the new bytes.
        QTest::newRow("new hd bytes for the shot") << "hd" << "B:hd-new";
    }
    // Holds the beauty run of the first shot at a gate, changes the strip meanwhile, and only then
    // lets the run finish. Its result may be stored only if the shot and its bytes are still the
    // ones it was made from.
    void lateBeautyResultsAreDropped() {
        QFETCH(QString, meanwhile);
        QFETCH(QString, beautified);
        ProviderWorld w;
        FakeBeauty fake;
        WorkerGate gate;
        fake.holdWith(gate.waiter());
        MultiGridProvider& p = w.provider;
        const MultiGridTemplate layout = stripOf(2);
        p.selectTemplate(layout);
        p.setBeautyEnabled(true);
        p.addShot(shot("a", true));
        if (meanwhile == "retake") {
            p.clearShot(0);
            // The new shot has no full-quality bytes and starts no run of its own, so any entry
            // found later could only come from the old shot.
            p.addShot(shot("b"));
        } else if (meanwhile == "reset") {
            p.reset();
            p.selectTemplate(layout);
            p.addShot(shot("b"));
        } else if (meanwhile == "hd") {
            p.setShotHdBytes(0, "hd-new", *p.shotId(0));
        }
        // Released twice because the row with new bytes has two runs to let go; the others have
        // one.
        gate.release();
        gate.release();
        const int expectedRuns = meanwhile == "hd" ? 2 : 1;
        QVERIFY(w.clock->runUntil([&] { return fake.inputs().size() == expectedRuns; }));
        // The input is noted before the worker returns, so its count does not tell that a result
        // has been handled. The condition is never true, which gives a late result 300 ms to
        // arrive.
        w.clock->runUntil([] { return false; }, 300);
        const std::optional<QByteArray> entry = p.beautified().value(0);
        // Written as none when there is no entry, to tell that case from an entry with empty
        // bytes.
        QCOMPARE(entry ? QString::fromLatin1(*entry) : QString("none"), beautified);
    }

    // A pass is needed when beauty is on and either a shot has no copy or a setting has changed
    // since the last pass.
    void needsBeautyPass_data() {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("needed");
        QTest::newRow("beauty off") << false << "unprocessed" << false;
        QTest::newRow("a shot without beautified bytes") << true << "unprocessed" << true;
        QTest::newRow("all processed") << true << "processed" << false;
        QTest::newRow("all processed, then a setting changed") << true << "changed" << true;
    }
    void needsBeautyPass() {
        QFETCH(bool, enabled);
        QFETCH(QString, state);
        QFETCH(bool, needed);
        ProviderWorld w;
        FakeBeauty fake;
        MultiGridProvider& p = w.provider;
        p.selectTemplate(stripOf(2));
        p.addShot(shot("a", true));
        // Both shots are added while beauty is still off, so neither starts a run and the
        // unprocessed state is certain.
        p.addShot(shot("b", true));
        p.setBeautyEnabled(enabled);
        if (state != "unprocessed") QVERIFY(await(w.clock.clock, p.applyBeautyToShots()));
        // A value other than the default of 5, set after the pass has cleared the mark for changed
        // settings.
        if (state == "changed") p.setSmoothingIntensity(7);
        QCOMPARE(p.needsBeautyPass(), needed);
    }

    // The pass beautifies what is missing, one slot after the other; after a
    // change of a setting it does every shot again.
    void beautyPass() {
        // Runs the pass three times: with two copies missing, with nothing to do, and after a
        // changed setting. The worker's list of inputs keeps growing through the test, so each
        // check includes the earlier passes.
        ProviderWorld w;
        FakeBeauty fake;
        MultiGridProvider& p = w.provider;
        p.selectTemplate(stripOf(3));
        p.addShot(shot("a", true));
        p.addShot(shot("b"));
        p.addShot(shot("c", true));
        p.clearShot(1);
        // Switched on after the shots are in place, so the copies have to come from the pass and
        // not from runs started by adding shots.
        p.setBeautyEnabled(true);
        p.setSmoothingIntensity(6.5);
        QVERIFY(await(w.clock.clock, p.applyBeautyToShots()));
        // The slot emptied before is skipped, and the others are done in the order of their slots.
        QCOMPARE(bytesList(fake.inputs()), QString("hd-a,hd-c"));
        // The smoothing set above had marked the settings as changed; the finished pass takes that
        // mark away.
        QVERIFY(!p.beautyChanged());
        QCOMPARE(bytesList(p.finalPhotos()), QString("B:hd-a,B:hd-c"));

        QVERIFY(await(w.clock.clock, p.applyBeautyToShots()));
        QCOMPARE(fake.inputs().size(), 2);  // nothing missing, nothing changed

        p.setWhiteningIntensity(1.1);
        QVERIFY(await(w.clock.clock, p.applyBeautyToShots()));
        // The copies were complete, but they were made with the old whitening, so both shots are
        // done again: two inputs from the first pass and two from this one.
        QCOMPARE(bytesList(fake.inputs()), QString("hd-a,hd-c,hd-a,hd-c"));
        // No two runs overlapped in any of the three passes.
        QCOMPARE(fake.peak(), 1);
    }

    // Uses a worker of its own that keeps the whole message, where FakeBeauty notes just the
    // bytes. The settings come first and the shot last, since adding the shot starts the run that
    // reads them.
    void beautyRunUsesTheSettings() {
        ProviderWorld w;
        QList<QVariantMap> messages;
        BeautyService::setWorkerForTests([&messages](const QVariantMap& m) {
            messages << m;
            return QByteArray("B");
        });
        MultiGridProvider& p = w.provider;
        p.selectTemplate(stripOf(1));
        p.setBeautyEnabled(true);
        p.setSmoothingIntensity(6);
        p.setWhiteningIntensity(1.1);
        p.setFaceSlimIntensity(0.2);
        p.setEyeEnlargeIntensity(0.3);
        p.addShot(shot("a", true));
        QVERIFY(w.clock->runUntil([&] { return !messages.isEmpty(); }));
        // The worker refers to a local list, so it is removed before the list goes out of scope.
        BeautyService::setWorkerForTests({});
        const QVariantMap& m = messages.first();
        // The four values differ from each other, so two settings written under each other's key
        // would be noticed.
        QCOMPARE(m.value(BeautyService::kSmooth).toDouble(), 6.0);
        QCOMPARE(m.value(BeautyService::kWhite).toDouble(), 1.1);
        QCOMPARE(m.value(BeautyService::kFaceSlim).toDouble(), 0.2);
        QCOMPARE(m.value(BeautyService::kEyeEnlarge).toDouble(), 0.3);
        QVERIFY(m.value(BeautyService::kEnableSmooth).toBool());
        QVERIFY(m.value(BeautyService::kEnableWhite).toBool());
    }

    // The expected text gives the switch, smoothing, whitening, face slimming and eye enlarging.
    // In the clamped row 15 becomes 10, 0.5 rises to 1, 0.5 drops to 0.33 and -1 rises to 0.
    void beautyPrefsLoad_data() {
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<QString>("expected");
        QTest::newRow("nothing stored") << QVariantMap{} << "off 5 1 0 0";
        QTest::newRow("clamped")
            << QVariantMap{{"isBeautyEnabled", true}, {"smoothingIntensity", 15.0}, {"whiteningIntensity", 0.5},
                           {"faceSlimIntensity", 0.5}, {"eyeEnlargeIntensity", -1.0}}
            << "on 10 1 0.33 0";
        QTest::newRow("in range") << QVariantMap{{"smoothingIntensity", 4.5}, {"whiteningIntensity", 1.1}} << "off 4.5 1.1 0 0";
    }
    // The values are stored before the provider exists. The provider loads them from the event
    // loop and not in its constructor, so a spy created after it still sees the one notification.
    void beautyPrefsLoad() {
        QFETCH(QVariantMap, stored);
        QFETCH(QString, expected);
        TempHome home;
        for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
            // Written with the setter of its own type, since a value of another type makes the
            // whole load fail.
            if (it->typeId() == QMetaType::Bool) PreferenceStore::instance().setBool(it.key(), it->toBool());
            else PreferenceStore::instance().setDouble(it.key(), it->toDouble());
        }
        MultiGridProvider p;
        QSignalSpy spy(&p, &MultiGridProvider::changed);
        QCoreApplication::processEvents();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(QStringLiteral("%1 %2 %3 %4 %5")
                     .arg(p.isBeautyEnabled() ? "on" : "off")
                     .arg(p.smoothingIntensity())
                     .arg(p.whiteningIntensity())
                     .arg(p.faceSlimIntensity())
                     .arg(p.eyeEnlargeIntensity()),
                 expected);
    }

    // A stored value of another type keeps every current value.
    void beautyPrefsOfAnotherType() {
        // The load takes all values or none: the stored whitening of 1.1 is valid, but the text
        // stored for face slimming keeps it from being used, and whitening stays at 1. Nothing has
        // changed, so nothing is notified.
        ProviderWorld w;
        MultiGridProvider& p = w.provider;
        p.setSmoothingIntensity(3);
        PreferenceStore::instance().setDouble("whiteningIntensity", 1.1);
        PreferenceStore::instance().setString("faceSlimIntensity", "much");
        ConsoleCapture console;
        QSignalSpy spy(&p, &MultiGridProvider::changed);
        p.loadBeautyPrefs();
        QCOMPARE(spy.count(), 0);
        QCOMPARE(p.smoothingIntensity(), 3.0);
        QCOMPARE(p.whiteningIntensity(), 1.0);
        QCOMPARE(console.linesStartingWith("[MultiGridProvider] Failed to load beauty prefs: ").size(), 1);
    }

    // Each setter changes the value, notifies once and writes to the preferences.
    void beautySetters() {
        ProviderWorld w;
        MultiGridProvider& p = w.provider;
        QSignalSpy spy(&p, &MultiGridProvider::changed);
        p.setBeautyEnabled(true);
        // 12 is above the limit of 10 that applies when the settings are loaded; the setter itself
        // does not clamp.
        p.setSmoothingIntensity(12);  // stored as given
        p.setEyeEnlargeIntensity(0.2);
        QCOMPARE(spy.count(), 3);
        QVERIFY(p.beautyChanged());
        QCOMPARE(p.smoothingIntensity(), 12.0);
        // Reloaded so that the comparison is with what was written and not with values kept in
        // memory.
        PreferenceStore::instance().reload();
        QCOMPARE(PreferenceStore::instance().getBool("isBeautyEnabled"), std::optional<bool>(true));
        QCOMPARE(PreferenceStore::instance().getDouble("smoothingIntensity"), std::optional<double>(12.0));
        QCOMPARE(PreferenceStore::instance().getDouble("eyeEnlargeIntensity"), std::optional<double>(0.2));

        ConsoleCapture console;
        // A write that fails costs only the stored copy: the new value is in force for this
        // session and the failure is printed. The switch is turned back at once so that later
        // writes work.
        PreferenceStore::setInterruptWritesForTests(true);
        p.setWhiteningIntensity(1.05);
        PreferenceStore::setInterruptWritesForTests(false);
        QCOMPARE(p.whiteningIntensity(), 1.05);
        QCOMPARE(console.linesStartingWith("[MultiGridProvider] Failed to save whiteningIntensity: ").size(), 1);
    }

    // The answer's list may be the data itself or stand under records, list or content. An error
    // of none means that no message is set, and a wrong record names itself by its index, counted
    // from 0, and its id where it has one.
    void fetchTemplates_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("ids");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("skipped");  // the record a warning names as left out
        QTest::newRow("a list") << QByteArray(R"({"code":0,"data":[{"id":1},{"styleId":2}]})") << "1,2" << "none"
                                << "";
        // Both keys are present here and records wins; in the next row it is null, so list is
        // used.
        QTest::newRow("records") << QByteArray(R"({"code":0,"data":{"records":[{"id":3}],"list":[{"id":4}]}})")
                                 << "3" << "none" << "";
        QTest::newRow("list") << QByteArray(R"({"code":0,"data":{"records":null,"list":[{"id":4}]}})") << "4" << "none"
                              << "";
        QTest::newRow("content") << QByteArray(R"({"code":0,"data":{"content":[{"id":5}]}})") << "5" << "none" << "";
        QTest::newRow("no list") << QByteArray(R"({"code":0,"data":"nothing"})") << "" << "none" << "";
        QTest::newRow("refused") << QByteArray(R"({"code":7,"message":"活动已结束"})") << "" << "活动已结束" << "";
        QTest::newRow("refused without a message") << QByteArray(R"({"code":7})") << "" << "获取模板列表失败" << "";
        // The message itself cannot be read as text, so the general text for an unreadable answer
        // takes its place.
        QTest::newRow("a message that is no text") << QByteArray(R"({"code":7,"message":12})") << ""
                                                   << "服务器返回了无法识别的数据" << "";
        // One bad record costs only itself.
        QTest::newRow("a record the reader rejects")
            << QByteArray(R"({"code":0,"data":[{"id":1},{"id":"2"},{"id":3}]})") << "1,3" << "none"
            << "#1 id=\"2\": template value \"id\" must be an integer, not string";
        QTest::newRow("an element that is no map")
            << QByteArray(R"({"code":0,"data":[{"id":1},3]})") << "1" << "none"
            << "#1: template value \"style\" must be a map, not number";
        QTest::newRow("a name that is no text, on a page")
            << QByteArray(R"({"code":0,"data":{"records":[{"id":4,"styleName":5},{"id":6}]}})") << "6" << "none"
            << "#0 id=4: template value \"styleName\" must be a text, not number";
    }
    // Starts two loads at once and expects one request, then checks the ids, the error text and
    // the warning for a record left out.
    void fetchTemplates() {
        QFETCH(QByteArray, answer);
        QFETCH(QString, ids);
        QFETCH(QString, error);
        QFETCH(QString, skipped);
        ApiFixture f;
        QVERIFY2(f.started, qPrintable(f.backend.errorText()));
        f.backend.script(kStylesPath, {LoopbackReply::text(answer, 200, "application/json")});
        MultiGridProvider p;
        QSignalSpy spy(&p, &MultiGridProvider::changed);
        QCoro::Task<> first = p.fetchTemplates();
        // The task runs up to its first wait as soon as it is called, so the loading state is
        // already set here.
        QVERIFY(p.isLoading());
        QCoro::Task<> second = p.fetchTemplates();  // while the first runs
        QVERIFY(f.run(std::move(first)).done);
        QVERIFY(f.run(std::move(second)).done);
        QCOMPARE(f.backend.requestCount(kStylesPath), 1);
        QVERIFY(!p.isLoading());
        QStringList got;
        for (const MultiGridTemplate& t : p.templates()) got << QString::number(t.styleId);
        QCOMPARE(got.join(','), ids);
        const QString message = p.errorMessage().value_or("none");
        if (error == "*") QVERIFY2(message != "none" && !message.isEmpty(), qPrintable(message));
        else QCOMPARE(message, error);
        // At least one notification when loading starts and one when it ends.
        QVERIFY(spy.count() >= 2);
        // A record left out is named in a warning.
        const QStringList skips = f.logText().split('\n').filter("跳过无法解析的模板");
        if (skipped.isEmpty()) {
            QCOMPARE(skips, QStringList());
        } else {
            QCOMPARE(skips.size(), 1);
            // Only the level at the start and the message at the end are compared; what the logger
            // puts between them is left open.
            QVERIFY2(skips[0].startsWith("[W] ") &&
                         skips[0].endsWith("[MultiGridProvider] 跳过无法解析的模板 " + skipped),
                     qPrintable(skips[0]));
        }
    }

    // Once loaded, the list stays (also across a reset) and is not fetched again.
    void templatesAreFetchedOnce() {
        // The reset between the two calls shows that the list does not belong to the strip. The
        // server has one answer scripted, and the second call ends with a console line instead of
        // a request.
        ApiFixture f;
        f.backend.script(kStylesPath, {LoopbackReply::envelope(0, "success", Json::array({Json::object({{"id", 1}})}))});
        MultiGridProvider p;
        QVERIFY(f.run(p.fetchTemplates()).done);
        p.reset();
        ConsoleCapture console;
        QVERIFY(f.run(p.fetchTemplates()).done);
        QCOMPARE(f.backend.requestCount(kStylesPath), 1);
        QCOMPARE(p.templates().size(), 1);
        QCOMPARE(console.lines(), QStringList{"[MultiGridProvider] fetchTemplates: Data already exists, skipping fetch."});
    }

    // A new access code starts another event, whose guests must not pick the
    // previous event's frames; logging in again with the same code keeps them.
    void templatesOfAnotherEvent_data() {
        QTest::addColumn<QString>("code");  // logged in with after the first event's load
        QTest::addColumn<bool>("duringLoad");
        QTest::addColumn<QString>("ids");  // right after the login | after the next load
        QTest::addColumn<int>("requests");
        QTest::newRow("another code") << "654321" << false << "|2" << 2;
        // The list stays in place and the next load is skipped, so one request is enough.
        QTest::newRow("the same code") << "123456" << false << "1|1" << 1;
        QTest::newRow("another code while the first list loads") << "654321" << true << "|2" << 2;
    }
    // Loads the first event's list, logs in with the row's code, and notes the ids right after the
    // login and again after the next load. The server answers 1 first and 2 after that, so the ids
    // tell which event a list came from.
    void templatesOfAnotherEvent() {
        QFETCH(QString, code);
        QFETCH(bool, duringLoad);
        QFETCH(QString, ids);
        QFETCH(int, requests);
        ApiFixture f;
        const auto list = [](int id) {
            return LoopbackReply::envelope(0, "success", Json::array({Json::object({{"id", id}})}));
        };
        f.backend.script(kStylesPath, {list(1), list(2)});
        WeddingProvider wedding;
        QVERIFY(f.run(wedding.setLoginCode("123456")).done);
        MultiGridProvider p;
        const auto shown = [&p] {
            QStringList got;
            for (const MultiGridTemplate& t : p.templates()) got << QString::number(t.styleId);
            return got.join(',');
        };
        QCoro::Task<> first = p.fetchTemplates();
        // When the login is to fall into the load, the first task is left unfinished here and its
        // answer meets a changed code.
        if (!duringLoad) QVERIFY(f.run(std::move(first)).done);
        QVERIFY(f.run(wedding.setLoginCode(code)).done);
        const QString afterLogin = shown();
        // In that row no new load is started: the running one must drop the old event's answer and
        // fetch again by itself, which gives the second request.
        QVERIFY(f.run(duringLoad ? std::move(first) : p.fetchTemplates()).done);
        QCOMPARE(afterLogin + "|" + shown(), ids);
        QCOMPARE(f.backend.requestCount(kStylesPath), requests);
        QVERIFY(!p.isLoading());
    }

    // A failed load after a good one keeps the list; a network failure names itself.
    void networkFailure() {
        // The server closes the connection without an answer. The wording comes from the network
        // side, so the test only asks that there is a message and that it can be cleared.
        ApiFixture f;
        f.backend.script(kStylesPath, {LoopbackReply::withFault(LoopbackReply::Fault::CloseWithoutAnswer)});
        MultiGridProvider p;
        QVERIFY(f.run(p.fetchTemplates()).done);
        QVERIFY(p.templates().isEmpty());
        QVERIFY(p.errorMessage() && !p.errorMessage()->isEmpty());
        p.clearError();
        QVERIFY(!p.errorMessage());
    }

    // Templates without slots, or with a slot of no positive size (which
    // cannot be shot or stitched), are never offered.
    void filter_data() {
        // No value means no filter. A number keeps the templates with exactly that many slots.
        QTest::addColumn<std::optional<int>>("filter");
        QTest::addColumn<QString>("ids");
        QTest::newRow("all") << std::optional<int>() << "1,2,4";
        QTest::newRow("two slots") << std::optional<int>(2) << "2,4";
        QTest::newRow("three slots") << std::optional<int>(3) << "";
        QTest::newRow("one slot") << std::optional<int>(1) << "1";
    }
    // Of the seven records 3 has no slots, 5 has a slot of height 0, 6 a slot without a size and 7
    // one of negative width. That leaves 1 with one slot, and 2 and 4 with two.
    void filter() {
        QFETCH(std::optional<int>, filter);
        QFETCH(QString, ids);
        ApiFixture f;
        f.backend.script(kStylesPath,
                         {LoopbackReply::text(R"({"code":0,"data":[
                             {"id":1,"gridList":[{"width":10,"height":10}]},
                             {"id":2,"gridList":[{"width":10,"height":10},{"x":1,"width":10,"height":10}]},
                             {"id":3},
                             {"id":4,"gridList":[{"width":10,"height":10},{"x":1,"width":10,"height":10}]},
                             {"id":5,"gridList":[{"width":10,"height":10},{"x":1,"width":10,"height":0}]},
                             {"id":6,"gridList":[{"x":0}]},
                             {"id":7,"gridList":[{"width":-10,"height":10}]}]})",
                                              200, "application/json")});
        MultiGridProvider p;
        QVERIFY(f.run(p.fetchTemplates()).done);
        QSignalSpy spy(&p, &MultiGridProvider::changed);
        p.setGridFilter(filter);
        // Setting the same filter again does not notify. With no value even the first call changes
        // nothing, since that is how the provider starts, hence the expected 0.
        p.setGridFilter(filter);
        QCOMPARE(spy.count(), filter ? 1 : 0);
        QStringList got;
        for (const MultiGridTemplate& t : p.filteredTemplates()) got << QString::number(t.styleId);
        QCOMPARE(got.join(','), ids);
    }

    // Choosing a template starts an empty strip and fetches its three layers.
    void selectTemplate() {
        // Leaves a shot, a stitch result and an error from an earlier strip behind, then chooses a
        // template with three layers and checks what is gone, what stays and what is downloaded.
        ApiFixture f;
        for (const char* name : {"back", "style", "styleBack"}) {
            f.backend.serveFile(QStringLiteral("/files/%1.png").arg(name), encode(solidImage(4, 4, Qt::red)), "image/png");
        }
        MultiGridTemplate t = stripOf(2, 9);
        t.backImageUrl = f.backend.origin() + "/files/back.png";
        t.styleImageUrl = f.backend.origin() + "/files/style.png";
        t.styleBackImageUrl = f.backend.origin() + "/files/styleBack.png";
        t.exampleImageUrl = f.backend.origin() + "/files/example.png";
        // The decoration and the example image are not served by the fixture; choosing a template
        // must not ask for either of them.
        t.imageList = {TemplateDecoration{0, 0, 1, 1, f.backend.origin() + "/files/deco.png"}};

        MultiGridProvider p;
        p.selectTemplate(stripOf(1));
        p.addShot(shot("old"));
        // The list of layers is empty but present, so the check further down can tell a list that
        // was kept from one that was dropped.
        p.setStitchResult(StitchedImage{"preview", "preview.jpg"}, "plain", QList<StitchLayer>{});
        p.setErrorMessage(QString("earlier"));
        ConsoleCapture console;
        p.selectTemplate(t);
        QCOMPARE(shotsLine(p), QString("cursor=0 filled=0 complete=no [-,-]"));
        QVERIFY(!p.resultBytes() && !p.stitchedBytes() && !p.errorMessage());
        QVERIFY(p.decorationLayers());  // left for the home screen's reset
        // The downloads go on after the selection has returned, so the cache is looked at only
        // when none is running.
        QVERIFY(f.loop.runUntil([] { return NetworkImageCache::instance().runningDownloads() == 0; }));
        for (const char* name : {"back", "style", "styleBack"}) {
            QVERIFY(NetworkImageCache::instance().lookup(f.backend.origin() + "/files/" + name + ".png"));
        }
        QCOMPARE(f.backend.requestCount("/files/example.png"), 0);
        QCOMPARE(f.backend.requestCount("/files/deco.png"), 0);
        QVERIFY(console.text().contains("[MultiGridProvider] ✅ selectTemplate: ID=9, Name=\"Style 9\""));
        QVERIFY(console.text().contains("[MultiGridProvider]   - slot[1]: x=10, y=0, w=30, h=40"));
    }

    // Applies the two resets one after the other to a provider with everything set. resetShots()
    // drops the shots, the result, the print state and the error; reset() also drops the template
    // and with it the slots.
    void resetsKeepWhatOutlivesAStrip() {
        ProviderWorld w;
        MultiGridProvider& p = w.provider;
        p.setGridFilter(2);
        p.setBeautyEnabled(true);
        p.selectTemplate(stripOf(2));
        p.addShot(shot("a"));
        p.setStitchResult(StitchedImage{"preview", "preview.jpg"}, "plain",
                          QList<StitchLayer>{StitchLayer{"deco", 1, 2, 3, 4}});
        // Set after the stitch result, because storing a result clears the synced and print-sent
        // flags.
        p.setSynced(true);
        p.setPrintSent(true);
        p.setSubmittingPrint(true);
        p.setErrorMessage(QString("x"));

        p.resetShots();
        QVERIFY(p.selectedTemplate());
        QCOMPARE(shotsLine(p), QString("cursor=0 filled=0 complete=no [-,-]"));
        QVERIFY(!p.resultBytes() && !p.synced() && !p.printSent() && !p.isSubmittingPrint() && !p.errorMessage());

        p.reset();
        QVERIFY(!p.selectedTemplate());
        QVERIFY(p.shots().isEmpty() && p.beautified().isEmpty());
        // The stitched picture and its layers outlive both resets, while the result bytes are gone
        // after the first. With value_or a missing value fails the comparison instead of being
        // dereferenced.
        QCOMPARE(p.stitchedBytes().value_or(""), QByteArray("plain"));
        QCOMPARE(p.decorationLayers().value_or(QList<StitchLayer>{}).size(), 1);
        QCOMPARE(p.gridFilter(), std::optional<int>(2));
        // Beauty belongs to the settings and not to the strip, so both the switch and the mark for
        // a change survive.
        QVERIFY(p.isBeautyEnabled() && p.beautyChanged());
    }

    // The flags are raised first, because a new result has to clear them: it has been neither
    // synced nor sent to the printer yet.
    void stitchResult() {
        ProviderWorld w;
        MultiGridProvider& p = w.provider;
        p.setSynced(true);
        p.setPrintSent(true);
        QSignalSpy spy(&p, &MultiGridProvider::changed);
        p.setStitchResult(StitchedImage{"preview", "preview.jpg"}, "plain", std::nullopt);
        // All parts of the result are stored under one notification, so a listener does not see a
        // new picture with the old flags.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(*p.resultBytes(), QByteArray("preview"));
        QCOMPARE(*p.stitchedBytes(), QByteArray("plain"));
        // Passing no value for the layers leaves them absent, which is not the same as an empty
        // list.
        QVERIFY(!p.decorationLayers() && !p.synced() && !p.printSent());
        p.setStitching(true);
        QCOMPARE(spy.count(), 2);
    }
};

// The test class with Q_OBJECT is defined in this source file, so its moc code is included below.
LUMORA_TEST_MAIN(TestMultiGridProvider)
#include "tst_multi_grid_provider.moc"
