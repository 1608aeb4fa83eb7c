#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QVBoxLayout>

#include "app/kiosk_button.h"
#include "app/overlay_host.h"
#include "app/screen_base.h"
#include "support/fake_clock.h"
#include "support/test_main.h"

namespace {

class Content : public ScreenBase {
public:
    explicit Content(const QString& text = "dialog") {
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(new QLabel(text));
        button = new KioskButton("OK");
        layout->addWidget(button);
        startTimer(1000, true, [this] { ++ticks; });
    }
    QSize sizeHint() const override { return {400, 200}; }
    KioskButton* button;
    int ticks = 0;
};

struct Fixture {
    Fixture() : overlay(&window) {
        window.resize(1280, 800);
        window.show();
        window.activateWindow();
    }
    // A tap on whatever is shown at pos, as the window system delivers it.
    void tapAt(QPoint pos) {
        QWidget* target = window.childAt(pos);
        if (!target) target = &window;
        QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(&window, pos));
    }
    ScopedFakeClock clock;
    QWidget window;
    QLineEdit* field = new QLineEdit(&window);
    OverlayHost overlay;
};

double contentOpacity(QWidget* content) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(content->graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}

}  // namespace

class TestOverlayHost : public QObject {
    Q_OBJECT
private slots:
    void fadesInAndOutInThreeHundredMilliseconds() {
        Fixture f;
        auto* content = new Content;
        DialogRoute* route = f.overlay.showDialog(content);
        QVERIFY(f.overlay.isTransitioning());
        QCOMPARE(contentOpacity(content), 0.0);
        f.clock->advance(150);
        QVERIFY(contentOpacity(content) > 0.3 && contentOpacity(content) < 0.7);
        f.clock->advance(150);
        QVERIFY(!f.overlay.isTransitioning());
        QVERIFY(!content->graphicsEffect());  // drawn directly once shown

        QPointer<QWidget> guard = content;
        route->close();
        QVERIFY(f.overlay.isTransitioning());
        QVERIFY(f.overlay.dialogs().isEmpty());  // closed at once for the logic
        f.clock->advance(299);
        QVERIFY(guard);
        f.clock->advance(1);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(guard.isNull());
    }

    void closingReleasesTheContent() {
        Fixture f;
        auto* content = new Content;
        DialogRoute* route = f.overlay.showDialog(content);
        QSignalSpy closed(route, &DialogRoute::closed);
        f.clock->advance(1000);
        QCOMPARE(content->ticks, 1);
        route->close(42);
        QCOMPARE(closed.count(), 1);
        QCOMPARE(closed[0][0].toInt(), 42);
        QVERIFY(!content->isMounted());
        f.clock->advance(1000);
        route->close();  // a second close does nothing
        QCOMPARE(closed.count(), 1);
    }

    void barrierAndBack_data() {
        QTest::addColumn<bool>("dismissible");
        QTest::addColumn<int>("backResult");  // -1: no back handler, 0: keep, 1: close
        QTest::addColumn<bool>("closedByTap");
        QTest::addColumn<bool>("closedByEscape");
        QTest::newRow("dismissible") << true << -1 << true << true;
        QTest::newRow("not dismissible, back closes") << false << -1 << false << true;
        QTest::newRow("back guard keeps it") << false << 0 << false << false;
        QTest::newRow("back guard lets it close") << false << 1 << false << true;
    }
    void barrierAndBack() {
        QFETCH(bool, dismissible);
        QFETCH(int, backResult);
        QFETCH(bool, closedByTap);
        QFETCH(bool, closedByEscape);
        Fixture f;
        DialogOptions options;
        options.barrierDismissible = dismissible;
        int backCalls = 0;
        if (backResult >= 0) {
            options.onBack = [&] {
                ++backCalls;
                return backResult == 1;
            };
        }
        f.overlay.showDialog(new Content, options);
        f.clock->advance(300);
        // A tap on the dialog itself never closes it.
        f.tapAt(f.window.rect().center());
        QCOMPARE(f.overlay.dialogs().size(), 1);
        f.tapAt(QPoint(5, 5));
        QCOMPARE(f.overlay.dialogs().isEmpty(), closedByTap);
        if (closedByTap) return;
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QCOMPARE(f.overlay.dialogs().isEmpty(), closedByEscape);
        QCOMPARE(backCalls, backResult >= 0 ? 1 : 0);
    }

    void stackingAndFocus() {
        Fixture f;
        QVERIFY(QTest::qWaitForWindowActive(&f.window));
        f.field->setFocus();
        auto* lower = new Content("lower");
        auto* upper = new Content("upper");
        DialogRoute* first = f.overlay.showDialog(lower);
        QVERIFY(!f.field->hasFocus());
        QVERIFY(f.overlay.focusScope()->isAncestorOf(lower));
        DialogRoute* second = f.overlay.showDialog(upper);
        f.clock->advance(300);
        QCOMPARE(f.overlay.topDialog(), second);
        QWidget* atCentre = f.window.childAt(f.window.rect().center());
        QVERIFY(atCentre == upper || upper->isAncestorOf(atCentre));
        QVERIFY(f.overlay.focusScope()->isAncestorOf(upper));
        // Keys go to the top dialog only.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QCOMPARE(f.overlay.topDialog(), first);
        QVERIFY(f.overlay.focusScope()->isAncestorOf(lower));
        QVERIFY(QApplication::focusWidget() == f.overlay.focusScope());
        first->close();
        QCOMPARE(QApplication::focusWidget(), f.field);  // back where it was
    }

