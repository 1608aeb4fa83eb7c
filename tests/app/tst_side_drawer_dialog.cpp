/*
 * Opens side drawer dialogs over a window's root overlay and checks how they close, move and
 * stack. open() starts a coroutine that waits for the dialog's answer, while the page builder puts
 * the page and its close callback into the same shared Opened. A test can therefore close the
 * dialog from outside, then call settle() to run out the closing transition and let the coroutine
 * store the result. Time moves only through the fake clock, so transitions have to be advanced by
 * hand before their end state can be checked.
 */
#include <memory>

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPointer>

#include "app/overlay_host.h"
#include "app/ui/side_drawer_dialog.h"
#include "support/fake_clock.h"
#include "support/test_main.h"

namespace {

// A window with the root overlay.
struct Window {
    Window() {
        widget.resize(1280, 800);
        overlay = std::make_unique<OverlayHost>(&widget);
        overlay->makeRoot();
        widget.show();
    }
    // Members are destroyed in reverse order: the overlay goes before the widget it was built on,
    // and the fake clock goes last, so both live entirely under it.
    ScopedFakeClock clock;
    QWidget widget;
    std::unique_ptr<OverlayHost> overlay;
};

struct Opened {
    // Empty while the dialog is still open. A dialog closed without a value leaves an invalid
    // QVariant in here, which is a different state from empty.
    std::optional<QVariant> result;
    SideDrawerClose close;
    // Stays null if the builder never ran, and becomes null again when the page is deleted.
    QPointer<QWidget> page;
};

// The page is made only when the dialog calls the builder. The lambda shares ownership of Opened,
// so it can be called after the function that made it has returned.
SideDrawerPageBuilder pageFor(std::shared_ptr<Opened> opened) {
    return [opened](SideDrawerClose close) -> QWidget* {
        opened->close = close;
        auto* page = new QLabel(QStringLiteral("page"));
        page->setFixedSize(300, 200);
        opened->page = page;
        return page;
    };
}

// QCoro tasks start at once and run up to the first wait, so the page already exists when this
// returns and callers can drop the task. The parameters are taken by value because the coroutine
// still needs them after the caller has moved on.
QCoro::Task<> open(std::shared_ptr<Opened> opened, QString label,
                   SideDrawerTransition transition = {}) {
    // Made outside the co_await expression: GCC 12 destroys lambda
    // temporaries inside one twice.
    SideDrawerPageBuilder builder = pageFor(opened);
    QCoro::Task<QVariant> dialog = showSideDrawerDialog(label, QColor(0, 0, 0, 221),
                                                        std::move(builder), std::move(transition));
    const QVariant value = co_await dialog;
    opened->result = value;
}

// Plays the closing transition, then gives the coroutine up to 20 event loop rounds to resume. The
// limit turns a dialog that never answers into a false result instead of a hang.
bool settle(FakeClock& clock, const std::shared_ptr<Opened>& opened) {
    clock.advance(OverlayHost::kTransitionMs);
    for (int i = 0; i < 20 && !opened->result; ++i) QCoreApplication::processEvents();
    return opened->result.has_value();
}

}  // namespace

