#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QVector3D>

#include "app/kiosk_button.h"
#include "app/overlay_host.h"
#include "app/screen_base.h"
#include "support/fake_clock.h"
#include "support/screenshot.h"
#include "support/snack_bar_checks.h"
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
    QSize sizeHint() const override { return hint; }
    QSize hint{400, 200};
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

// The bar the overlay shows now.
QLabel* shownBar(QWidget& window, const OverlayHost& overlay) {
    for (QLabel* label : window.findChildren<QLabel*>()) {
        if (label->isVisible() && label->geometry() == overlay.currentSnackBarGeometry() &&
            label->text() == overlay.currentSnackBarText())
            return label;
    }
    return nullptr;
}

// The box around every pixel of image that stands out from its ground (the
// colour in the middle of its top row, inside the rounded corners).
QRect inkBox(const QImage& image) {
    const QColor ground = image.pixelColor(image.width() / 2, 1);
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const int d = std::abs(c.red() - ground.red()) + std::abs(c.green() - ground.green()) +
                          std::abs(c.blue() - ground.blue());
            if (d > 120) box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

// How many pixels of image hold a colour of their own: off the line from
// the bar's ground to its ink, on which every pixel of a glyph drawn in the
// ink lies (its edges are blends of the two). A missing glyph's box is drawn
// in the ink; an emoji from a colour font has colours of its own.
int ownColourPixels(const QImage& image, QColor ground, QColor ink) {
    const QVector3D g(ground.red(), ground.green(), ground.blue());
    const QVector3D line = QVector3D(ink.red(), ink.green(), ink.blue()) - g;
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const QVector3D p = QVector3D(c.red(), c.green(), c.blue()) - g;
            const float t =
                std::clamp(QVector3D::dotProduct(p, line) / line.lengthSquared(), 0.0f, 1.0f);
            if ((p - t * line).length() > 30) ++n;
        }
    }
    return n;
}

double contentOpacity(QWidget* content) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(content->graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}

}  // namespace

