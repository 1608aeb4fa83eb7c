/*
 * Tests the filter and beauty panel inside Host, a full-size screen that plays the part of the
 * panel's owner. The panel reports choices through signals; Host records them and, unless
 * applyChoices is off, stores the choice and passes fresh inputs back, which is what moves a mark
 * or a switch. init gives each test its own home folder and an emptied LutService, and the test
 * then loads its looks before it builds a Host, because the filter groups are read from that
 * service. Time runs on a fake clock, so tests advance it or run it until a condition holds.
 */
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "app/app_localizations.h"
#include "app/input_modality.h"
#include "app/keyboard_navigation.h"
#include "app/usb_key_shortcut_wrapper.h"
#include "imaging/asset_bundle.h"
#include "imaging/lut_service.h"
#include "imaging/ui/beauty_slider_row.h"
#include "imaging/ui/filter_beauty_panel.h"
#include "imaging/ui/filter_panel_controls.h"
#include "imaging/ui/lazy_list_view.h"
#include "imaging/ui/lut_filter_preview.h"
#include "imaging_fixtures.h"
#include "panel_fixtures.h"
#include "support/fake_clock.h"
#include "support/screenshot.h"
#include "support/temp_home.h"
#include "support/test_main.h"

using namespace panel_fixtures;

namespace {

// The portrait fixture as a captured photo: a JPEG, tinted on request
// (the photo strip's other shots).
QByteArray portrait(const QColor& tint = Qt::white) {
    // Loaded on the first call and kept. The copy below detaches when it is painted on, so a tint
    // does not carry over to the next call.
    static const QImage astronaut =
        QImage(fixtures::dataPath("astronaut.png")).convertToFormat(QImage::Format_RGB32);
    QImage image = astronaut;
    QPainter painter(&image);
    // Multiplying by white changes nothing, so the default tint leaves the photo as it is. With a
    // tint of 160, a channel of 200 becomes about 125.
    painter.setCompositionMode(QPainter::CompositionMode_Multiply);
    painter.fillRect(image.rect(), tint);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 90);
    return bytes;
}

// A confirm-like screen around the panel: a near-black page with the photo
// in the middle, the panel at the left edge, the whole page wrapped for the
// remote, the application bindings on the window. By default the host
// passes every choice back, as the real hosts do.
class Host : public QWidget, public LocalizationScope {
public:
    // The order matters here. The localisation is set first because buildFilterGroups(this) reads
    // the label of the original from it, and the page comes before the preview and the panel
    // because it is their parent. The widgets belong to their Qt parents, so the raw pointers stay
    // valid as long as the host lives.
    explicit Host(bool english, FilterBeautyPanel::Inputs in, int panelWidth = 260)
        : inputs(std::move(in)), m_panelWidth(panelWidth) {
        m_l10n = english ? std::unique_ptr<AppLocalizations>(new AppLocalizationsEn)
                         : std::unique_ptr<AppLocalizations>(new AppLocalizationsZh);
        page = new Page(this);
        UsbKeyShortcutWrapper::Options options;
        options.onBackPressed = [this] { ++backs; };
        wrapper = new UsbKeyShortcutWrapper(page, options, this);
        (new QVBoxLayout(this))->setContentsMargins(0, 0, 0, 0);
        layout()->addWidget(wrapper);
        new AppShortcuts(this, [this] { return wrapper; });

        main = new LutFilterPreview(page);
        main->setCornerRadius(4);
        // Empty groups mean "use the loaded looks", so a test that wants an empty list has to
        // clear the groups after construction.
        if (inputs.groups.isEmpty()) inputs.groups = buildFilterGroups(this);
        panel = new FilterBeautyPanel(inputs, page);
        QObject::connect(panel, &FilterBeautyPanel::filterSelected, panel,
                         [this](const QString& id) {
                             events << "selected " + id;
                             if (applyChoices) {
                                 inputs.selectedFilterId = id;
                                 build();
                             }
                         });
        QObject::connect(panel, &FilterBeautyPanel::filterItem, panel,
                         [this](const FilterItem& item) { events << "item " + item.id; });
        QObject::connect(panel, &FilterBeautyPanel::beautyChanged, panel,
                         [this](const BeautySettings& b) {
                             beauty << b;
                             if (applyChoices) {
                                 inputs.beauty = b;
                                 build();
                             }
                         });
        QObject::connect(panel, &FilterBeautyPanel::closeRequested, panel,
                         [this] { events << "close"; });
        QObject::connect(panel, &FilterBeautyPanel::openLutFolderRequested, panel,
                         [this] { events << "folder"; });
        resize(1920, 1080);
        showMain();
    }
    const AppLocalizations* localizations() const override { return m_l10n.get(); }