class TestSideDrawerDialog : public QObject {
    Q_OBJECT
private slots:
    void closesWithTheValue_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("the page's value") << "value" << QVariant(QStringList{"a", "b"});
        QTest::newRow("the page without a value") << "close" << QVariant();
        QTest::newRow("a barrier tap") << "barrier" << QVariant();
        QTest::newRow("the back key") << "back" << QVariant();
    }
    void closesWithTheValue() {
        QFETCH(QString, how);
        QFETCH(QVariant, expected);
        Window window;
        auto opened = std::make_shared<Opened>();
        open(opened, "ModelSelection");
        // Finishes the opening transition before the dialog is touched.
        window.clock->advance(OverlayHost::kTransitionMs);
        DialogRoute* route = window.overlay->topDialog();
        QVERIFY(route);
        QCOMPARE(route->content(), opened->page.data());
        // The label is not shown on the page; it becomes the accessible name of the widget around
        // it.
        QCOMPARE(route->content()->parentWidget()->accessibleName(), QString("ModelSelection"));
        QVERIFY(!opened->result);
        if (how == "value") opened->close(expected);
        if (how == "close") opened->close(QVariant());
        if (how == "barrier") {
            // A point near the window's corner, clear of the 300 by 200 page. childAt() finds the
            // widget there, and the click needs the point in that widget's own coordinates.
            QWidget* barrier = window.widget.childAt(QPoint(5, 5));
            QVERIFY(barrier);
            QTest::mouseClick(barrier, Qt::LeftButton, {},
                              barrier->mapFrom(&window.widget, QPoint(5, 5)));
        }
        if (how == "back") window.overlay->handleBack();
        QVERIFY(settle(window.clock.clock, opened));
        QCOMPARE(*opened->result, expected);
        QVERIFY(window.overlay->dialogs().isEmpty());
        // A second close does nothing.
        opened->close(QVariant(1));
    }

    // Without a transition the page fades in linearly over 300 ms; with one,
    // the transition places it at every step instead.
    void transitions() {
        Window window;
        auto faded = std::make_shared<Opened>();
        open(faded, "Support");
        // The effect is there before the clock has moved, so the page does not flash at full
        // opacity first.
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(faded->page->graphicsEffect());
        QVERIFY(effect);
        window.clock->advance(150);
        // Halfway through 300 ms a linear fade is near 0.5; the wide bounds leave room for the
        // size of the animation's steps.
        QVERIFY(effect->opacity() > 0.3 && effect->opacity() < 0.7);
        window.clock->advance(150);
        // The finished fade removes its effect from the page.
        QVERIFY(!faded->page->graphicsEffect());
        faded->close(QVariant());
        QVERIFY(settle(window.clock.clock, faded));

        QList<double> steps;
        QRect resting;
        auto slid = std::make_shared<Opened>();
        // The lambda holds steps and resting by reference, and closing calls it again, so both
        // must outlive the closing transition.
        open(slid, "StyleSelection", [&](QWidget* page, const QRect& rest, double progress) {
            steps << progress;
            resting = rest;
            // Progress 0 puts the page 300 px right of its resting place, 0.5 puts it 150 px
            // right, and 1 puts it exactly there.
            page->move(rest.x() + int((1 - progress) * 300), rest.y());
        });
        QVERIFY(!slid->page->graphicsEffect());
        window.clock->advance(150);
        QVERIFY(slid->page->x() > resting.x());
        window.clock->advance(150);
        QCOMPARE(steps.last(), 1.0);
        QCOMPARE(slid->page->pos(), resting.topLeft());
        slid->close(QVariant());
        window.clock->advance(OverlayHost::kTransitionMs);
        // Closing runs the same function backwards, from 1 down to 0.
        QCOMPARE(steps.last(), 0.0);
    }

    // Opened while a nested overlay (a panel's own) shows a dialog, the
    // drawer still goes on the root overlay, above the panel and its dialog.
    void opensAboveANestedOverlay() {
        Window window;
        auto* panel = new QWidget(&window.widget);
        panel->setGeometry(100, 100, 800, 500);
        panel->show();
        // Not made root, so it must not be picked as the drawer's host.
        OverlayHost nested(panel);
        auto* inner = new QLabel(QStringLiteral("inner"));
        inner->setFixedSize(200, 100);
        nested.showDialog(inner);
        window.clock->advance(OverlayHost::kTransitionMs);

        auto opened = std::make_shared<Opened>();
        open(opened, "ModelSelection");
        window.clock->advance(OverlayHost::kTransitionMs);
        QVERIFY(opened->page);
        DialogRoute* top = window.overlay->topDialog();
        QVERIFY(top);
        QCOMPARE(top->content(), opened->page.data());
        QVERIFY(!panel->isAncestorOf(opened->page));
        // The panel's own dialog stays open beneath the drawer.
        QCOMPARE(nested.dialogs().size(), 1);
        // What the pointer meets at the page's centre is the page, not the panel.
        const QPoint centre = opened->page->mapTo(&window.widget, opened->page->rect().center());
        QWidget* hit = window.widget.childAt(centre);
        QVERIFY(hit == opened->page || opened->page->isAncestorOf(hit));
        opened->close(QVariant(7));
        QVERIFY(settle(window.clock.clock, opened));
        QCOMPARE(opened->result->toInt(), 7);
    }

    void noWindowGivesNothing() {
        ScopedFakeClock clock;
        QVERIFY(!rootNavigatorKey().currentContext());
        auto opened = std::make_shared<Opened>();
        open(opened, "Bind");
        // Already set without any event loop round: with no root overlay there is nothing to wait
        // for, and the builder is not called.
        QVERIFY(opened->result);
        QVERIFY(!opened->result->isValid());
        QVERIFY(!opened->page);
    }

    // A window closed under the dialog still ends its opener's wait.
    void windowClosedUnderTheDialog() {
        // Declared outside the block so that it outlives the window and can still receive the
        // answer.
        auto opened = std::make_shared<Opened>();
        {
            Window window;
            open(opened, "UserLogin");
            window.clock->advance(OverlayHost::kTransitionMs);
        }
        // The window's fake clock is gone as well, so the answer has to arrive through the event
        // loop alone, without a closing transition.
        for (int i = 0; i < 20 && !opened->result; ++i) QCoreApplication::processEvents();
        QVERIFY(opened->result);
        QVERIFY(!opened->result->isValid());
    }
};

LUMORA_TEST_MAIN(TestSideDrawerDialog)
#include "tst_side_drawer_dialog.moc"