// A card of the booth's own around one button, as a history card is.
class TimeCard : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
};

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

    // A note made stale ends at once; the one after it keeps its whole time.
    void aSnackBarEndsEarlyForTheNext() {
        Fixture f;
        f.overlay.showSnackBar("first", 3000);
        f.clock->advance(1000);
        f.overlay.showSnackBar("second", 4000);
        f.overlay.hideCurrentSnackBar();
        QCOMPARE(f.overlay.currentSnackBarText(), QString("second"));
        f.clock->advance(3999);
        QCOMPARE(f.overlay.currentSnackBarText(), QString("second"));
        f.clock->advance(1);
        QCOMPARE(f.overlay.currentSnackBarText(), QString());
        f.overlay.hideCurrentSnackBar();  // none shown: nothing happens
        QCOMPARE(f.overlay.currentSnackBarText(), QString());
    }

    // A bar is read in full whatever is open: above every dialog and its
    // barrier, however they came (opened before the bar or after it, a
    // dialog coming back when the screen pushed from it closes), and clear
    // of the top dialog's own controls.
    void snackBarShowsAboveDialogs_data() {
        QTest::addColumn<QString>("order");
        QTest::newRow("dialog, then bar") << "dialog first";
        QTest::newRow("bar, then dialog") << "bar first";
        QTest::newRow("dialog resumed") << "resumed";
        QTest::newRow("side drawer over a dialog") << "drawer";
    }
    void snackBarShowsAboveDialogs() {
        QFETCH(QString, order);
        Fixture f;
        auto* content = new Content;
        // A dialog whose button lies where a bar rests.
        content->hint = {900, 720};
        content->layout()->setContentsMargins(0, 0, 0, 24);
        if (order == "bar first") f.overlay.showSnackBar("saved", 4000);
        DialogRoute* route = f.overlay.showDialog(content);
        f.clock->advance(300);
        if (order == "resumed") route->setSuspended(true);
        if (order != "bar first") f.overlay.showSnackBar("saved", 4000);
        if (order == "resumed") route->setSuspended(false);
        KioskButton* button = content->button;
        if (order == "drawer") {
            auto* drawer = new Content("drawer");
            drawer->hint = {600, 200};
            drawer->layout()->setContentsMargins(0, 0, 0, 24);
            DialogOptions options;
            options.rightEdge = true;
            f.overlay.showDialog(drawer, options);
            button = drawer->button;
        }
        f.clock->advance(300);
        QApplication::processEvents();
        QVERIFY2(snackBarCoverProblem(f.overlay).isEmpty(), qPrintable(snackBarCoverProblem(f.overlay)));
        QVERIFY2(snackBarProblem(f.overlay, button).isEmpty(),
                 qPrintable(snackBarProblem(f.overlay, button)));
        // A tap on the bar is no tap on the barrier: the dialog stays.
        f.tapAt(f.overlay.currentSnackBarGeometry().center());
        QVERIFY(route->isOpen());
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

    // The text keeps 24 px from the bar's sides and 16 px from its top and
    // bottom, and the bar is as high as its text needs.
    void snackBarTextHasItsPadding_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<SnackBarTone>("tone");
        QTest::newRow("one line") << "保存成功 Saved" << SnackBarTone::neutral;
        QTest::newRow("wrapped")
            << QString("重新打印失败: Exception: 下载历史图片失败: ").repeated(4)
            << SnackBarTone::error;
        QTest::newRow("floating")
            << "⚠️ 当前活动处于生效状态，该底层配置项已锁定不可更改"
            << SnackBarTone::lockWarning;
    }
    void snackBarTextHasItsPadding() {
        QFETCH(QString, text);
        QFETCH(SnackBarTone, tone);
        Fixture f;
        f.overlay.showSnackBar(text, 4000, tone);
        QLabel* bar = shownBar(f.window, f.overlay);
        QVERIFY(bar);
        const QImage image = bar->grab().toImage();
        const QRect ink = inkBox(image);
        const QString where = QStringLiteral("ink %1,%2 to %3,%4 in a bar of %5x%6")
                                  .arg(ink.left())
                                  .arg(ink.top())
                                  .arg(ink.right())
                                  .arg(ink.bottom())
                                  .arg(image.width())
                                  .arg(image.height());
        QVERIFY2(ink.left() >= 24 && ink.right() <= image.width() - 1 - 24, qPrintable(where));
        QVERIFY2(ink.top() >= 16 && ink.bottom() <= image.height() - 1 - 16, qPrintable(where));
        // No more room than the padding and a line's leading around the text.
        const int leading = QFontMetrics(bar->font()).lineSpacing() / 2;
        QVERIFY2(ink.top() <= 16 + leading && ink.bottom() >= image.height() - 1 - 16 - leading,
                 qPrintable(where));
    }

    // The bar leaves the bottom for the nearest place where it covers no
    // shown, enabled control; with nothing in the way, or nowhere free, it
    // rests at the bottom.
    void snackBarStepsAsideForControls_data() {
        QTest::addColumn<QString>("scene");
        QTest::addColumn<bool>("rests");  // at the bottom, centred
        QTest::newRow("nothing in the way") << "none" << true;
        QTest::newRow("a button under the bar") << "button" << false;
        QTest::newRow("a row of buttons along the bottom") << "row" << false;
        QTest::newRow("a disabled button") << "disabled" << true;
        QTest::newRow("a hidden button") << "hidden" << true;
        QTest::newRow("a focusable card") << "card" << false;
        QTest::newRow("a button inside a focusable wrapper") << "wrapped" << false;
        QTest::newRow("a button scrolled into view") << "scrolled in" << false;
        QTest::newRow("a button scrolled away") << "scrolled away" << true;
        QTest::newRow("buttons everywhere") << "everywhere" << true;
    }
    void snackBarStepsAsideForControls() {
        QFETCH(QString, scene);
        QFETCH(bool, rests);
        Fixture f;
        f.field->hide();
        const QSize size = f.window.size();
        QList<QWidget*> controls;
        auto button = [&](QWidget* parent, QRect at) {
            auto* b = new KioskButton("Save", KioskButton::Style::filled, parent);
            b->setObjectName(QStringLiteral("button_%1").arg(controls.size()));
            b->setGeometry(at);
            b->show();
            controls << b;
            return b;
        };
        const QRect underBar(size.width() / 2 - 150, size.height() - 70, 300, 56);
        if (scene == "button") button(&f.window, underBar);
        if (scene == "disabled") button(&f.window, underBar)->setEnabled(false);
        if (scene == "hidden") button(&f.window, underBar)->hide();
        if (scene == "row") {
            for (int x = 0; x + 200 <= size.width(); x += 210)
                button(&f.window, QRect(x, size.height() - 90, 200, 80));
        }
        if (scene == "everywhere") {
            for (int y = 0; y + 40 <= size.height(); y += 44)
                for (int x = 0; x + 100 <= size.width(); x += 104)
                    button(&f.window, QRect(x, y, 100, 40));
        }
        if (scene == "card") {
            auto* card = new QWidget(&f.window);
            card->setObjectName("card");
            card->setFocusPolicy(Qt::StrongFocus);
            card->setGeometry(size.width() / 2 - 200, size.height() - 300, 400, 300);
            card->show();
            controls << card;
        }
        if (scene == "wrapped") {
            auto* wrapper = new QWidget(&f.window);
            wrapper->setFocusPolicy(Qt::StrongFocus);
            wrapper->setGeometry(f.window.rect());
            wrapper->show();
            button(wrapper, underBar);
        }
        if (scene.startsWith("scrolled")) {
            auto* scroll = new QScrollArea(&f.window);
            scroll->setFrameShape(QFrame::NoFrame);
            scroll->setGeometry(f.window.rect());
            auto* panel = new QWidget;
            panel->resize(size.width() - 40, size.height() * 3);
            scroll->setWidget(panel);
            scroll->show();
            button(panel, QRect(underBar.x(), size.height() * 2 - 70, 300, 56));
            scroll->verticalScrollBar()->setValue(scene == "scrolled in" ? size.height() : 0);
        }
        f.overlay.showSnackBar("操作失败: 名称重复", 4000, SnackBarTone::error);
        const QRect bar = f.overlay.currentSnackBarGeometry();
        QVERIFY(f.window.rect().contains(bar));
        const QRect resting((size.width() - 720) / 2, size.height() - 32 - bar.height(), 720,
                            bar.height());
        QCOMPARE(bar == resting, rests);
        if (rests) return;
        for (QWidget* control : controls)
            QVERIFY2(!shownRectIn(control, &f.window).intersects(bar),
                     qPrintable(control->objectName()));
        // Stepping aside is the least move that clears the way: the single
        // button is passed above, not by a jump to the top.
        if (scene == "button")
            QVERIFY(bar.bottom() < underBar.top() && bar.top() > size.height() / 2);
    }

    // Where there is room the bar also leaves in sight what the screen
    // shows to be read: the texts of labels, the booth's own cards around
    // one control (a history card's time over its Reprint button), widgets
    // marked as keeping clear; not Qt's plain boxes. Where no room is clear
    // of both, it still clears the controls.
    void snackBarLeavesTextsInSight_data() {
        QTest::addColumn<QString>("scene");
        QTest::addColumn<QString>("expected");  // rests, clear of texts, clear of controls
        QTest::newRow("a title under the bar") << "title" << "clear of texts";
        QTest::newRow("a wide label whose text lies aside") << "title aside" << "rests";
        QTest::newRow("cards of the booth's own") << "own cards" << "clear of texts";
        QTest::newRow("plain boxes marked as cards") << "marked cards" << "clear of texts";
        QTest::newRow("plain boxes unmarked") << "cards" << "clear of controls";
        QTest::newRow("text everywhere") << "text everywhere" << "clear of controls";
    }
    void snackBarLeavesTextsInSight() {
        QFETCH(QString, scene);
        QFETCH(QString, expected);
        Fixture f;
        f.field->hide();
        const QSize size = f.window.size();
        QList<QWidget*> controls;
        QList<QWidget*> texts;
        if (scene.startsWith("title")) {
            auto* title = new QLabel("照片预留区域", &f.window);
            title->setFont(QFont(title->font().family(), 18, QFont::Bold));
            if (scene == "title") {
                title->setGeometry(QRect(QPoint(size.width() / 2 - 60, size.height() - 60),
                                         title->sizeHint()));
                texts << title;
            } else {
                // Across the window, its words at the left edge.
                title->setGeometry(0, size.height() - 70, size.width(), 40);
                title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            }
            title->show();
        }
        if (scene.endsWith("cards")) {
            // Five cards along the top, two along the bottom, each with its
            // button at its foot; room at the bottom right.
            QList<QRect> cells;
            for (int i = 0; i < 5; ++i) cells << QRect(20 + i * 250, 20, 240, 360);
            for (int i = 0; i < 2; ++i) cells << QRect(20 + i * 250, 420, 240, 360);
            for (const QRect& cell : cells) {
                QWidget* card = scene == "own cards" ? new TimeCard(&f.window) : new QWidget(&f.window);
                card->setGeometry(cell);
                if (scene == "marked cards") OverlayHost::keepClearOfSnackBars(card);
                auto* reprint = new KioskButton("重新打印", KioskButton::Style::filled, card);
                reprint->setGeometry(60, cell.height() - 56, 120, 44);
                card->show();
                controls << reprint;
                texts << card;
            }
        }
        if (scene == "text everywhere") {
            auto* page = new QLabel(QString("历史记录 ").repeated(400), &f.window);
            page->setWordWrap(true);
            page->setGeometry(f.window.rect());
            page->show();
            texts << page;
            auto* save = new KioskButton("Save", KioskButton::Style::filled, &f.window);
            save->setGeometry(size.width() / 2 - 150, size.height() - 70, 300, 56);
            save->show();
            controls << save;
        }
        f.overlay.showSnackBar("🖨️ 重新打印任务已成功发送至打印机！", 2000, SnackBarTone::success);
        const QRect bar = f.overlay.currentSnackBarGeometry();
        QVERIFY(f.window.rect().contains(bar));
        const QRect resting((size.width() - 720) / 2, size.height() - 32 - bar.height(), 720,
                            bar.height());
        QCOMPARE(bar == resting, expected == "rests");
        for (QWidget* control : controls)
            QVERIFY2(!shownRectIn(control, &f.window).intersects(bar), qPrintable(scene));
        bool coversText = false;
        for (QWidget* text : texts) coversText |= shownRectIn(text, &f.window).intersects(bar);
        QCOMPARE(coversText, expected == "clear of controls");
        if (scene != "cards" && scene.endsWith("cards")) QVERIFY(bar.left() > 500 && bar.top() > 380);
    }

    // A control that comes under a shown bar (a page loaded, a pane
    // opened) sends it aside within a moment; it does not wander otherwise.
    void snackBarStepsAsideForALateControl() {
        Fixture f;
        f.overlay.showSnackBar("正在加载", 4000);
        const QRect resting = f.overlay.currentSnackBarGeometry();
        f.clock->advance(1000);
        QCOMPARE(f.overlay.currentSnackBarGeometry(), resting);
        auto* late = new KioskButton("Load More", KioskButton::Style::outlined, &f.window);
        late->setObjectName("late");
        late->setGeometry(resting.center().x() - 130, resting.top(), 260, 56);
        late->show();
        f.clock->advance(300);
        QVERIFY2(snackBarProblem(f.overlay, late).isEmpty(),
                 qPrintable(snackBarProblem(f.overlay, late)));
    }

    // The booth's emoji draw from the colour emoji font, in both languages:
    // without it they are empty boxes.
    void snackBarEmojiDrawInColour_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<SnackBarTone>("tone");
        QTest::newRow("zh printer")
            << "printer_zh"
            << "🖨️ 重新打印任务已成功发送至打印机！" << SnackBarTone::success;
        QTest::newRow("en printer")
            << "printer_en"
            << "🖨️ Reprint task successfully sent to printer!" << SnackBarTone::success;
        QTest::newRow("zh party") << "party_zh"
                                  << "🎉 相框配置保存成功！" << SnackBarTone::success;
        QTest::newRow("en party") << "party_en"
                                  << "🎉 Frame config saved successfully!" << SnackBarTone::success;
        QTest::newRow("zh hourglass") << "hourglass_zh"
                                      << "⏳ 正在后台下载相框图片..." << SnackBarTone::neutral;
        QTest::newRow("en hourglass")
            << "hourglass_en"
            << "⏳ Downloading frame image in background..." << SnackBarTone::neutral;
    }
    void snackBarEmojiDrawInColour() {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(SnackBarTone, tone);
        Fixture f;
        f.overlay.showSnackBar(text, 4000, tone);
        QLabel* bar = shownBar(f.window, f.overlay);
        QVERIFY(bar);
        QVERIFY(!saveScreenshot(&f.window, "snack_bar_emoji_" + name).isEmpty());
        // Inside the rounded corners: the emoji first on the line, then the text.
        const QImage image =
            bar->grab().toImage().copy(QRect(QPoint(0, 0), bar->size()).adjusted(12, 8, -12, -8));
        const QColor ground = image.pixelColor(image.width() / 2, 0);
        const int em = QFontMetrics(bar->font()).height();
        const QImage emoji = image.copy(0, 0, 12 + 2 * em, image.height());
        const QImage rest = image.copy(12 + 2 * em, 0, image.width() - 12 - 2 * em, image.height());
        // The ink: the text's pixel farthest from the ground.
        QColor ink = ground;
        auto far = [&ground](QColor c) {
            return std::abs(c.red() - ground.red()) + std::abs(c.green() - ground.green()) +
                   std::abs(c.blue() - ground.blue());
        };
        for (int y = 0; y < rest.height(); ++y)
            for (int x = 0; x < rest.width(); ++x)
                if (far(rest.pixelColor(x, y)) > far(ink)) ink = rest.pixelColor(x, y);
        const int own = ownColourPixels(emoji, ground, ink);
        QVERIFY2(own > em * em / 16,
                 qPrintable(QStringLiteral("%1 pixels of their own colour").arg(own)));
        QCOMPARE(ownColourPixels(rest, ground, ink), 0);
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
