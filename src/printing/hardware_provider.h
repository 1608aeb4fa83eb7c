#pragma once

#include <QObject>
#include <QString>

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
};
