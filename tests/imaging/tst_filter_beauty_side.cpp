#include <stdexcept>

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "app/app_localizations.h"
#include "app/file_picker.h"
#include "app/hold_to_compare_button.h"
#include "app/overlay_host.h"
#include "app/screen_base.h"
#include "imaging/lut_service.h"
#include "imaging/ui/filter_beauty_side.h"
#include "imaging/ui/filter_panel_controls.h"
#include "panel_fixtures.h"
#include "support/fake_clock.h"
#include "support/recording_window_control.h"
#include "support/temp_home.h"
#include "support/test_main.h"

using namespace panel_fixtures;

namespace {

const QString kInvertKey = QStringLiteral("assets/luts/Invert.cube");

// A window manager that records the switch and refuses it.
class RefusingWindowControl : public RecordingWindowControl {
public:
    QCoro::Task<> setAlwaysOnTop(bool on) override {
        calls << QStringLiteral("setAlwaysOnTop ") + (on ? "on" : "off");
        throw std::runtime_error("refused");
        co_return;
    }
};

// A screen hosting the side as the confirm and review screens do: a page
// with a button of the host's own, the tab and the compare chip (the button
// first in the focus chain, where the focus of a hidden panel would go by
// itself), the side laid out whenever it moves,
// the panel given what the host holds now, and every choice applied and
// built again.
class Host : public ScreenBase, public LocalizationScope {
public:
    explicit Host(FilterBeautySide::Options options) {
        page = new QWidget(this);
        button = new QPushButton(QStringLiteral("CONFIRM"), page);
        button->setGeometry(900, 300, 120, 60);
        tab = new QPushButton(QStringLiteral("FILTERS"), page);
        compare = new HoldToCompareButton(page);
        side = new FilterBeautySide(this, page, tab, compare, std::move(options), [this] {
            ++inputsAsked;
            FilterBeautyPanel::Inputs inputs;
            inputs.photos = {solidPhoto(Qt::red)};
            inputs.selectedFilterId = selected;
            inputs.groups = buildFilterGroups(this);
            inputs.beauty = beauty;
            return inputs;
        });
        QObject::connect(side, &FilterBeautySide::widthChanged, this, [this] { layoutPage(); });
        QObject::connect(side, &FilterBeautySide::filterSelected, this,
                         [this](const QString& id) { setState(selected, id); });
        QObject::connect(side, &FilterBeautySide::beautyChanged, this,
                         [this](const BeautySettings& b) { setState(beauty, b); });
        resize(1080, 800);
        page->resize(size());
    }
    const AppLocalizations* localizations() const override { return &m_l10n; }

    void layoutPage() {
        side->layout(page->height());
        compare->setGeometry(QRect(QPoint(900, 700), compare->sizeHint()));
    }

    QWidget* page;
    QPushButton* button;
    QPushButton* tab;
    HoldToCompareButton* compare;
    FilterBeautySide* side;
    QString selected = FilterItem::kOriginalId;
    BeautySettings beauty{false, 5.0, 1.0, 0.0, 0.0};
    bool shown = true;
    int rebuilds = 0;
    int inputsAsked = 0;

protected:
    void rebuild() override {
        ++rebuilds;
        side->refresh(shown);
        layoutPage();
    }

private:
    AppLocalizationsEn m_l10n;
};

// The booth around a host: its own home and LUT folder, one built-in
// filter, the fake clock, a window manager, the root overlay for the note.
struct Booth {
    Booth() : overlay(&window) {
        external = home.path() + "/external-luts";
        home.writeSettings("{\"externalLutDirectory\": \"" + external.toUtf8() + "\"}");
        auto assets = std::make_shared<GatedAssets>();
        assets->files[kInvertKey] = cubeText(invertCube());
        assets->files[LutService::kCurveTableAssetKey] = invertingCurveCsv();
        LutService::instance().reset();
        LutService::instance().setAssetSource(assets);
        LutService::instance().setFolderOpener([this](const QString& folder) {
            windowControl()->calls << "open folder " + QDir(folder).dirName();
            return true;
        });
        QFuture<void> loading = LutService::instance().loadLuts();
        clock->runUntil([&] { return loading.isFinished(); });
        overlay.makeRoot();
        window.resize(1080, 800);
    }
    ~Booth() {
        setKioskWindow(nullptr, nullptr);
        LutService::instance().reset();
    }

