#pragma once

#include <exception>
#include <functional>
#include <optional>

#include <QByteArray>
#include <QString>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include "app/json.h"

class AppLocalizations;
class HardwareProvider;

// The flows that print a result; each has its own route and log texts.
enum class PrintFlow {
    guestPrint,  // the print screen
    stripPrint,  // the strip result screen
    reprint,     // the reprint history
    liveCamera,  // the live camera: the cloud queue only
};

// The printer as the flow saw it when the print was asked for.
struct PrinterSeen {
    bool here = false;  // connected, with a brand
    bool ready = true;
    QString statusMessage;

    static PrinterSeen of(const HardwareProvider* printer);
};

// Where a print goes.
enum class PrintRoute {
    here,   // this booth's printer, after the job before it when one runs
    cloud,  // the backend's cloud print queue
    none,   // nowhere: offline without a printer, or a local record that
            // the cloud queue cannot print
};

// What a result to print is: its picture, its copies, its style's clip code,
// who it belongs to and how the flow that prints it chooses its route.
struct PrintChainRequest {
    // The log tag of the flow that prints ("[PrintScreen] " …).
    QString logTag;
    PrintFlow flow = PrintFlow::guestPrint;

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

    // The backend result, marked printed here once it is on paper so that
    // no cloud queue prints it again; none for a result of this booth alone.
    std::optional<QString> resultId;
    QString drawId;
    // How the print is recorded with the backend after it succeeded: not
    // at all, in the background (the flow goes on at once) or before the
    // outcome is answered.
    enum class Record { none, inBackground, beforeAnswer };
    Record record = Record::none;

    // What the route is chosen by.
    PrinterSeen printer;
    bool offline = false;
    // The printer's status words are read in the locale's language.
    bool english = false;
    // False for a local record of this booth: the cloud queue has nothing of it.
    bool cloudAllowed = true;

    // Called once, when the picture is ready and the job goes to the printer
    // (waiting false) or waits for the job before it (waiting true). The
    // print runs on after it: a screen may leave then.
    std::function<void(bool waiting)> onHandedOver;
};

// How one print ended.
struct PrintChainOutcome {
    enum class Kind {
        printed,  // on this booth's printer, every copy
        queued,   // in the backend's cloud print queue
        noImage,  // no picture to print; see image
        busy,     // the print entry answered busy
        failed,   // the printer or the backend refused; see message
        noRoute,  // no way to print it (PrintRoute::none)
    };
    // Why there was no picture.
    enum class Image { ok, missing, writeFailed, downloadFailed, notAnImage };

    Kind kind = Kind::failed;
    Image image = Image::ok;
    PrintRoute route = PrintRoute::here;
    // The print waited for the job before it.
    bool waited = false;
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

// The answer to a cloud submit: the backend's envelope, or the failure of the request.
struct CloudSubmit {
    Json answer;
    std::exception_ptr error;

    bool queued() const;
    std::optional<qint64> printId() const;
    // The envelope's "message"; empty when it had none or the request failed.
    QString message() const;
};

// The one print chain below every flow that prints a result. It chooses the
// route (this booth's printer, the cloud queue, or none) and holds the one
// cloud submit. On this booth's printer it prepares the picture in the
// private temporary folder, maps the clip code to the cut mode, waits its
// turn for as long as another job holds the printer, prints once through
// PrinterService, removes the files it made, and only when every
// copy is on paper marks the result printed here and records the print with
// the backend. Holds only values, so it runs to its end after a screen left.
// A print that waited and did not come out is told to the operator
// (PrintTurns::unprinted): the guest was told it would print.
namespace PrintChain {

// A waiting print wakes when a job ends or the line moves; it also looks
// this often, for a job started outside the chain and the cloud queue.
inline constexpr int kTurnRecheckMs = 5000;

// The route of the request, by its flow:
// - guestPrint: here with a printer here, and always offline; else the cloud;
// - stripPrint: here with a printer here; else the cloud online, none offline;
// - reprint: here with a printer here that is neither busy nor unready;
//   else the cloud, or none for a local record;
// - liveCamera: the cloud.
PrintRoute routeFor(const PrintChainRequest& request);
// Whether a reprint takes the printer for busy: not ready, the print entry
// busy, or a status text that reads printing or busy in the locale's words.
bool busyForReprint(const PrinterSeen& printer, bool english);

// The whole print: the route, then this booth's printer or the cloud queue.
// A reprint the print entry answered busy goes to the cloud queue instead
// (none for a local record).
QCoro::Task<PrintChainOutcome> print(PrintChainRequest request);
// The print on this booth's printer.
QCoro::Task<PrintChainOutcome> printHere(PrintChainRequest request);
// The one submit of a result to the backend's cloud print queue. A task it
// queued is kept as handed over on purpose, so that this booth's queue
// prints it when it pulls it.
QCoro::Task<CloudSubmit> submitToCloud(QString logTag, QString resultId, QString drawId,
                                       int copies);
// After a print on paper: marks the result printed here, submits the task
// and reports it printed, so that the backend hands it to no queue; a report
// not taken is sent again (LocalPrintReports). Failures are only logged.
QCoro::Task<> recordPrinted(PrintFlow flow, QString logTag, QString resultId, QString drawId,
                            int copies);

// The print id of a submit answer with "code" 0: data's "printId", else its
// "id", else data itself, as an integer or a decimal text.
std::optional<qint64> printIdOf(const Json& answer);

// What a flow tells the guest when its print is handed over: the job went to
// the printer, or waits for the job before it. Never that it is printed.
QString handedOverText(bool waiting, const AppLocalizations* l10n);

}  // namespace PrintChain
