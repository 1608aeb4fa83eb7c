#pragma once

#include <optional>

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

// Stand-in until the printing issue, which adds printer discovery and
// selection, status queries, the network print listener and the cloud print
// poller. Here: its defaults and the stored printer settings, loaded when
// the provider set is first built.
class HardwareProvider : public QObject {
    Q_OBJECT
public:
    explicit HardwareProvider(QObject* parent = nullptr);

    bool hasLoadedSettings() const { return m_loaded; }
    QString selectedPrinter() const { return m_selectedPrinter; }
    QString currentPrinterSerialNumber() const { return m_currentPrinterSerialNumber; }
    bool isNetworkPrintListenerEnabled() const { return m_isNetworkPrintListenerEnabled; }
    QString epsonPrintType() const { return m_epsonPrintType; }
    QString epsonMediaType() const { return m_epsonMediaType; }

    // The printer's state as screens show it. Until the printer state holder
    // lands nothing changes them: not connected, ready, no text, no brand.
    bool isConnected() const { return m_isConnected; }
    bool isReady() const { return m_isReady; }
    std::optional<QString> statusMessage() const { return m_statusMessage; }
    std::optional<QString> brand() const { return m_brand; }

    // Printer discovery and the gated status refresh; for now each only
    // writes its console line.
    QCoro::Task<> scanAndConnectPrinters();
    QCoro::Task<> refreshPrinterStatus();

signals:
    void changed();

private:
    void loadSettings();

    bool m_loaded = false;
    QString m_selectedPrinter;
    QString m_currentPrinterSerialNumber;
    bool m_isNetworkPrintListenerEnabled = false;
    QString m_epsonPrintType;
    QString m_epsonMediaType = QStringLiteral("EPS_MTID_PGPHOTO");
    bool m_isConnected = false;
    bool m_isReady = true;
    std::optional<QString> m_statusMessage;
    std::optional<QString> m_brand;

    friend struct HardwareProviderTestAccess;
};