    // The host's build: new groups and inputs, as the real hosts make them.
    void build() {
        // Replaces whatever groups a test has set. Tests with groups of their own call
        // panel->setInputs directly.
        inputs.groups = buildFilterGroups(this);
        panel->setInputs(inputs);
        showMain();
    }
    void showMain() {
        // Shows the first photo with the chosen look, whichever photo the panel's strip has
        // selected. Without photos value(0) gives empty bytes, and an id that matches no item
        // leaves the look unset, so neither case needs a check here.
        LutFilterPreview::Inputs in;
        in.imageBytes = inputs.photos.value(0);
        for (const FilterItem& item : inputs.groups.value(0).items) {
            if (inputs.selectedFilterId && item.id == *inputs.selectedFilterId) in.lut = item.lut;
        }
        main->setInputs(in);
    }
    void open() {
        show();
        activateWindow();
        // Focus, tile and grab checks need a window that is really on the screen; nothing before
        // open() may count on visible children.
        QVERIFY(QTest::qWaitForWindowExposed(this));
    }
    // A key as the keyboard delivers it: to the focused control first.
    void key(int key, QEvent::Type type = QEvent::KeyPress, bool autoRepeat = false) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : this;
        QKeyEvent event(type, key, Qt::NoModifier, QString(), autoRepeat);
        QApplication::sendEvent(target, &event);
    }
    void click(int k) {
        key(k);
        key(k, QEvent::KeyRelease);
    }

    // Places its two children by hand instead of using a layout, so that the panel can lie over
    // the page. As a nested class it may read the host's private panel width.
    class Page : public QWidget {
    public:
        explicit Page(Host* host) : QWidget(host), m_host(host) {}

    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter(this).fillRect(rect(), QColor(0x0B, 0x0B, 0x10));
        }
        void resizeEvent(QResizeEvent*) override {
            // A resize can arrive before the constructor has created both children.
            if (!m_host->main || !m_host->panel) return;
            // At 1920 x 1080 the photo is a square of 1000 px at 460, 40, which leaves it clear of
            // a panel 260 or 280 px wide.
            const int side = std::min(width(), height()) - 80;
            m_host->main->setGeometry((width() - side) / 2, (height() - side) / 2, side, side);
            m_host->panel->setGeometry(0, 0, m_host->m_panelWidth, height());
        }

    private:
        Host* m_host;
    };

    FilterBeautyPanel::Inputs inputs;
    // Switched off, the host records choices but does not answer them, so a test can check that
    // the panel changes nothing by itself.
    bool applyChoices = true;
    Page* page = nullptr;
    UsbKeyShortcutWrapper* wrapper = nullptr;
    LutFilterPreview* main = nullptr;
    FilterBeautyPanel* panel = nullptr;
    QStringList events;
    QList<BeautySettings> beauty;
    int backs = 0;

private:
    std::unique_ptr<AppLocalizations> m_l10n;
    int m_panelWidth;
};

// The fields are the switch, smoothing, whitening, face slim and eye enlarge. In the second set
// each value lies inside its range with room for a step either way.
const BeautySettings kBeautyOff{false, 5.0, 1.0, 0.0, 0.0};
const BeautySettings kBeautyOn{true, 8.0, 1.08, 0.1, 0.2};

// Leaves the groups empty, so Host fills them with the looks that are loaded at that moment.
FilterBeautyPanel::Inputs inputsWith(QList<QByteArray> photos,
                                     const BeautySettings& beauty = kBeautyOff,
                                     std::optional<QString> selected = std::nullopt) {
    FilterBeautyPanel::Inputs in;
    in.photos = std::move(photos);
    in.beauty = beauty;
    in.selectedFilterId = std::move(selected);
    return in;
}

QStringList ids(const QList<FilterItem>& items) {
    QStringList out;
    for (const FilterItem& item : items) out << item.id;
    return out;
}

}  // namespace

class TestFilterBeautyPanel : public QObject {
    Q_OBJECT

    std::unique_ptr<TempHome> m_home;
    // Kept as a member so that cleanup can reach it when a test has returned early after a failed
    // check.
    std::shared_ptr<GatedAssets> m_assets;
    QString m_external;

    // Built-in "Cool" and "Warm", an imported "Vintage".
    void loadTestLuts(FakeClock& clock) {
        // The files and the imported look are in place before loadLuts scans for them. The list is
        // then Original, Cool, Warm, Vintage at indexes 0 to 3, which many tests below use as
        // fixed numbers.
        m_assets = std::make_shared<GatedAssets>();
        m_assets->files["assets/luts/Cool.cube"] = cubeText(swapRedBlueCube());
        m_assets->files["assets/luts/Warm.cube"] = cubeText(invertCube());
        m_assets->files[LutService::kCurveTableAssetKey] = invertingCurveCsv();
        LutService::instance().setAssetSource(m_assets);
        writeExternal("Vintage.cube", cubeText(invertCube()));
        loadLuts(clock);
    }
    void writeExternal(const QString& name, const QByteArray& text) {
        QDir().mkpath(m_external);
        // The file is closed when the function returns, so the text is on disk before the caller
        // starts a scan.
        QFile file(m_external + "/" + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    // Runs the clock until the load has finished instead of blocking on the future, so events and
    // timers on this thread go on while it works.
    void loadLuts(FakeClock& clock) {
        QFuture<void> loading = LutService::instance().loadLuts();
        QVERIFY(clock.runUntil([&] { return loading.isFinished(); }));
    }
    bool ready(FakeClock& clock, Host& host) {
        // Both conditions are needed: the panel can be ready while the lazy list has not built its
        // first entry yet, and tests use entry(0) right after this call.
        return clock.runUntil([&] { return host.panel->isReady() && host.panel->entry(0); });
    }
    // Every built thumbnail has baked (or shows its plain photo).
    bool thumbnailsSettled(FakeClock& clock, Host& host) {
        return clock.runUntil([&] {
            for (int i : host.panel->filterList()->builtIndices()) {
                // Entries without a photo have no preview and count as settled. For the others
                // "not busy" is not enough, since a preview that has not started is idle too, so
                // an image must also be showing.
                LutFilterPreview* p = host.panel->entry(i)->preview();
                if (p && (p->isBusy() || p->shownImage().isNull())) return false;
            }
            return !host.main->isBusy();
        });
    }
    void tap(QWidget* widget, QPoint at = QPoint(-1, -1)) {
        // A negative x is the default and means the centre of the widget.
        if (at.x() < 0) at = widget->rect().center();
        QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, at);
    }

private slots:
    void initTestCase() { InputModality::instance().install(); }
    // Runs before each test function and data row. The new home and its settings file come before
    // the service is reset, so that the next load finds this test's own import folder. Touch is
    // the starting mode because the focus look depends on it.
    void init() {
        m_home = std::make_unique<TempHome>();
        m_external = m_home->path() + "/external-luts";
        m_home->writeSettings("{\"externalLutDirectory\": \"" + m_external.toUtf8() + "\"}");
        LutService::instance().reset();
        InputModality::instance().setMode(InputModality::Mode::touch);
    }
    void cleanup() {
        // The service is reset while the assets and the temporary home still exist, and these are
        // released after it; turning the order round would pull the files away from under a
        // service that may still be using them.
        if (m_assets) m_assets->open();
        LutService::instance().reset();
        m_assets.reset();
        m_home.reset();
    }

    void groups_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("original");
        QTest::newRow("Chinese") << "zh"
                                 << "原图";
        QTest::newRow("English") << "en"
                                 << "Original";
        QTest::newRow("no localisation: Chinese, the default") << "none"
                                                               << "原图";
    }
    void groups() {
        QFETCH(QString, locale);
        QFETCH(QString, original);
        ScopedFakeClock clock;
        loadTestLuts(clock.clock);
        std::unique_ptr<Host> host;
        // A plain object with no host above it, so the lookup finds no localisation and the
        // Chinese default applies.
        QObject lone;
        const QObject* context = &lone;
        if (locale != "none") {
            host = std::make_unique<Host>(locale == "en", inputsWith({}));
            context = host.get();
        }
        const QList<FilterGroup> groups = buildFilterGroups(context);
        QCOMPARE(groups.size(), 1);
        const QList<FilterItem>& items = groups[0].items;
        const QList<LutEntryPtr> luts = LutService::instance().luts();
        // One more than the looks: the original comes first, has no look attached, and shifts the
        // index of each look by one.
        QCOMPARE(items.size(), luts.size() + 1);
        QCOMPARE(items[0].id, FilterItem::kOriginalId);
        QCOMPARE(items[0].label, original);
        QVERIFY(!items[0].lut);
        for (int i = 0; i < luts.size(); ++i) {
            QCOMPARE(items[i + 1].id, luts[i]->id);
            QCOMPARE(items[i + 1].label, luts[i]->name);
            QCOMPARE(items[i + 1].lut, luts[i]);
        }
        QCOMPARE(ids(items).mid(1).size(), 3);
        // The list is read at the call: a rescan after an import shows the new file.
        writeExternal("Zine.cube", cubeText(invertCube()));
        // The same service loads again without a reset. The built-in looks come first and the
        // imported ones after them, so the new file ends up last.
        loadLuts(clock.clock);
        QCOMPARE(buildFilterGroups(context)[0].items.last().label, QStringLiteral("Zine"));
    }

