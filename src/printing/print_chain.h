#pragma once

#include <exception>
#include <optional>

#include <QByteArray>
#include <QString>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include "app/json.h"

// What a result to print is: its picture, its copies, its style's clip code
// and who it belongs to.
struct PrintChainRequest {
    // The log tag of the flow that prints ("[PrintScreen] " …).
    QString logTag;

    // The picture, tried in this order: bytes written to a new private file
    // named bytesPrefix + unique part + bytesSuffix; a local file used as it
    // is (never removed); an address downloaded to a new private file named
    // downloadPrefix + unique part + ".jpg" (it must be a JPEG or PNG).
    QByteArray bytes;
    QString bytesPrefix = QStringLiteral("temp_print_");
    QString bytesSuffix = QStringLiteral(".jpg");
    QString localPath;
    QString address;
    QString downloadPrefix = QStringLiteral("download_print_");

    std::optional<QString> brand;
    int copies = 1;
    // The style's or template's clip code, as the backend or the template
    // names it (a text, a number or a map with a "code"); mapped here only.
    Json clipType;
    QVariantMap params;

    // The backend result, marked printed once it is on paper so that no
    // cloud queue prints it again; none for a result of this booth alone.
    std::optional<QString> resultId;
    QString drawId;
    // How the print is recorded with the backend after it succeeded: not
    // at all, in the background (the flow goes on at once) or before the
    // outcome is answered.
    enum class Record { none, inBackground, beforeAnswer };
    Record record = Record::none;
};

// How one print ended.
struct PrintChainOutcome {
    enum class Kind {
        printed,    // on this booth's printer
        queued,     // in the backend's cloud print queue
        noImage,    // no picture to print; see image
        busy,       // the printer was printing another job
        failed,     // the printer or the backend refused; see message
    };
    // Why there was no picture.
    enum class Image { ok, missing, writeFailed, downloadFailed, notAnImage };

    Kind kind = Kind::failed;
    Image image = Image::ok;
    // The failure's raw text: the printer's message, the backend's
    // "message" (empty when it gave none), or the thrown error's text.
    QString message;
    // The printer's answer (it tells the copies printed of a failed job).
    QVariantMap result;
    // A failure that was thrown, for flows that render it themselves.
    std::exception_ptr error;

    bool printed() const { return kind == Kind::printed; }
    bool queued() const { return kind == Kind::queued; }
};

// The one print chain below every screen that prints a result: prepares the
// picture in the private temporary folder, maps the clip code to the cut
// mode, prints through PrinterService, removes the files it made, and only
// when the printer took the job marks the result printed and records the
// print with the backend. Without a printer here the result goes to the
// cloud queue instead. Holds only values, so it runs to its end after a screen left.
namespace PrintChain {

// The print on this booth's printer.
QCoro::Task<PrintChainOutcome> printHere(PrintChainRequest request);
// Queues the result in the backend's cloud print queue: queued, or failed
// with the backend's message (empty when it gave none) or the thrown error.
QCoro::Task<PrintChainOutcome> queueToCloud(QString logTag, QString resultId, QString drawId,
                                            int copies);
// After a print on paper: submits the task and reports it printed, so the
// backend hands it to no queue. Failures are only logged.
QCoro::Task<> recordPrinted(QString logTag, QString resultId, QString drawId, int copies);

// The print id of a submit answer with "code" 0: data's "printId", else its
// "id", else data itself, as an integer or a decimal text.
std::optional<qint64> printIdOf(const Json& answer);

}  // namespace PrintChain
