// The model and frame pickers by keys alone, on a real X display with a
// window manager, against the demo backend running as its own process: in a
// new event's form the model picker is opened, searched, a model picked and
// confirmed, and the same for a frame. Keys go in through the X server
// (xdotool), as a USB keypad's would. Run by xvfb_walk.sh on a private Xvfb
// server with openbox.
#include <algorithm>

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTemporaryDir>

#include "api/api_service.h"
#include "app/app_router.h"
#include "app/overlay_host.h"
#include "console/ui/activity_models_frames.h"
#include "console/ui/console_widgets.h"
#include "console/ui/create_activity_screen.h"
#include "console/ui/paginated_picker.h"
#include "console/ui/selection_drawers.h"
#include "shell/kiosk_app.h"
#include "shell/startup.h"
#include "support/temp_home.h"
#include "support/test_main.h"
#include "support/x_walk.h"

namespace {

using xwalk::arrowTo;
using xwalk::waitFor;
using xwalk::xKey;
using xwalk::xType;

PaginatedPicker* topPicker(KioskApp* window) {
    DialogRoute* route = window->overlay()->topDialog();
    return route ? qobject_cast<PaginatedPicker*>(route->content()) : nullptr;
}

// Opens a picker from its button, searches, applies, picks the first row
// and confirms, all by keys.
bool pickByKeys(KioskApp* window, QWidget* select, const QString& search, int* rowsShown) {
    if (!arrowTo(select) || !xKey(QStringLiteral("Return"))) return false;
    if (!waitFor([&] { return topPicker(window) != nullptr; })) return false;
    PaginatedPicker* picker = topPicker(window);
    if (!waitFor([&] {
            return QApplication::focusWidget() == picker->searchField() && !picker->isLoading();
        }))
        return false;
    // xdotool types no Chinese into the booth here; such a search is pasted
    // with Ctrl+V, as an operator's input method would hand it over.
    const bool latin = std::all_of(search.begin(), search.end(), [](QChar c) { return c.unicode() < 128; });
    if (!latin) QGuiApplication::clipboard()->setText(search);
    if (!(latin ? xType(search) : xKey(QStringLiteral("ctrl+v")))) return false;
    if (!waitFor([&] { return picker->searchField()->text() == search; }, 3000)) {
        qWarning("the search field holds \"%s\"", qPrintable(picker->searchField()->text()));
        return false;
    }
    if (!arrowTo(picker->applyButton()) || !xKey(QStringLiteral("Return"))) return false;
    if (!waitFor([&] { return !picker->isLoading() && !picker->rows().isEmpty(); }, 10000))
        return false;
    *rowsShown = int(picker->rows().size());
    PickerRow* row = picker->rows().first();
    if (!arrowTo(row) || !xKey(QStringLiteral("Return"))) return false;
    if (!waitFor([&] { return row->isSelected(); }, 3000)) return false;
    if (!arrowTo(picker->confirmButton()) || !xKey(QStringLiteral("Return"))) return false;
    return waitFor([&] { return window->overlay()->dialogs().isEmpty(); });
}

}  // namespace

class TestConsolePickerKeypadE2e : public QObject {
    Q_OBJECT
private slots:
    void pickModelAndFrameByKeys() {
        TempHome home;
        QTemporaryDir state;
        QVERIFY(state.isValid());
        xwalk::DemoProcess demo;
        QVERIFY2(demo.start(QStringLiteral(LUMORA_DEMO_BACKEND_PATH), state.path(), QStringLiteral("271828")),
                 qPrintable(demo.output));
        home.writeSettings(demo.settings());
        ApiService::resetInstance();

        BoothStartup booth;
        KioskApp* window = xwalk::startBooth(booth, demo.caPem);
        QVERIFY2(window, "the booth did not come up full screen");

        // The operator is verified and a new event's form is open with a
        // product chosen (the walk to here is console I's).
        bool loggedIn = false;
        [](bool* done, QString password) -> QCoro::Task<> {
            auto login = ApiService::instance().adminLogin(QStringLiteral("demo"), password);
            co_await login;
            *done = true;
        }(&loggedIn, demo.operatorPassword);
        QVERIFY(waitFor([&] { return loggedIn; }, 15000));
        window->router()->push(QStringLiteral("/create_activity"));
        auto* form = qobject_cast<CreateActivityScreen*>(window->router()->currentScreen());
        QVERIFY(form);
        QVERIFY(waitFor([&] { return form->view() == CreateActivityScreen::View::form; }, 15000));
        QVERIFY(!form->serviceProducts().isEmpty());
        form->chooseProduct(form->serviceProducts().first().serviceProductId);
        QTest::qWait(200);

        int rows = 0;
        QVERIFY(pickByKeys(window, form->modelsFrames()->modelSelectButton(), QStringLiteral("男孩月影"),
                           &rows));
        QCOMPARE(rows, 1);
        QVERIFY(waitFor([&] { return form->modelsFrames()->modelCards().size() == 1; }));
        QCOMPARE(form->modelsFrames()->modelCards().first()->name(), QStringLiteral("男孩月影"));
        QCOMPARE(form->form().appModelList.size(), 1);

        QVERIFY(pickByKeys(window, form->modelsFrames()->frameSelectButton(), QStringLiteral("Comic"),
                           &rows));
        QCOMPARE(rows, 2);
        QVERIFY(waitFor([&] { return form->modelsFrames()->frameCards().size() == 1; }));
        QCOMPARE(form->form().styleList.size(), 1);
        QVERIFY(form->form().styleList.first().styleName.contains(QStringLiteral("Comic")));
    }
};

LUMORA_TEST_MAIN(TestConsolePickerKeypadE2e)
#include "console_picker_keypad_e2e.moc"