    void snackBarsShowOneAtATime() {
        Fixture f;
        f.overlay.showSnackBar("first", 3000);
        f.overlay.showSnackBar("second", 4000);
        QCOMPARE(f.overlay.currentSnackBarText(), QString("first"));
        f.clock->advance(2999);
        QCOMPARE(f.overlay.currentSnackBarText(), QString("first"));
        f.clock->advance(1);
        QCOMPARE(f.overlay.currentSnackBarText(), QString("second"));
        f.clock->advance(4000);
        QCOMPARE(f.overlay.currentSnackBarText(), QString());
    }

    void snackBarStaysBelowDialogs() {
        Fixture f;
        f.overlay.showDialog(new Content);
        f.clock->advance(300);
        f.overlay.showSnackBar("saved", 4000);
        // The barrier covers the bar: a tap there reaches the dialog's barrier.
        const QPoint bottom(f.window.width() / 2, f.window.height() - 40);
        QVERIFY(!qobject_cast<QLabel*>(f.window.childAt(bottom)));
    }

    void rootKeyFollowsTheRootHost() {
        QVERIFY(!rootNavigatorKey().currentContext());
        QSignalSpy changed(&rootNavigatorKey(), &RootNavigatorKey::contextChanged);
        {
            Fixture f;
            QVERIFY(!rootNavigatorKey().currentContext());
            f.overlay.makeRoot();
            QCOMPARE(rootNavigatorKey().currentContext(), &f.overlay);
        }
        QVERIFY(!rootNavigatorKey().currentContext());
        QCOMPARE(changed.count(), 2);
    }

    void arbitraryWidgetAsDialog() {
        Fixture f;
        auto* label = new QLabel("plain widget");
        DialogRoute* route = f.overlay.showDialog(label);
        f.clock->advance(300);
        QCOMPARE(route->content(), label);
        QVERIFY(label->isVisible());
        const QRect r = label->geometry();
        QVERIFY(f.window.rect().contains(r));
        QCOMPARE(r.center().x(), f.window.rect().center().x());
    }

    void snackBarTones() {
        Fixture f;
        QSignalSpy requested(&f.overlay, &OverlayHost::snackBarRequested);
        f.overlay.showSnackBar("saved", 4000, SnackBarTone::success);
        f.overlay.showSnackBar("locked", 1500, SnackBarTone::lockWarning);
        f.overlay.showSnackBar("plain", 1000);
        // Every request is announced at once, also the queued ones.
        QCOMPARE(requested.count(), 3);
        QCOMPARE(requested.at(1).at(1).value<SnackBarTone>(), SnackBarTone::lockWarning);
        QCOMPARE(f.overlay.currentSnackBarTone(), SnackBarTone::success);
        auto* bar = qobject_cast<QLabel*>(f.window.childAt(f.window.width() / 2, f.window.height() - 50));
        QVERIFY(bar);
        QVERIFY(bar->styleSheet().contains("#2e7d32"));
        const int fixedBottom = bar->geometry().bottom();
        f.clock->advance(4000);
        QCOMPARE(f.overlay.currentSnackBarText(), QString("locked"));
        QCOMPARE(f.overlay.currentSnackBarTone(), SnackBarTone::lockWarning);
        // The lock warning floats higher than the bars at the edge.
        QLabel* floating = nullptr;
        for (QLabel* label : f.window.findChildren<QLabel*>()) {
            if (label->text() == "locked") floating = label;
        }
        QVERIFY(floating);
        QVERIFY(floating->geometry().bottom() < fixedBottom);
        QVERIFY(floating->styleSheet().contains("#ef6c00"));
        f.clock->advance(1500);
        QCOMPARE(f.overlay.currentSnackBarTone(), SnackBarTone::neutral);
        QCOMPARE(f.overlay.currentSnackBarText(), QString("plain"));
    }

    // A screen pushed from a dialog lies above it: the dialog and those
    // below it hide, take neither focus nor back, and come back on resume.
    void suspendedDialogs() {
        Fixture f;
        auto* lower = new Content("lower");
        auto* upper = new Content("upper");
        DialogRoute* lowerRoute = f.overlay.showDialog(lower);
        DialogRoute* upperRoute = f.overlay.showDialog(upper);
        f.clock->advance(300);
        QCOMPARE(OverlayHost::routeOf(upper), upperRoute);
        QCOMPARE(OverlayHost::routeOf(f.field), nullptr);
        upper->button->setFocus();
        upperRoute->setSuspended(true);
        QVERIFY(!upper->isVisible());
        QVERIFY(!lower->isVisible());
        QCOMPARE(f.overlay.topDialog(), nullptr);
        QCOMPARE(f.overlay.focusScope(), nullptr);
        QVERIFY(!upper->button->hasFocus());
        QVERIFY(!f.overlay.handleBack());
        QVERIFY(upperRoute->isOpen() && lowerRoute->isOpen());

        // A dialog the covering screen opens works as usual.
        DialogRoute* confirm = f.overlay.showDialog(new Content("confirm"));
        QCOMPARE(f.overlay.topDialog(), confirm);
        confirm->close();
        QCOMPARE(f.overlay.topDialog(), nullptr);

        upperRoute->setSuspended(false);
        QVERIFY(upper->isVisible());
        QVERIFY(lower->isVisible());
        QCOMPARE(f.overlay.topDialog(), upperRoute);
        QVERIFY(f.overlay.handleBack());
        QVERIFY(!upperRoute->isOpen());
        QCOMPARE(f.overlay.topDialog(), lowerRoute);
    }
};

LUMORA_TEST_MAIN(TestOverlayHost)
#include "tst_overlay_host.moc"
