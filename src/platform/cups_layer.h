#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QSizeF>
#include <QString>

#include "platform/job_created.h"
#include "platform/print_bridge.h"
#include "platform/print_spooler.h"

// Every call the booth makes into CUPS, behind one interface: the code lives
// in the module liblumora_cups.so beside the executable (BoothModule), so
// that CUPS with GnuTLS, Kerberos and Avahi is loaded when the booth first
// prints or asks a printer, not at every start. The calls block; the
// spooler and the bridge make them on their print I/O thread.
class CupsLayer {
public:
    // The layer, loaded on first use; null when the module is missing or
    // cannot be loaded (logged once).
    static CupsLayer* get();

    virtual ~CupsLayer() = default;

    // The forms of PrintSpooler's and PrintBridge's blocking calls.
    virtual QString portName(const QString& printerName) = 0;
    virtual int jobCount(const QString& printerName) = 0;
    virtual SpoolerPageSize pageSize(const QString& printerName) = 0;
    // makePdf makes the job's document for the queue's page (its size and
    // resolution, as pageSize answers them); an empty one fails the job
    // before it is made. onCreated is told the job's id before the document
    // goes (as CupsJob::submit's).
    virtual SpooledJob printPage(
        const QString& printerName, const QString& documentName,
        const std::function<QByteArray(const SpoolerPageSize& page)>& makePdf,
        const JobCreatedGate& onCreated) = 0;
    virtual std::optional<SpoolerQueueState> queueState(const QString& printerName) = 0;
    virtual bool resumeQueue(const QString& printerName, QString* error) = 0;
    virtual bool acceptJobs(const QString& printerName, QString* error) = 0;
    virtual SpoolerJobState jobState(int jobId) = 0;
    virtual bool cancelJob(int jobId, QString* error) = 0;
    virtual std::optional<bool> keepsJobHistory() = 0;
    virtual PrintBridge::Listing listPrinters() = 0;
    virtual SpooledJob printPdf(const QString& printerName, const QString& jobName,
                                const QByteArray& pdf, const QString& media,
                                const JobCreatedGate& onCreated) = 0;
    // The PWG media name of a page size in hundredths of millimetres.
    virtual QString mediaName(int widthHundredthsMm, int lengthHundredthsMm) = 0;
};
