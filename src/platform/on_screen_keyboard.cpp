#include "platform/on_screen_keyboard.h"

#include <QGuiApplication>
#include <QInputMethod>
#include <QRectF>

namespace {
QPointer<OnScreenKeyboard> g_override;
}  // namespace

OnScreenKeyboard& OnScreenKeyboard::instance() {
    if (g_override) return *g_override;
    static QPointer<QtOnScreenKeyboard> system;
    if (!system) system = new QtOnScreenKeyboard(qApp);
    return *system;
}

void OnScreenKeyboard::setInstance(OnScreenKeyboard* keyboard) { g_override = keyboard; }

QtOnScreenKeyboard::QtOnScreenKeyboard(QObject* parent) : OnScreenKeyboard(parent) {
    if (QInputMethod* method = QGuiApplication::inputMethod()) {
        connect(method, &QInputMethod::keyboardRectangleChanged, this,
                &QtOnScreenKeyboard::onKeyboardRectangleChanged);
    }
}

void QtOnScreenKeyboard::show() {
    if (QInputMethod* method = QGuiApplication::inputMethod()) method->show();
}

void QtOnScreenKeyboard::hide() {
    if (QInputMethod* method = QGuiApplication::inputMethod()) method->hide();
}

void QtOnScreenKeyboard::onKeyboardRectangleChanged() {
    const QInputMethod* method = QGuiApplication::inputMethod();
    // The rectangle is in logical pixels; the inset is counted in physical ones.
    const double inset = method && method->isVisible()
                             ? method->keyboardRectangle().height() * qApp->devicePixelRatio()
                             : 0.0;
    if (inset == m_inset) return;
    m_inset = inset;
    emit bottomInsetChanged(inset);
}
