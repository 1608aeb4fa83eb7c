#pragma once

#include <optional>

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

class ClockTimer;
class HardwareService;
class PrintTaskService;
class PrinterService;

// What the holder reaches outside itself; null members take the
// process-wide ones.
struct HardwareProviderDependencies {
    HardwareService* hardware = nullptr;
    PrintTaskService* printQueue = nullptr;
    // Only asked whether a print is running.
    PrinterService* printer = nullptr;
};

// The booth's one state holder for the printer: which printer is selected,
// whether it is connected and ready, the status text people see, the
// consumable counters, the printers found by the last search, the network
// print listener switch and the Epson media type. It re-selects the stored
// printer at start-up, refreshes the status through a gate (no refresh
// during another refresh or a scan, none in the cool-down after a printer
// event, a DNP printer at most every 10 s), and every 30 s while no print
// runs, so that a queue stopped or refusing jobs is seen before a job meets
// it, and a recovery without anyone tapping. It finds and connects
// printers, starts the cloud print queue with the listener switch for a
// connected printer that is ready and stops it with the switch, the
// connection, a stopped queue or a printer fault, and marks the printer not
// ready when a print fails (texts on the app event bus).
//
// A printer fault (PrinterFaultSignal: a job CUPS took failed) keeps the
// printer not ready with the fault's text, whatever its status says, until
// the operator connects it again in the printer dialog, which resumes its
// queue. An outage (a job refused before CUPS took it) lasts only until a
// refresh finds the printer ready. Every status query is limited to 10 s and every listing to 20 s
// (Epson, Canon) or 15 s (DNP, Citizen); limits and cool-downs run on the
// clock's monotonic reading. Console lines only (debugPrint), never the log
// file, but for the log lines of the drivers it calls.
class HardwareProvider : public QObject {
    Q_OBJECT
public:
    using Dependencies = HardwareProviderDependencies;

    static constexpr int kStatusLimitMs = 10000;
    static constexpr int kNetworkListingLimitMs = 20000;
    static constexpr int kPrinterListingLimitMs = 15000;
    static constexpr int kDnpPollIntervalMs = 10000;
    static constexpr int kEventCooldownMs = 3000;
    static constexpr int kDetachDebounceMs = 3000;
    static constexpr int kEventRefreshDelayMs = 4000;
    // How often the chosen printer is asked while no print runs.
    static constexpr int kIdleRefreshMs = 30000;
    // How long a job CUPS took may take a copy before the booth cancels it
    // and reports it timed out (the preference below, else this).
    static constexpr int kDefaultPrintJobTimeoutSeconds = 300;
    static constexpr int kMaxPrintJobTimeoutSeconds = 24 * 3600;
    static const QString kPrintJobTimeoutKey;
    // The bound of "hardware.printJobTimeoutSeconds" (whole seconds, 1 to a
    // day; any other value, or none, gives the default), read at each job.
    static int printJobTimeoutSeconds();

    // Starts the start-up load on the next turn of the event loop.
    explicit HardwareProvider(QObject* parent = nullptr);
    explicit HardwareProvider(Dependencies dependencies, QObject* parent = nullptr);
    ~HardwareProvider() override;

    // Whether the start-up load has read the preferences.
    bool hasLoadedSettings() const { return m_loaded; }
    // Whether the start-up load has ended (its status check included).
    bool hasFinishedStartup() const { return m_startupDone; }
    // Whether the chosen printer is asked every 30 s (from the end of the
    // start-up load on).
    bool isRefreshingWhileIdle() const;
    // The printer fault that keeps the printer not ready until the operator
    // connects it again; nothing when there is none.
    std::optional<QString> printerFault() const { return m_printerFault; }

    std::optional<QString> selectedPrinter() const { return m_selectedPrinter; }
    bool isConnected() const { return m_isConnected; }
    bool isReady() const { return m_isReady; }
    std::optional<QString> statusMessage() const { return m_statusMessage; }
    std::optional<QString> brand() const { return m_brand; }
    std::optional<QString> productName() const { return m_productName; }
    std::optional<QString> serialNumber() const { return m_serialNumber; }
    std::optional<QString> ip() const { return m_ip; }
    // "usb", "wifi" or nothing.
    std::optional<QString> port() const { return m_port; }
    bool isNetworkPrintListenerEnabled() const { return m_isNetworkPrintListenerEnabled; }
    std::optional<QString> mediaInfo() const { return m_mediaInfo; }
    std::optional<qint64> totalCount() const { return m_totalCount; }
    std::optional<qint64> usedCount() const { return m_usedCount; }
    std::optional<qint64> consumableLevel() const { return m_consumableLevel; }
    // The Epson media type of print jobs ("EPS_MTID_PGPHOTO" unless stored).
    QString epsonPrintType() const { return m_epsonPrintType; }
    QList<QVariantMap> foundPrinters() const { return m_foundPrinters; }
    bool scanning() const { return m_scanning; }
    bool usbConnected() const { return m_usbConnected; }
    bool hardwareBusy() const { return m_hardwareBusy; }
    // Whether a print can go to a printer of this booth: one is connected
    // and its brand is known (the drivers route by it).
    bool hasPrinterHere() const { return m_isConnected && m_brand && !m_brand->isEmpty(); }
    // The printer as the print screens name it: brand and product (with the
    // prints used of the total when known), else the chosen queue; empty
    // when nothing is known.
    QString printerLine() const;