    void opensWithSpinnerThenContent() {
        ScopedFakeClock clock;
        loadTestLuts(clock.clock);
        Host host(false, inputsWith({portrait()}, kBeautyOff, "original"));
        FilterBeautyPanel* panel = host.panel;
        QCOMPARE(panel->groupIndex(), 0);
        QCOMPARE(panel->photoIndex(), 0);
        QCOMPARE(panel->tab(), int(FilterBeautyPanel::filtersTab));
        // Checked before the window is shown: the content comes later, after the spinner.
        QVERIFY(!panel->isReady());
        host.open();
        QVERIFY(ready(clock.clock, host));
        QCOMPARE(panel->filterList()->count(), 4);
        QVERIFY(panel->folderButton()->isVisible());
        QVERIFY(panel->filtersTabButton()->isChosen());
        // Nothing takes the focus by itself.
        QWidget* focus = QApplication::focusWidget();
        // No focus at all is fine too. A control that took it unasked would receive the guest's
        // next key press.
        QVERIFY(!focus || !panel->isAncestorOf(focus));
        QVERIFY(thumbnailsSettled(clock.clock, host));
    }

    void labelsInCapitals_data() {
        QTest::addColumn<bool>("english");
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("zh") << false << QStringList{"原图", "COOL", "WARM", "VINTAGE"};
        QTest::newRow("en") << true << QStringList{"ORIGINAL", "COOL", "WARM", "VINTAGE"};
    }
    void labelsInCapitals() {
        QFETCH(bool, english);
        QFETCH(QStringList, labels);
        ScopedFakeClock clock;
        loadTestLuts(clock.clock);
        Host host(english, inputsWith({portrait()}));
        host.open();
        QVERIFY(ready(clock.clock, host));
        QStringList shown;
        // The labels are put in capitals for display only; the items keep the names as they were
        // loaded. The Chinese label has no capitals and stays the same.
        for (int i = 0; i < labels.size(); ++i) shown << host.panel->entry(i)->displayedLabel();
        QCOMPARE(shown, labels);
        // Only imported filters carry the badge.
        QCOMPARE(host.panel->entry(0)->hasBadge(), false);
        QCOMPARE(host.panel->entry(1)->hasBadge(), false);
        QCOMPARE(host.panel->entry(3)->hasBadge(), true);
    }