    Host* open(FilterBeautySide::Options options) {
        auto* host = new Host(std::move(options));
        host->setParent(&window);
        host->resize(window.size());
        window.show();
        window.activateWindow();
        if (!QTest::qWaitForWindowExposed(&window)) return nullptr;
        host->requestRebuild();
        clock->runUntil([] { return false; }, 100);
        return host;
    }
    void useWindow(RecordingWindowControl* control) {
        m_window = control;
        setKioskWindow(control, &window);
    }
    RecordingWindowControl* windowControl() { return m_window; }
    // A tap on whatever is shown at pos, as the window system delivers it.
    void tapAt(QPoint pos) {
        QWidget* target = window.childAt(pos);
        if (!target) target = &window;
        QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(&window, pos));
    }
    void settle(int ms = 100) {
        clock->runUntil([] { return false; }, ms);
    }

    TempHome home;
    QString external;
    ScopedFakeClock clock;
    QWidget window;
    OverlayHost overlay;
    RecordingWindowControl recorder;

private:
    RecordingWindowControl* m_window = &recorder;
};

FilterBeautySide::Options confirmLike() {
    return {260, QStringLiteral("confirm_filter_panel"), true, {}};
}

// The note the hosts show while the operator fills the folder: one button.
QPushButton* lastNote = nullptr;
FilterBeautySide::Options withNote(FilterBeautySide::Options options) {
    options.folderNote = [](std::function<void()> close) {
        auto* note = new QPushButton(QStringLiteral("done"));
        note->setObjectName(QStringLiteral("note"));
        QObject::connect(note, &QAbstractButton::clicked, note, [close] { close(); });
        lastNote = note;
        return note;
    };
    return options;
}

QStringList labels(const QList<FilterGroup>& groups) {
    QStringList result;
    for (const FilterGroup& group : groups) {
        for (const FilterItem& item : group.items) result << item.label;
    }
    return result;
}

}  // namespace

Q_DECLARE_METATYPE(FilterBeautySide::Options)

class TestFilterBeautySide : public QObject {
    Q_OBJECT
private slots:
    // The tab folds the panel out (a new one each time, at the width the
    // host asks for); its close button and the back key fold it back, the
    // focus returning to the tab when it was inside the panel.
    void foldsOutAndBack_data() {
        QTest::addColumn<FilterBeautySide::Options>("options");
        QTest::newRow("confirm: 260 wide, rebuilt once folded out") << confirmLike();
        QTest::newRow("review: 280 wide")
            << FilterBeautySide::Options{280, QStringLiteral("review_filter_panel"), false, {}};
    }
    void foldsOutAndBack() {
        QFETCH(FilterBeautySide::Options, options);
        Booth f;
        Host* host = f.open(options);
        QVERIFY(host);
        FilterBeautySide* side = host->side;
        QCOMPARE(host->tab->geometry(), QRect(0, 0, 60, 800));
        QVERIFY(!side->handleBack());

        QTest::mouseClick(host->tab, Qt::LeftButton);
        QVERIFY(side->isPanelOpen());
        QPointer<FilterBeautyPanel> first = side->panel();
        QVERIFY(first);
        QCOMPARE(first->objectName(), options.panelName);
        QCOMPARE(first->parentWidget(), host->page);
        QVERIFY(first->isVisible());
        QVERIFY(!host->tab->isVisible());
        // The fold is an animation of its own; the host follows each step.
        QTRY_COMPARE(side->width(), options.openWidth);
        QCOMPARE(first->geometry(), QRect(0, 0, options.openWidth, 800));
        QCoreApplication::processEvents();
        const int rebuilds = host->rebuilds;
        f.clock->advance(FilterBeautySide::kFoldMs);
        QCoreApplication::processEvents();
        QCOMPARE(host->rebuilds, rebuilds + (options.refreshWhenOpened ? 1 : 0));

        // Closed from inside the panel's own event handling.
        first->closeButton()->setFocus(Qt::OtherFocusReason);
        QTest::mouseClick(first->closeButton(), Qt::LeftButton);
        QVERIFY(!side->isPanelOpen());
        QVERIFY(!side->panel());
        QVERIFY(host->tab->isVisible());
        QVERIFY(host->tab->hasFocus());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!first);
        QTRY_COMPARE(side->width(), FilterBeautySide::kTabWidth);

