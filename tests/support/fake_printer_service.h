#pragma once

#include <optional>

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include "printing/printer_service.h"

// Opens the held answers of a FakePrinterService.
class FakePrintGate : public QObject {
    Q_OBJECT
signals:
    void opened();
};

// A print entry for flows under test: answers success, error or busy as the
// test says (copies below 1 are refused, as the booth's entry does), records
// every call, and can hold its answers until released.
// Installs itself as PrinterService::instance() for its lifetime.
class FakePrinterService : public PrinterService {
public:
    struct Call {
        QString imagePath;
        std::optional<QString> brand;
        int copies = 0;
        std::optional<QString> cutMode;
        QVariantMap params;
    };

    FakePrinterService();
    ~FakePrinterService() override;

    bool isBusy() const override { return m_busy || m_forceBusy; }
    QCoro::Task<PrintAnswer> printImageAuto(QString imagePath, std::optional<QString> brand,
                                            int copies, std::optional<QString> cutMode,
                                            QVariantMap params = {}) override;

    // The answer of the following calls (success until told otherwise).
    void answerSuccess();
    void answerError(const QString& message);
    // The answer of the following calls as it stands (a driver's result map).
    void answer(PrintAnswer answer) {
        m_answer = std::move(answer);
        m_throw.reset();
    }
    // Every following call fails with std::runtime_error(message).
    void answerThrow(const QString& message) { m_throw = message; }
    // Every call is answered busy, and isBusy() is true.
    void answerBusy(bool busy = true) { m_forceBusy = busy; }
    // Holds every answer until release(); isBusy() is true meanwhile.
    void hold() { m_holding = true; }
    void release();

    QList<Call> calls() const { return m_calls; }
    void clearCalls() { m_calls.clear(); }

private:
    QList<Call> m_calls;
    PrintAnswer m_answer;
    bool m_busy = false;
    bool m_forceBusy = false;
    bool m_holding = false;
    std::optional<QString> m_throw;
    FakePrintGate m_gate;
};