    // A tap anywhere on an entry, its badge included, and the activate key
    // on a focused entry report the same two calls in order; the mark moves
    // only when the host passes the new id.
    void choosingAFilter_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("index");
        QTest::newRow("tap on the thumbnail") << "tap" << 1;
        QTest::newRow("tap on the badge") << "badge" << 3;
        QTest::newRow("Enter on the focused entry") << "enter" << 2;
        QTest::newRow("Select on the focused entry") << "select" << 1;
    }
    void choosingAFilter() {
        QFETCH(QString, how);
        QFETCH(int, index);
        ScopedFakeClock clock;
        loadTestLuts(clock.clock);
        Host host(false, inputsWith({portrait()}, kBeautyOff, "original"));
        // With the host's answer held back, the checks below can tell a mark that the panel moved
        // by itself from one that the host moved.
        host.applyChoices = false;
        host.open();
        QVERIFY(ready(clock.clock, host));
        FilterEntry* entry = host.panel->entry(index);
        const QString id = entry->state().item.id;
        if (how == "tap") {
            tap(entry, entry->thumbnailRect().center());
        } else if (how == "badge") {
            const QRect thumb = entry->thumbnailRect();
            // The badge sits in the upper right corner of the thumbnail, 13 px in from both edges.
            // It must pass the tap on and not keep it.
            tap(entry, QPoint(thumb.right() - 13, thumb.top() + 13));
        } else {
            KeyboardNavigation::focusControl(entry, Qt::TabFocusReason);
            host.click(how == "enter" ? Qt::Key_Return : Qt::Key_Select);
        }
        QCOMPARE(host.events, (QStringList{"selected " + id, "item " + id}));
        // The entries are checked after a turn of the event loop, so an update that the panel puts
        // off cannot slip past the check.
        QCoreApplication::processEvents();
        QVERIFY(host.panel->entry(0)->state().chosen);
        QVERIFY(!entry->state().chosen);
        host.inputs.selectedFilterId = id;
        host.build();
        QCoreApplication::processEvents();
        QVERIFY(!host.panel->entry(0)->state().chosen);
        QVERIFY(entry->state().chosen);
        // Enter and Select were used up by the entry; neither went on to the screen as a back
        // press.
        QCOMPARE(host.backs, 0);
    }

    // On the kiosk's touch screen a finger tap chooses, and the list that
    // scrolls under a dragging finger does not swallow it.
    void touchTapChooses() {
        ScopedFakeClock clock;
        loadTestLuts(clock.clock);
        Host host(false, inputsWith({portrait()}, kBeautyOff, "original"));
        host.open();
        QVERIFY(ready(clock.clock, host));
        // Static because a touch device is registered with Qt for the rest of the program; one
        // serves the whole run.
        static QPointingDevice* screen = QTest::createTouchDevice();
        FilterEntry* entry = host.panel->entry(2);
        const QPoint at = entry->mapTo(&host, entry->thumbnailRect().center());
        // Each line is a sequence of its own, sent when the temporary object is destroyed at the
        // end of the statement. Press and release therefore arrive as two events, and the position
        // is in the host's coordinates.
        QTest::touchEvent(&host, screen).press(0, at, &host);
        QTest::touchEvent(&host, screen).release(0, at, &host);
        // The list may hold a touch back until it knows whether it is a scroll, so the test waits
        // for the reports instead of expecting them at once.
        QVERIFY(clock->runUntil([&] { return host.events.size() == 2; }));
        const QString id = host.panel->entry(2)->state().item.id;
        QCOMPARE(host.events, (QStringList{"selected " + id, "item " + id}));
    }

    void listedGroupFollowsTheSelectedFilter() {
        ScopedFakeClock clock;
        loadTestLuts(clock.clock);
        const QList<FilterItem> all = buildFilterGroups(nullptr)[0].items;
        FilterBeautyPanel::Inputs in = inputsWith({}, kBeautyOff, all[3].id);
        // Items 0 and 1 form the first group, 2 and 3 the second. The selected item 3 makes the
        // panel start at group 1.
        in.groups = {FilterGroup{all.mid(0, 2)}, FilterGroup{all.mid(2)}};
        FilterBeautyPanel panel(in);
        QCOMPARE(panel.groupIndex(), 1);
        QCOMPARE(ids(panel.listedItems()), ids(all.mid(2)));
        // An id no item has (or none) marks nothing and keeps the group.
        for (const std::optional<QString>& id :
             {std::optional<QString>("gone"), std::optional<QString>()}) {
            in.selectedFilterId = id;
            panel.setInputs(in);
            QCOMPARE(panel.groupIndex(), 1);
        }
        in.selectedFilterId = all[0].id;
        panel.setInputs(in);
        QCOMPARE(panel.groupIndex(), 0);
        // Fewer groups than the index: nothing is listed, nothing breaks.
        in.selectedFilterId = all[3].id;
        panel.setInputs(in);
        in.groups = {FilterGroup{all.mid(0, 2)}};
        panel.setInputs(in);
        // Group 1 is gone and the id is in no group. The test accepts either outcome: an empty
        // list at the old index, or a return to group 0.
        QVERIFY(panel.listedItems().isEmpty() || panel.groupIndex() == 0);
    }

    // An id saved earlier may belong to a look that has since been removed. The panel must not
    // mark another entry in its place, the original included.
    void unknownSelectionMarksNothing() {
        ScopedFakeClock clock;
        loadTestLuts(clock.clock);
        Host host(false, inputsWith({portrait()}, kBeautyOff, "asset_no_longer_there"));
        host.open();
        QVERIFY(ready(clock.clock, host));
        for (int i : host.panel->filterList()->builtIndices()) {
            QVERIFY(!host.panel->entry(i)->state().chosen);
        }
    }

    void emptyPhotosAndGroups() {
        ScopedFakeClock clock;
        loadTestLuts(clock.clock);
        Host host(false, inputsWith({}));
        host.open();
        QVERIFY(ready(clock.clock, host));
        QVERIFY(!host.panel->photoStrip()->isVisible());
        // There is a frame but no preview object, so code that walks the entries has to check
        // preview() for null.
        QVERIFY(!host.panel->entry(1)->preview());  // an empty frame
        tap(host.panel->entry(1));
        QCOMPARE(host.events.size(), 2);  // still reported

        host.inputs.groups.clear();
        // Passed straight to the panel, because build() would fill the groups again.
        host.panel->setInputs(host.inputs);
        QCoreApplication::processEvents();
        QCOMPARE(host.panel->filterList()->count(), 0);
        // The beauty tab works as usual.
        tap(host.panel->beautyTabButton());
        QCoreApplication::processEvents();
        tap(host.panel->switchRow());
        QCOMPARE(host.beauty.size(), 1);
    }

    void photoStrip() {
        ScopedFakeClock clock;
        loadTestLuts(clock.clock);
        const QList<QByteArray> three{portrait(), portrait(QColor(255, 200, 160)),
                                      portrait(QColor(160, 200, 255))};
        Host host(false, inputsWith({three[0]}), 280);
        host.open();
        QVERIFY(ready(clock.clock, host));
        // The photo strip appears from two photos on; a single one leaves nothing to choose.
        QVERIFY(!host.panel->photoStrip()->isVisible());  // one photo: no strip

        host.inputs.photos = three;
        host.build();
        QVERIFY(clock->runUntil([&] { return host.panel->photoTile(2) != nullptr; }));
        QVERIFY(host.panel->photoStrip()->isVisible());
        QVERIFY(host.panel->photoTile(0)->isChosen());
        tap(host.panel->photoTile(2));
        QVERIFY(clock->runUntil([&] { return host.panel->photoIndex() == 2; }));
        QCoreApplication::processEvents();
        QVERIFY(host.panel->photoTile(2)->isChosen());
        QVERIFY(!host.panel->photoTile(0)->isChosen());
        for (int i : host.panel->filterList()->builtIndices()) {
            const LutFilterPreview::Inputs& in = host.panel->entry(i)->preview()->inputs();
            QVERIFY(in.imageBytes == three[2]);
            // The thumbnails decode the photo at a width of 200 px instead of baking the full
            // picture for each entry.
            QCOMPARE(in.decodeWidth, std::optional<int>(200));
            QCOMPARE(in.key,
                     FilterEntry::thumbnailKey(host.panel->entry(i)->state().item.id, false, 2));
        }
        // The key joins the filter id, the curve switch and the photo index. A change in one of
        // them gives a new key, which tells the preview that its picture is out of date.
        QCOMPARE(host.panel->entry(0)->preview()->key(), QStringLiteral("thumb_original_false_2"));
        QVERIFY(host.events.isEmpty());  // the photo choice is the panel's own

        // The host's next build passes two photos: the first one shows.
        host.inputs.photos = three.mid(0, 2);
        host.build();
        QCoreApplication::processEvents();
        // Index 2 does not exist in a list of two, so the panel goes back to the first photo and
        // the thumbnails follow it.
        QCOMPARE(host.panel->photoIndex(), 0);
        QVERIFY(host.panel->entry(0)->preview()->inputs().imageBytes == three[0]);
    }

    void curveSwitchBakesAgain() {
        ScopedFakeClock clock;
        loadTestLuts(clock.clock);
        Host host(false, inputsWith({portrait()}));
        host.open();
        QVERIFY(ready(clock.clock, host));
        QVERIFY(thumbnailsSettled(clock.clock, host));
        // Fetched once and used after the build below, so new inputs have to reach the existing
        // preview and not replace it; otherwise this pointer would dangle.
        LutFilterPreview* original = host.panel->entry(0)->preview();
        QVERIFY(original->bakedImage().isNull());  // nothing to bake
        // The original has no look, so without curves its thumbnail is the plain photo. With
        // curves even the original needs baking, and the key changes from thumb_original_false_0
        // to thumb_original_true_0.
        host.inputs.applyCurves = true;
        host.build();
        QCoreApplication::processEvents();
        QCOMPARE(original->key(), QStringLiteral("thumb_original_true_0"));
        QVERIFY(thumbnailsSettled(clock.clock, host));
        QVERIFY(!original->bakedImage().isNull());
    }

    void headerAndFolderButtons() {
        ScopedFakeClock clock;
        loadTestLuts(clock.clock);
        Host host(true, inputsWith({portrait()}));
        host.open();
        QVERIFY(ready(clock.clock, host));
        // The panel's own texts stay Chinese in English too.
        QCOMPARE(host.panel->folderButton()->text(), QStringLiteral("打开 LUT 目录 (导入预设)"));
        QCOMPARE(host.panel->filtersTabButton()->toolTip(), QStringLiteral("滤镜"));
        QCOMPARE(host.panel->beautyTabButton()->toolTip(), QStringLiteral("美颜"));
        // Each button is used once by touch and once by key, so each event must appear twice in
        // the list. Space counts as an activate key just like Enter.
        tap(host.panel->folderButton());
        KeyboardNavigation::focusControl(host.panel->folderButton(), Qt::TabFocusReason);
        host.click(Qt::Key_Return);
        tap(host.panel->closeButton());
        KeyboardNavigation::focusControl(host.panel->closeButton(), Qt::TabFocusReason);
        host.click(Qt::Key_Space);
        QCOMPARE(host.events, (QStringList{"folder", "folder", "close", "close"}));
        QCOMPARE(host.backs, 0);

        tap(host.panel->beautyTabButton());
        QCoreApplication::processEvents();
        QCOMPARE(host.panel->tab(), int(FilterBeautyPanel::beautyTab));
        QVERIFY(!host.panel->folderButton()->isVisible());
        KeyboardNavigation::focusControl(host.panel->filtersTabButton(), Qt::TabFocusReason);
        host.click(Qt::Key_Return);
        QCoreApplication::processEvents();
        QCOMPARE(host.panel->tab(), int(FilterBeautyPanel::filtersTab));
        QVERIFY(host.panel->folderButton()->isVisible());
    }

    // Choosing a tab moves no tab: the rail stays where the finger is while
    // the folder button comes and goes with the filters tab.
    void tabRailStaysWhenATabIsChosen() {
        ScopedFakeClock clock;
        loadTestLuts(clock.clock);
        Host host(false, inputsWith({portrait()}));
        host.open();
        QVERIFY(ready(clock.clock, host));
        // Positions relative to the panel, read anew on each call. Comparing whole rectangles
        // catches a change in size as well as a shift.
        auto rail = [&] {
            return QList<QRect>{
                QRect(host.panel->filtersTabButton()->mapTo(host.panel, QPoint()),
                      host.panel->filtersTabButton()->size()),
                QRect(host.panel->beautyTabButton()->mapTo(host.panel, QPoint()),
                      host.panel->beautyTabButton()->size())};
        };
        const QList<QRect> onFilters = rail();
        tap(host.panel->beautyTabButton());
        QCoreApplication::processEvents();
        QCOMPARE(host.panel->tab(), int(FilterBeautyPanel::beautyTab));
        QVERIFY(!host.panel->folderButton()->isVisible());
        QCOMPARE(rail(), onFilters);
        tap(host.panel->filtersTabButton());
        QCoreApplication::processEvents();
        QVERIFY(host.panel->folderButton()->isVisible());
        QCOMPARE(rail(), onFilters);
    }

    void beautySwitch_data() {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("how");
        QTest::newRow("tap the switch when off") << false << "switch";
        QTest::newRow("tap the row when on") << true << "row";
        QTest::newRow("Enter on the focused row when on") << true << "enter";
        QTest::newRow("Enter on the focused row when off") << false << "enter";
    }
    void beautySwitch() {
        QFETCH(bool, enabled);
        QFETCH(QString, how);
        ScopedFakeClock clock;
        loadTestLuts(clock.clock);
        // The off case uses the same four intensities as the on case. Comparing with
        // copyWith(!enabled) then shows that switching keeps them; with kBeautyOff, whose last
        // three sit at their minimum, a reset could go unnoticed.
        const BeautySettings start =
            enabled ? kBeautyOn : BeautySettings{false, 8.0, 1.08, 0.1, 0.2};
        Host host(false, inputsWith({portrait()}, start));
        host.applyChoices = false;
        host.open();
        QVERIFY(ready(clock.clock, host));
        tap(host.panel->beautyTabButton());
        QCoreApplication::processEvents();
        BeautySwitchRow* row = host.panel->switchRow();
        // The sliders can be seen only while the switch is on, and hiding them must not wait for
        // anything but the host's value.
        for (BeautySliderRow* slider : host.panel->sliderRows())
            QCOMPARE(slider->isVisible(), enabled);
        if (how == "switch") {
            tap(row, row->switchRect().center());
        } else if (how == "row") {
            tap(row, QPoint(20, row->height() / 2));
        } else {
            KeyboardNavigation::focusControl(row, Qt::TabFocusReason);
            host.click(Qt::Key_Return);
        }
        QCOMPARE(host.beauty.size(), 1);
        // The report is a full copy of the settings with just the switch turned over, so the host
        // can store it as it is.
        QCOMPARE(host.beauty[0], start.copyWith(!enabled));
        // Nothing moves until the host passes the new value.
        QCoreApplication::processEvents();
        QCOMPARE(row->isOn(), enabled);
        host.inputs.beauty = host.beauty[0];
        host.build();
        QCoreApplication::processEvents();
        QCOMPARE(row->isOn(), !enabled);
        for (BeautySliderRow* slider : host.panel->sliderRows())
            QCOMPARE(slider->isVisible(), !enabled);
        QCOMPARE(host.backs, 0);
    }

    // A report carries the switch on, the row's value and the other three
    // intensities as the host passed them last, even when that was after
    // the row's change.
    void sliderReports_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<BeautySettings>("expected");
        // Each expected value is the row's old value from kBeautyOn plus one step: 8.0 + 0.7, 1.08
        // + 0.008, 0.1 + 0.0165 and 0.2 + 0.0165. The other three numbers are those the host
        // passes later.
        QTest::newRow("smoothing") << 0 << BeautySettings{true, 8.7, 1.1, 0.15, 0.25};
        QTest::newRow("whitening") << 1 << BeautySettings{true, 9.0, 1.088, 0.15, 0.25};
        QTest::newRow("face slim") << 2 << BeautySettings{true, 9.0, 1.1, 0.1165, 0.25};
        QTest::newRow("eye enlarge") << 3 << BeautySettings{true, 9.0, 1.1, 0.15, 0.2165};
    }
    void sliderReports() {
        QFETCH(int, row);
        QFETCH(BeautySettings, expected);
        ScopedFakeClock clock;
        loadTestLuts(clock.clock);
        Host host(false, inputsWith({portrait()}, kBeautyOn));
        host.applyChoices = false;
        host.open();
        QVERIFY(ready(clock.clock, host));
        tap(host.panel->beautyTabButton());
        QCoreApplication::processEvents();
        BeautySliderRow* slider = host.panel->sliderRows()[row];
        KeyboardNavigation::focusControl(slider, Qt::TabFocusReason);
        host.click(Qt::Key_Return);
        host.click(Qt::Key_Right);
        // Meanwhile the host passes other values (the row's own stays).
        BeautySettings later{true, 9.0, 1.1, 0.15, 0.25};
        // Each range names the settings field it edits through a member pointer. Putting the old
        // value back here keeps the row's own input unchanged, so the change under test is in the
        // other three fields.
        later.*(FilterBeautyPanel::sliderRanges()[row].field) =
            kBeautyOn.*(FilterBeautyPanel::sliderRanges()[row].field);
        host.inputs.beauty = later;
        host.build();
        // The step was taken before the new inputs arrived and is still waiting. The other three
        // values must be read now, when the report is sent, and not when the key was pressed.
        clock->advance(BeautySliderRow::kDebounceMs);
        QCOMPARE(host.beauty.size(), 1);
        const BeautySettings& got = host.beauty[0];
        QVERIFY(got.isEnabled);
        // Compared one by one because QCOMPARE allows for rounding in floating-point numbers; 8.0
        // + 0.7 need not match the literal 8.7 to the last bit.
        QCOMPARE(got.smoothingIntensity, expected.smoothingIntensity);
        QCOMPARE(got.whiteningIntensity, expected.whiteningIntensity);
        QCOMPARE(got.faceSlimIntensity, expected.faceSlimIntensity);
        QCOMPARE(got.eyeEnlargeIntensity, expected.eyeEnlargeIntensity);
        QCOMPARE(host.backs, 0);
        // Escape ends editing and stays in the panel; the next one is the screen's.
        host.click(Qt::Key_Escape);
        QVERIFY(!slider->isEditing());
        QCOMPARE(host.backs, 0);
        host.click(Qt::Key_Escape);
        QCOMPARE(host.backs, 1);
    }

    // The focus look of each control: none after touch input, shown in
    // keyboard mode; the slider row shows it in both.
    void focusFrames_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<bool>("inTouchMode");
        QTest::newRow("tab") << "tab" << false;
        QTest::newRow("folder button") << "folder" << false;
        QTest::newRow("close button") << "close" << false;
        QTest::newRow("filter entry") << "entry" << false;
        QTest::newRow("photo tile") << "tile" << false;
        QTest::newRow("switch row") << "switch" << false;
        QTest::newRow("slider row") << "slider" << true;
    }
    void focusFrames() {
        QFETCH(QString, control);
        QFETCH(bool, inTouchMode);
        ScopedFakeClock clock;
        loadTestLuts(clock.clock);
        // Two photos make the strip and its second tile appear, and the switch is on so that the
        // sliders can be seen.
        Host host(false, inputsWith({portrait(), portrait(Qt::cyan)}, kBeautyOn));
        host.open();
        QVERIFY(ready(clock.clock, host));
        QVERIFY(clock->runUntil([&] { return host.panel->photoTile(1) != nullptr; }));
        const bool beauty = control == "switch" || control == "slider";
        if (beauty) {
            tap(host.panel->beautyTabButton());
            QCoreApplication::processEvents();
        }
        QWidget* widget = control == "tab" ? static_cast<QWidget*>(host.panel->filtersTabButton())
                          : control == "folder" ? host.panel->folderButton()
                          : control == "close"  ? host.panel->closeButton()
                          : control == "entry"  ? host.panel->entry(1)
                          : control == "tile"   ? host.panel->photoTile(1)
                          : control == "switch" ? static_cast<QWidget*>(host.panel->switchRow())
                                                : host.panel->sliderRows()[0];
        // A thumbnail that finishes baking between two grabs would change the picture and look
        // like a focus frame.
        QVERIFY(thumbnailsSettled(clock.clock, host));
        // Moves the focus off the panel first, so the reference picture has no frame. Each 500 ms
        // advance gives fades time to end before the next grab.
        host.page->setFocus();
        clock->advance(500);
        const QImage plain = widget->grab().toImage();
        InputModality::instance().setMode(InputModality::Mode::touch);
        widget->setFocus(Qt::MouseFocusReason);
        clock->advance(500);
        QCOMPARE(widget->grab().toImage() != plain, inTouchMode);
        // The focus stays where it is; the change of mode alone has to repaint the control with
        // its frame.
        InputModality::instance().setMode(InputModality::Mode::keyboard);
        clock->advance(500);
        QVERIFY(widget->grab().toImage() != plain);
        host.page->setFocus();
        clock->advance(500);
        // The picture must match the reference exactly, so no trace of the frame may stay behind.
        QCOMPARE(widget->grab().toImage(), plain);
    }

    void arrowsMoveThroughThePanel() {
        ScopedFakeClock clock;
        loadTestLuts(clock.clock);
        Host host(false, inputsWith({portrait()}));
        host.open();
        QVERIFY(ready(clock.clock, host));
        KeyboardNavigation::focusControl(host.panel->filtersTabButton(), Qt::TabFocusReason);
        host.click(Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), host.panel->beautyTabButton());
        // The first Up goes from beauty back to filters, the second from filters to the folder
        // button above them.
        host.click(Qt::Key_Up);
        host.click(Qt::Key_Up);
        QCOMPARE(QApplication::focusWidget(), host.panel->folderButton());
        // Inside the list the arrows go from entry to entry, although the entries are created only
        // when needed.
        KeyboardNavigation::focusControl(host.panel->entry(0), Qt::TabFocusReason);
        host.click(Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), host.panel->entry(1));
        // Tab order inside the rail: filters first, beauty second.
        QCOMPARE(host.panel->filtersTabButton()->nextInFocusChain(), host.panel->beautyTabButton());
    }

    // Only the entries near the view are built; one scrolled far away is
    // dropped and built (and baked) again when it comes back.
    void longListBuildsLazily() {
        ScopedFakeClock clock;
        loadTestLuts(clock.clock);
        for (int i = 0; i < 40; ++i)
            writeExternal(QString("Look %1.cube").arg(i, 2, 10, QChar('0')),
                          cubeText(invertCube()));
        loadLuts(clock.clock);
        Host host(false, inputsWith({portrait()}));
        host.open();
        QVERIFY(ready(clock.clock, host));
        LazyListView* list = host.panel->filterList();
        // 40 new looks, the three test looks and the original make 44, so the last index is 43.
        QCOMPARE(list->count(), 44);
        // One is added because a row may be cut off at the lower edge. The spare rows are those
        // within kCacheExtent of the view, rounded up in the same way.
        const int perScreen = list->viewport()->height() / FilterEntry::kHeight + 1;
        const int spare = LazyListView::kCacheExtent / FilterEntry::kHeight + 1;
        QVERIFY(list->builtIndices().size() <= perScreen + spare + 1);
        QVERIFY(!host.panel->entry(43));
        // A QPointer turns null when the widget is deleted, so the check further down shows that
        // the entry is really gone and not just hidden.
        QPointer<FilterEntry> first = host.panel->entry(0);

        list->scrollToIndex(43);
        QCoreApplication::processEvents();
        QVERIFY(host.panel->entry(43));
        QVERIFY(!first);
        QVERIFY(!host.panel->entry(0));
        list->scrollToIndex(0);
        // Asked without a turn of the event loop in between: scrollToIndex has to build the rows
        // in view before it returns.
        QVERIFY(host.panel->entry(0));
        QVERIFY(thumbnailsSettled(clock.clock, host));
        QVERIFY(!host.panel->entry(0)->preview()->shownImage().isNull());

        // Down from the last one in view reaches the next, which scrolls in.
        const int lastBuiltInView = list->viewport()->height() / FilterEntry::kHeight;
        KeyboardNavigation::focusControl(host.panel->entry(lastBuiltInView), Qt::TabFocusReason);
        for (int i = 0; i < 10; ++i) host.click(Qt::Key_Down);
        // Ten presses must land exactly ten rows further down. Each press needs the next row to be
        // built by then, and the list has to scroll along without losing the focused entry.
        QCOMPARE(QApplication::focusWidget(), host.panel->entry(lastBuiltInView + 10));
        QVERIFY(!host.panel->entry(0));
    }

    // The chosen thumbnail is how the guest judges a look: its emphasis may
    // lighten it, never tint it.
    void chosenThumbnailKeepsTheLooksColours() {
        ScopedFakeClock clock;
        m_assets = std::make_shared<GatedAssets>();
        m_assets->files["assets/luts/Mono.cube"] =
            cubeText(cubeOf(5, [](double r, double g, double b) {
                // The three weights add up to 1, so white stays white, and all three channels get
                // the same number. A hue in the grabbed entry can then come only from what is
                // painted over the thumbnail.
                const double y = 0.3 * r + 0.59 * g + 0.11 * b;
                return std::array<double, 3>{y, y, y};
            }));
        LutService::instance().setAssetSource(m_assets);
        loadLuts(clock.clock);
        Host host(false,
                  inputsWith({portrait()}, kBeautyOff, LutService::instance().luts().value(0)->id));
        host.open();
        QVERIFY(ready(clock.clock, host));
        QVERIFY(thumbnailsSettled(clock.clock, host));
        clock->advance(600);  // the emphasis has faded in
        FilterEntry* chosen = host.panel->entry(1);
        QVERIFY(chosen->state().chosen);
        const QImage shown = chosen->grab().toImage();
        // Inside the frame, down to the lower edge where the emphasis is strongest.
        const QRect inner = chosen->thumbnailRect().adjusted(8, 8, -8, -4);
        int worst = 0;
        for (int y = inner.center().y(); y <= inner.bottom(); y += 2) {
            for (int x = inner.left(); x <= inner.right(); x += 4) {
                const QColor c = shown.pixelColor(x, y);
                // Keeps the largest gap between two channels of one pixel: grey has 0, while 120,
                // 118, 110 has 10. Up to 3 is allowed for rounding.
                worst = std::max({worst, std::abs(c.red() - c.green()),
                                  std::abs(c.green() - c.blue()), std::abs(c.red() - c.blue())});
            }
        }
        QVERIFY2(
            worst <= 3,
            qPrintable(QStringLiteral("a grey look shows a hue: channels %1 apart").arg(worst)));
    }

    void screenshots_data() {
        QTest::addColumn<bool>("english");
        QTest::addColumn<QString>("tab");
        QTest::addColumn<bool>("focused");
        QTest::addColumn<QString>("chosen");  // the chosen look by name; empty: the second look
        // Twelve rows: for each language two tabs, with and without focus, and two chosen looks.
        // The row name is also the name of the saved picture, for example
        // filter_beauty_panel_beauty_focused_zh, so renaming a row renames its file.
        for (bool english : {false, true}) {
            const QString lang = english ? "en" : "zh";
            for (const QString& tab : {QString("filters"), QString("beauty")}) {
                for (bool focused : {false, true}) {
                    const QString name =
                        "filter_beauty_panel_" + tab + (focused ? "_focused_" : "_") + lang;
                    QTest::newRow(qPrintable(name)) << english << tab << focused << QString();
                }
            }
            // Judged by eye: the chosen thumbnail shows the look's own colours.
            for (const QString& look : {QString("Warm"), QString("Mono")}) {
                const QString name = "filter_beauty_panel_chosen_" + look.toLower() + "_" + lang;
                QTest::newRow(qPrintable(name)) << english << QString("filters") << false << look;
            }
        }
    }
    void screenshots() {
        QFETCH(bool, english);
        QFETCH(QString, tab);
        QFETCH(bool, focused);
        QFETCH(QString, chosen);
        ScopedFakeClock clock;
        // The booth's own looks, and one imported look for the badge.
        LutService::instance().setAssetSource(ResourceAssetSource::shared());
        writeExternal("Vintage.cube", cubeText(cubeOf(9, [](double r, double g, double b) {
                          const double y = 0.3 * r + 0.59 * g + 0.11 * b;
                          // A warm, faded grey: white becomes 1.0, 0.98, 0.75 and black 0.06,
                          // 0.03, 0. Red needs the limit, because 1.07 + 0.06 would be 1.13.
                          return std::array<double, 3>{std::min(1.0, y * 1.07 + 0.06),
                                                       y * 0.95 + 0.03, y * 0.75};
                      })));
        loadLuts(clock.clock);
        // The strip's photos in the focused views, as the multi-grid review shows them.
        QList<QByteArray> photos{portrait()};
        if (focused) photos << portrait(QColor(255, 214, 170)) << portrait(QColor(180, 210, 255));
        const QList<LutEntryPtr> luts = LutService::instance().luts();
        qsizetype look = 1;
        if (!chosen.isEmpty()) {
            // The distance from the start is the look's index. If the name is not found it equals
            // the size of the list, and the check below stops the test before luts[look] is read.
            look = std::find_if(luts.cbegin(), luts.cend(),
                                [&](const LutEntryPtr& e) { return e->name == chosen; }) -
                   luts.cbegin();
            QVERIFY(look < luts.size());
        }
        Host host(english,
                  inputsWith(photos, tab == "beauty" ? kBeautyOn : kBeautyOff, luts[look]->id),
                  focused ? 280 : 260);
        host.open();
        QVERIFY(ready(clock.clock, host));
        // One further than the look's index, because the original comes first in the list.
        if (!chosen.isEmpty()) host.panel->filterList()->scrollToIndex(int(look) + 1);
        if (tab == "beauty") {
            tap(host.panel->beautyTabButton());
            // Takes the focus away from the tapped tab, so that the unfocused picture shows no
            // control with a frame.
            host.page->setFocus();
            QCoreApplication::processEvents();
        }
        if (focused) {
            InputModality::instance().setMode(InputModality::Mode::keyboard);
            if (tab == "beauty") {
                KeyboardNavigation::focusControl(host.panel->sliderRows()[1], Qt::TabFocusReason);
                host.click(Qt::Key_Return);  // editing
            } else {
                // The imported look, last in the list: its badge and the focus frame.
                const int last = host.panel->filterList()->count() - 1;
                // The list has to scroll first: the last entry is not built while it is far from
                // the view, and entry(last) would be null.
                host.panel->filterList()->scrollToIndex(last);
                KeyboardNavigation::focusControl(host.panel->entry(last), Qt::TabFocusReason);
            }
        }
        QVERIFY(thumbnailsSettled(clock.clock, host));
        clock->advance(600);
        // Called once the photo behind the panel is baked and the fades are over, so that the
        // backdrop is taken from the finished page.
        host.panel->refreshBackdrop();
        QVERIFY(!saveScreenshot(&host, QTest::currentDataTag()).isEmpty());
    }
};

LUMORA_TEST_MAIN(TestFilterBeautyPanel)
#include "tst_filter_beauty_panel.moc"