        // Opened again: a new panel, on its filters tab; back only closes it.
        side->openPanel();
        QVERIFY(side->panel());
        QCOMPARE(side->panel()->tab(), int(FilterBeautyPanel::filtersTab));
        QVERIFY(side->handleBack());
        QVERIFY(!side->isPanelOpen());
        QVERIFY(!side->handleBack());
        delete host;
    }

    // The panel's choices reach the host, and the host's next build reaches
    // the panel; a host without a photo shows neither tab nor panel; the
    // compare chip is held and let go.
    void choicesGoThroughTheHost() {
        Booth f;
        Host* host = f.open(confirmLike());
        FilterBeautySide* side = host->side;
        QSignalSpy selected(side, &FilterBeautySide::filterSelected);
        QSignalSpy beauty(side, &FilterBeautySide::beautyChanged);
        side->openPanel();
        FilterBeautyPanel* panel = side->panel();
        QCOMPARE(host->inputsAsked, 1);
        const QString invert = LutService::instance().luts().at(0)->id;
        emit panel->filterSelected(invert);
        const BeautySettings on{true, 9.0, 1.1, 0.1, 0.2};
        emit panel->beautyChanged(on);
        QCOMPARE(selected.count(), 1);
        QCOMPARE(selected.at(0).at(0).toString(), invert);
        QCOMPARE(beauty.count(), 1);
        f.settle();
        QCOMPARE(panel->inputs().selectedFilterId.value_or(QString()), invert);
        QCOMPARE(panel->inputs().beauty, on);
        QVERIFY(host->inputsAsked > 1);

        host->shown = false;
        host->requestRebuild();
        f.settle();
        QVERIFY(!panel->isVisible());
        QVERIFY(!host->tab->isVisible());
        host->shown = true;
        host->requestRebuild();
        f.settle();
        QVERIFY(panel->isVisible());
        QVERIFY(!host->tab->isVisible());

        QVERIFY(!side->isComparing());
        QTest::mousePress(host->compare, Qt::LeftButton);
        QVERIFY(side->isComparing());
        QVERIFY(host->compare->isPressed());
        const int rebuilds = host->rebuilds;
        f.settle();
        QCOMPARE(host->rebuilds, rebuilds + 1);
        QTest::mouseRelease(host->compare, Qt::LeftButton);
        QVERIFY(!side->isComparing());
        QVERIFY(!host->compare->isPressed());
        delete host;
    }

    // The item an id chooses: what is previewed is what is baked, so an id
    // whose filter is gone chooses the plain photo.
    void itemOf_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("withGroups");
        QTest::addColumn<QString>("item");
        QTest::addColumn<bool>("lut");
        QTest::newRow("a filter listed") << "b" << true << "b" << true;
        QTest::newRow("the plain photo") << "original" << true << "original" << false;
        QTest::newRow("a filter that is gone") << "ext_1" << true << "original" << false;
        QTest::newRow("no filters at all") << "b" << false << "original" << false;
    }
    void itemOf() {
        QFETCH(QString, id);
        QFETCH(bool, withGroups);
        QFETCH(QString, item);
        QFETCH(bool, lut);
        QList<FilterGroup> groups;
        if (withGroups) {
            groups << FilterGroup{{FilterItem{"original", "Original", nullptr},
                                   FilterItem{"a", "A", loadedEntry("a", "A", invertCube())},
                                   FilterItem{"b", "B", loadedEntry("b", "B", swapRedBlueCube())}}};
        }
        const FilterItem chosen = FilterBeautySide::itemOf(groups, id);
        QCOMPARE(chosen.id, item);
        QCOMPARE(bool(chosen.lut), lut);
        if (lut) QCOMPARE(chosen.lut->id, id);
    }

    // Overlapping passes: the host waits for the last, not the first; a pass
    // that outlives its host ends quietly.
    void countsOverlappingPasses() {
        Booth f;
        Host* host = f.open(confirmLike());
        FilterBeautySide* side = host->side;
        std::optional<FilterBeautySide::Pass> first(side->beginPass());
        std::optional<FilterBeautySide::Pass> second(side->beginPass());
        QCOMPARE(side->passesInFlight(), 2);
        f.settle();
        int rebuilds = host->rebuilds;
        first.reset();
        QCOMPARE(side->passesInFlight(), 1);
        f.settle();
        QCOMPARE(host->rebuilds, rebuilds + 1);
        // Moved, it still counts once.
        std::optional<FilterBeautySide::Pass> moved(std::move(*second));
        second.reset();
        QCOMPARE(side->passesInFlight(), 1);
        moved.reset();
        QCOMPARE(side->passesInFlight(), 0);

        std::optional<FilterBeautySide::Pass> late(side->beginPass());
        delete host;
        late.reset();
    }

    // The LUT folder: always-on-top off, the folder opened, the note that
    // neither the barrier nor the back key closes, always-on-top on, the
    // filters read again; a window manager that refuses the switch does
    // not stop it.
    void importsFromTheFolder_data() {
        QTest::addColumn<bool>("refusing");
        QTest::newRow("window manager follows") << false;
        QTest::newRow("window manager refuses") << true;
    }
    void importsFromTheFolder() {
        QFETCH(bool, refusing);
        Booth f;
        RefusingWindowControl refuser;
        f.useWindow(refusing ? &refuser : &f.recorder);
        QStringList& calls = f.windowControl()->calls;
        Host* host = f.open(withNote(confirmLike()));
        FilterBeautySide* side = host->side;
        QSignalSpy reloaded(side, &FilterBeautySide::lutsReloaded);
        side->openPanel();
        f.settle();
        calls.clear();
        lastNote = nullptr;
        QTest::mouseClick(side->panel()->folderButton(), Qt::LeftButton);
        f.settle(400);
        QVERIFY(lastNote);
        QPointer<QPushButton> note = lastNote;
        QCOMPARE(OverlayHost::routeOf(note), f.overlay.topDialog());
        QCOMPARE(calls, (QStringList{"setAlwaysOnTop off", "open folder external-luts"}));

        f.overlay.handleBack();
        f.tapAt(QPoint(5, 5));
        f.settle(400);
        QVERIFY(note && OverlayHost::routeOf(note));
        QCOMPARE(reloaded.count(), 0);

        QFile cube(QDir(f.external).filePath("Dropped.cube"));
        QVERIFY(cube.open(QIODevice::WriteOnly));
        cube.write(cubeText(swapRedBlueCube()));
        cube.close();
        QTest::mouseClick(note, Qt::LeftButton);
        QVERIFY(f.clock->runUntil([&] { return reloaded.count() == 1; }));
        QCOMPARE(calls, (QStringList{"setAlwaysOnTop off", "open folder external-luts",
                                     "setAlwaysOnTop on"}));
        QCOMPARE(labels(side->panel()->inputs().groups),
                 (QStringList{"Original", "Invert", "Dropped"}));
        delete host;
    }

    // The host closed while the note is up: the flow ends there, touching
    // nothing of it.
    void hostGoneDuringTheNote() {
        Booth f;
        Host* host = f.open(withNote(confirmLike()));
        QSignalSpy reloaded(host->side, &FilterBeautySide::lutsReloaded);
        lastNote = nullptr;
        host->side->importLuts();
        f.settle(400);
        QPointer<QPushButton> note = lastNote;
        QVERIFY(note);
        delete host;
        QTest::mouseClick(note, Qt::LeftButton);
        f.settle(400);
        QVERIFY(!note || !OverlayHost::routeOf(note));
        QCOMPARE(reloaded.count(), 0);
    }
};

LUMORA_TEST_MAIN(TestFilterBeautySide)
#include "tst_filter_beauty_side.moc"
