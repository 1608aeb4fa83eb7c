#pragma once

#include <optional>

#include <QString>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

class HardwareService;
class PrinterAdapter;

// How a print call ended; callers branch on it, never on the message text.
enum class PrintOutcome { success, error, busy };

// The print result map ({"status": "success"} or {"status": "error",
// "message": …, ["rawStatus": …]}) and its outcome.
struct PrintAnswer {
    PrintOutcome outcome = PrintOutcome::error;
    QVariantMap result;

    bool succeeded() const { return outcome == PrintOutcome::success; }
    QString message() const;
};

// The one entry through which every flow prints an image file. One job at
// a time in the whole booth: a call while one runs is answered busy at once.
class PrinterService {
public:
    virtual ~PrinterService() = default;

    // The booth's print entry (over PrinterDispatcher::instance()), or the
    // one a test put in its place.
    static PrinterService& instance();
    // Replaces the instance (tests); null puts the booth's back.
    static void setInstance(PrinterService* service);

    virtual bool isBusy() const = 0;
    // Copies below 1 are refused. params are the job's parameters; the
    // entry completes its copy of them (the Epson media type) but no driver
    // takes them.
    virtual QCoro::Task<PrintAnswer> printImageAuto(QString imagePath, std::optional<QString> brand,
                                                    int copies, std::optional<QString> cutMode,
                                                    QVariantMap params = {}) = 0;
};

// The booth's print entry: guards the one job, completes the parameters and
// hands the job to the dispatcher.
class DispatchingPrinterService : public PrinterService {
public:
    DispatchingPrinterService(HardwareService& hardware, PrinterAdapter& dispatcher);

    bool isBusy() const override { return m_busy; }
    // Throws std::logic_error when the hardware service has no platform
    // object yet (and errors of the driver); the busy flag is cleared first.
    QCoro::Task<PrintAnswer> printImageAuto(QString imagePath, std::optional<QString> brand,
                                            int copies, std::optional<QString> cutMode,
                                            QVariantMap params = {}) override;

    // The parameters of the last job as completed.
    QVariantMap lastParams() const { return m_lastParams; }

    static PrintAnswer busyAnswer();

private:
    HardwareService& m_hardware;
    PrinterAdapter& m_dispatcher;
    bool m_busy = false;
    QVariantMap m_lastParams;
};