    // The start-up load: the preferences, the subscriptions to print
    // failures and printer events, the stored printer selected again, then
    // one status check (10 s at most): a printer that answers from its queue
    // (any driver's connected word) is back with its brand. The queue starts
    // when it is ready and the listener is on; the refresh every 30 s starts.
    // Ends in a catch.
    QCoro::Task<> loadSettings();
    // The gated refresh that screens call. Never fails.
    QCoro::Task<> refreshPrinterStatus();
    // The refresh itself, without the gate; does not notify.
    QCoro::Task<> doRefreshPrinterStatus();
    // Readiness and text from a status map; does not notify.
    void applyPrinterStatus(const QVariantMap& status);
    // Not connected, not ready, no USB, no port; the queue stops. Does not notify.
    void markDisconnected();
    // A refresh, then (unless a USB printer answers) a network search.
    QCoro::Task<> scanAndConnectPrinters();
    // Fills foundPrinters from the four listings; does not notify.
    QCoro::Task<> searchWifiPrinters();
    // Selects exactly that printer (its queue name included), lets its
    // queue take jobs again (resumed, accepting), forgets a printer fault,
    // then refreshes; the listener serves it once it is ready (until then it
    // serves no printer).
    QCoro::Task<> connectDiscoveredPrinter(QVariantMap printer);
    // Forgets the printer: fields, stored selection, the dispatcher's
    // selection, the USB flag and a printer fault; the queue stops.
    QCoro::Task<> disconnectPrinter();
    QCoro::Task<> saveSelectedPrinter(std::optional<QString> name);
    QCoro::Task<> setNetworkPrintListenerEnabled(bool enabled);
    void onGlobalPrintError(const QString& text);
    void onPrinterEvent(const QVariantMap& event);
    // A job the printer failed: not ready with text until a reconnect. A
    // fault while one is held adds nothing: one fault until the operator acts.
    void onPrinterFault(const QString& text);
    // A job refused before CUPS took it (CUPS not reachable, the queue
    // stopped or refusing): not ready with text, the queue stopped, until
    // a refresh finds the printer ready; the refresh every 30 s starts the
    // queue again then, without the operator.
    void onPrinterOutage(const QString& text);
    // The cloud print queue's question before each pull: the chosen printer
    // is asked now (a refresh without the gate's cool-downs), and only a
    // connected printer that is ready, with no fault held, takes a task.
    // When it is not, it shows why and the queue stops; the refresh every
    // 30 s (or the operator's reconnect) starts it again once the printer
    // is back. A silent USB printer keeps the queue, which asks again; a
    // DNP printer found ready less than 10 s ago is not asked again.
    QCoro::Task<bool> checkBeforePull();

signals:
    void changed();

private:
    HardwareService& hardware() const;
    PrintTaskService& printQueue() const;
    bool printRunning() const;
    void notify() { emit changed(); }
    void subscribe();
    void clearConnection();
    void startQueueIfStopped(bool afterSilentUsb);
    void stopQueueForPrinter(const QString& why);
    void holdFault();
    void setFault(std::optional<QString> fault);
    // What screens show of the printer, to tell whether a check changed it.
    QVariantList shownState() const;
    void startIdleRefresh();
    // Logs once why the listener does not serve, where only the log can say it.
    void noteListenerHeld();
    void takeCounters(const QVariantMap& status);

    Dependencies m_deps;
    bool m_loaded = false;
    bool m_startupDone = false;

    std::optional<QString> m_selectedPrinter;
    bool m_isConnected = false;
    bool m_isReady = true;
    std::optional<QString> m_statusMessage;
    std::optional<QString> m_brand;
    std::optional<QString> m_productName;
    std::optional<QString> m_serialNumber;
    std::optional<QString> m_ip;
    std::optional<QString> m_port;
    bool m_isNetworkPrintListenerEnabled = false;
    std::optional<QString> m_mediaInfo;
    std::optional<qint64> m_totalCount;
    std::optional<qint64> m_usedCount;
    std::optional<qint64> m_consumableLevel;
    QString m_epsonPrintType = QStringLiteral("EPS_MTID_PGPHOTO");
    QMetaObject::Connection m_printerEventSubscription;
    QMetaObject::Connection m_appEventSubscription;
    QMetaObject::Connection m_faultSubscription;
    QMetaObject::Connection m_outageSubscription;
    // Monotonic milliseconds (Clock::monotonicMillis).
    std::optional<qint64> m_initCooldownUntil;
    QPointer<ClockTimer> m_detachTimer;
    QPointer<ClockTimer> m_idleRefresh;
    std::optional<QString> m_printerFault;
    QList<QVariantMap> m_foundPrinters;
    bool m_scanning = false;
    bool m_usbConnected = false;
    std::optional<qint64> m_lastDnpPoll;
    bool m_hardwareBusy = false;
    bool m_listenerHeldNoted = false;

    friend struct HardwareProviderTestAccess;
};
