#include "printing/hardware_provider.h"

#include <QMetaObject>

#include "app/log_service.h"
#include "app/preference_store.h"

HardwareProvider::HardwareProvider(QObject* parent) : QObject(parent) {
    // Started, not awaited.
    QMetaObject::invokeMethod(this, [this] { loadSettings(); }, Qt::QueuedConnection);
}

void HardwareProvider::loadSettings() {
    PreferenceStore& prefs = PreferenceStore::instance();
    try {
        m_selectedPrinter = prefs.getString(QStringLiteral("hardware.selectedPrinter")).value_or(QString());
        m_currentPrinterSerialNumber =
            prefs.getString(QStringLiteral("hardware.currentPrinterSerialNumber")).value_or(QString());
        m_isNetworkPrintListenerEnabled =
            prefs.getBool(QStringLiteral("hardware.isNetworkPrintListenerEnabled")).value_or(false);
        m_epsonPrintType = prefs.getString(QStringLiteral("hardware.epsonPrintType")).value_or(QString());
    } catch (const std::exception& e) {
        debugPrint(QStringLiteral("[HardwareProvider] Failed to load printer settings: ") +
                   QString::fromUtf8(e.what()));
    }
    m_loaded = true;
    emit changed();
}

QCoro::Task<> HardwareProvider::scanAndConnectPrinters() {
    debugPrint(QStringLiteral("[HardwareProvider] scanAndConnectPrinters: printer discovery is not available yet"));
    co_return;
}

QCoro::Task<> HardwareProvider::refreshPrinterStatus() {
    debugPrint(QStringLiteral("[HardwareProvider] refreshPrinterStatus: printer status is not available yet"));
    co_return;
}
