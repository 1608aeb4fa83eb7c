/*
 * Answers print calls with a preset result instead of printing. printImageAuto() records each
 * call, turns it away while isBusy() holds, and otherwise returns the preset answer, first waiting
 * on the gate's signal if hold() was called.
 */
#include "support/fake_printer_service.h"

#include <qcoro/qcorosignal.h>

#include "printing/printer_maps.h"

FakePrinterService::FakePrinterService() {
    answerSuccess();
    PrinterService::setInstance(this);
}

FakePrinterService::~FakePrinterService() { PrinterService::setInstance(nullptr); }

void FakePrinterService::answerSuccess() { m_answer = {PrintOutcome::success, printSuccess()}; }

void FakePrinterService::answerError(const QString& message) {
    m_answer = {PrintOutcome::error, printError(message)};
}

void FakePrinterService::release() {
    // Cleared before the signal, so a call made by a resumed caller is not held again.
    m_holding = false;
    emit m_gate.opened();
}

QCoro::Task<PrintAnswer> FakePrinterService::printImageAuto(QString imagePath,
                                                            std::optional<QString> brand,
                                                            int copies,
                                                            std::optional<QString> cutMode,
                                                            QVariantMap params) {
    m_calls.append({imagePath, brand, copies, cutMode, params});
    if (isBusy())
        co_return PrintAnswer{PrintOutcome::busy,
                              printError(QStringLiteral("打印机正忙，请稍后重试"))};
    m_busy = true;
    if (m_holding) co_await qCoro(&m_gate, &FakePrintGate::opened);
    // The answer is read only after the wait, so one set while the call was held is the one
    // delivered.
    m_busy = false;
    // A copy: QCoro moves from an lvalue handed to co_return.
    co_return PrintAnswer(m_answer);
}
