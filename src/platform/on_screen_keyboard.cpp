#include "platform/on_screen_keyboard.h"

#include <algorithm>

#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodQueryEvent>
#include <QRectF>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <QWindow>

namespace {
QPointer<OnScreenKeyboard> g_override;

bool isPanelView(const QWindow* window) {
    return qstrcmp(window->metaObject()->className(), "QtVirtualKeyboard::InputView") == 0;
}

// Qt's virtual keyboard (6.4) makes its panel's window when a text field
// takes the focus (a finger's press) and sizes it to the screen only when it
// first shows it (the release). The keys' layout loads once a thread of Qt's
// has listed the layouts, often in between: built while the panel has no
// width and widened at the show, it keeps the bottom rows' shift, "&123", ","
// and Enter zero wide, as Qt Quick Layouts loses their new widths (taps there
// land on the space bar). Widened as it is made, the panel builds its layout
// at its shown width whether that loads before the show or after.
void widenUnshownPanel() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    // The width Qt gives the panel's window at the show.
    const double width = screen->availableGeometry().width();
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible() || !isPanelView(window)) continue;
        const auto* content = window->property("contentItem").value<QObject*>();
        if (!content) continue;
        for (QObject* root : content->children()) {
            // The width alone: the window takes its root's size until the
            // show, and Qt skips its placing there (the key popups' input
            // region with it) for a window already of the screen's geometry.
            if (root->inherits("QQuickItem") && root->property("width").toDouble() != width) {
                root->setProperty("width", width);
            }
        }
    }
}

// Whether the object with the focus takes text from an input method.
bool focusTakesText() {
    QObject* focus = QGuiApplication::focusObject();
    if (!focus) return false;
    QInputMethodQueryEvent query(Qt::ImEnabled);
    QCoreApplication::sendEvent(focus, &query);
    return query.value(Qt::ImEnabled).toBool();
}
}  // namespace

OnScreenKeyboard& OnScreenKeyboard::instance() {
    if (g_override) return *g_override;
    static QPointer<QtOnScreenKeyboard> system;
    if (!system) system = new QtOnScreenKeyboard(qApp);
    return *system;
}

void OnScreenKeyboard::setInstance(OnScreenKeyboard* keyboard) { g_override = keyboard; }

void OnScreenKeyboard::chooseInputMethod() {
    if (!qEnvironmentVariableIsSet("QT_IM_MODULE")) {
        const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
        if (platform.startsWith("offscreen") || platform.startsWith("minimal")) return;
        // The panel's own QML loads when a field first asks for it, not here.
        qputenv("QT_IM_MODULE", "qtvirtualkeyboard");
    }
    // Named by the environment, it is the same panel.
    if (qgetenv("QT_IM_MODULE") != "qtvirtualkeyboard") return;
    qAddPreRoutine([] {
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { releasePanel(); });
        // Qt makes the panel as it hands it the new focus object, before this signal.
        if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            QObject::connect(gui, &QGuiApplication::focusObjectChanged,
                             [] { widenUnshownPanel(); });
        }
    });
}

void OnScreenKeyboard::releasePanel() {
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (!QByteArray(window->metaObject()->className()).startsWith("QtVirtualKeyboard::")) continue;
        window->hide();
        window->unsetCursor();
        // The panel's view: its keys and then its QML engine go while the
        // application still stands (the view's own slot; its engine pointer
        // follows the engine's deletion).
        if (window->metaObject()->indexOfSlot("setSource(QUrl)") >= 0) {
            QMetaObject::invokeMethod(window, "setSource", Qt::DirectConnection, Q_ARG(QUrl, QUrl()));
            // A copy: each deletion takes the child out of the window's list.
            const QObjectList children = window->children();
            for (QObject* child : children) {
                if (child->inherits("QQmlEngine")) delete child;
            }
        }
        // Its native window too, while the display connection is open.
        window->destroy();
    }
}

int OnScreenKeyboard::coveredHeight(const QWidget* widget) {
    if (!widget || !widget->window()) return 0;
    const double inset = instance().bottomInset();
    if (inset <= 0) return 0;
    const QWidget* window = widget->window();
    const int keyboardTop =
        window->mapToGlobal(QPoint(0, window->height())).y() - int(inset / widget->devicePixelRatioF() + 0.5);
    const int bottom = widget->mapToGlobal(QPoint(0, widget->height())).y();
    return std::clamp(bottom - keyboardTop, 0, widget->height());
}

QtOnScreenKeyboard::QtOnScreenKeyboard(QObject* parent)
    : OnScreenKeyboard(parent), m_closing(new QTimer(this)) {
    m_closing->setSingleShot(true);
    connect(m_closing, &QTimer::timeout, this, [this] { setInset(0); });
    if (QInputMethod* method = QGuiApplication::inputMethod()) {
        connect(method, &QInputMethod::keyboardRectangleChanged, this, &QtOnScreenKeyboard::onPanelChanged);
        // Qt's virtual keyboard hides without changing its rectangle.
        connect(method, &QInputMethod::visibleChanged, this, &QtOnScreenKeyboard::onPanelChanged);
    }
}

void QtOnScreenKeyboard::show() {
    if (QInputMethod* method = QGuiApplication::inputMethod()) method->show();
}

void QtOnScreenKeyboard::hide() {
    if (QInputMethod* method = QGuiApplication::inputMethod()) method->hide();
}

void QtOnScreenKeyboard::onPanelChanged() {
    const QInputMethod* method = QGuiApplication::inputMethod();
    // The rectangle is in logical pixels; the inset is counted in physical ones.
    const double inset = method && method->isVisible()
                             ? method->keyboardRectangle().height() * qApp->devicePixelRatio()
                             : 0.0;
    if (inset > 0) {
        m_closing->stop();
        setInset(inset);
    } else if (m_inset > 0 && !m_closing->isActive()) {
        // The focus moves as the panel hides: look once it has arrived.
        QTimer::singleShot(0, this, &QtOnScreenKeyboard::settleClosed);
    }
}

void QtOnScreenKeyboard::settleClosed() {
    const QInputMethod* method = QGuiApplication::inputMethod();
    if (method && method->isVisible()) return;
    if (focusTakesText()) {
        m_closing->start(kReopenGraceMs);
    } else {
        m_closing->stop();
        setInset(0);
    }
}

void QtOnScreenKeyboard::setInset(double inset) {
    if (inset > 0 && m_closeOnRelease) {
        m_closeOnRelease = false;
        qApp->removeEventFilter(this);
    }
    if (inset == m_inset) return;
    if (inset == 0 && QGuiApplication::mouseButtons() != Qt::NoButton) {
        if (!m_closeOnRelease) {
            m_closeOnRelease = true;
            qApp->installEventFilter(this);
        }
        return;
    }
    m_inset = inset;
    emit bottomInsetChanged(inset);
}

bool QtOnScreenKeyboard::eventFilter(QObject* watched, QEvent* event) {
    // A release, or a move that finds no button down (the release went elsewhere).
    const bool mouse =
        event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::MouseMove;
    if (m_closeOnRelease && mouse && QGuiApplication::mouseButtons() == Qt::NoButton) {
        m_closeOnRelease = false;
        qApp->removeEventFilter(this);
        // Once the release has been delivered; the focus it set counts.
        QTimer::singleShot(0, this, &QtOnScreenKeyboard::settleClosed);
    }
    return OnScreenKeyboard::eventFilter(watched, event);
}
