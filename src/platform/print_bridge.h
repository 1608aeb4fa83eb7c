#pragma once

#include <QByteArray>
#include <QList>
#include <QSizeF>
#include <QString>
#include <qcoro/qcorotask.h>

#include "platform/print_spooler.h"

class SerialExecutor;

// A printer as the print bridge reports it.
struct BridgePrinter {
    // The queue's device URI (the name when CUPS gives none).
    QString address;
    QString name;
    QString model;
    QString location;
    QString comment;
    bool isDefault = false;
    // Not stopped and accepting jobs.
    bool isAvailable = true;
};

// Lists the system's printers and prints a PDF directly to a named one, over
// CUPS, on the print I/O thread.
class PrintBridge {
public:
    explicit PrintBridge(SerialExecutor& io);
    virtual ~PrintBridge() = default;

    // Every queue of the CUPS server. Throws std::runtime_error when CUPS
    // cannot be asked.
    virtual QCoro::Task<QList<BridgePrinter>> listPrinters();
    // Sends the PDF as one job named jobName; the job carries the page size
    // (points, in the page's orientation) as its "media". ok when CUPS took
    // the whole document, with the job's id to follow it by; onCreated is
    // told that id before the document goes (as the spooler's page jobs).
    virtual QCoro::Task<SpooledJob> printPdf(QString printerName, QString jobName, QByteArray pdf,
                                             QSizeF pagePoints, JobCreated onCreated = {});

    // The blocking forms, for the print I/O thread.
    struct Listing {
        QList<BridgePrinter> printers;
        QString error;
    };
    static Listing listPrintersNow();
    static SpooledJob printPdfNow(const QString& printerName, const QString& jobName,
                                  const QByteArray& pdf, const QSizeF& pagePoints,
                                  const JobCreatedGate& onCreated = {});
    // The PWG media name the job of that page carries.
    static QString mediaForPage(const QSizeF& pagePoints);

protected:
    SerialExecutor& m_io;
};
