/*
 * Runs calls into the printer status library as jobs handed to the base class's run(), where
 * Shared gives access to the loaded library and its functions. The three single calls use the
 * library only if it is already loaded, while queryStatus loads it itself and puts open, status
 * and media reading into one job. Port numbers returned by the two initialize calls are what
 * setCutterMode expects.
 */
#include "printing/dnp_status_library.h"

#include <string>

#include <qcoro/qcorofuture.h>

namespace {

using InitializeFn = int32_t (*)(const char16_t*);
using GetStatusFn = int32_t (*)(int32_t);
using CvGetStatusFn = int32_t (*)(int32_t, int32_t);
using CounterFn = int32_t (*)(int32_t);
using SetCutterModeFn = int32_t (*)(int32_t, uint32_t);

// Handed to the base class by the constructor; each name looked up with shared.function() below is
// in this list, and a new lookup needs its name here too.
const QStringList& functionNames() {
    static const QStringList names = {
        QStringLiteral("PortInitialize"),    QStringLiteral("CvInitialize"),
        QStringLiteral("GetStatus"),         QStringLiteral("CvGetStatus"),
        QStringLiteral("GetMediaCounter_R"), QStringLiteral("SetCutterMode"),
        QStringLiteral("GetPQTY"),           QStringLiteral("GetMediaCounter"),
        QStringLiteral("SetCommand")};
    return names;
}

}  // namespace

QString DnpStatusLibrary::libraryFileName() { return QStringLiteral("libCyStat64.so"); }

DnpStatusLibrary::DnpStatusLibrary(HardwareService& hardware)
    : StatusLibraryBinding(hardware, libraryFileName(), functionNames()) {}

QCoro::Task<qint32> DnpStatusLibrary::portInitialize(QString portName) {
    // The job runs on another thread, so the name is captured by value. Holding the future in a
    // local ends the lambda temporary before the coroutine suspends.
    QFuture<qint32> work = run([portName](Shared& shared) -> qint32 {
        // -1 reads as a port that did not open, just like a negative answer from the library.
        if (!shared.library) return -1;
        // The local keeps the text alive for the call. The library takes 16-bit characters, while
        // wchar_t has 32 bits on Linux.
        const std::u16string port = portName.toStdU16String();
        return shared.function<InitializeFn>("PortInitialize")(port.c_str());
    });
    co_return co_await work;
}

QCoro::Task<qint32> DnpStatusLibrary::cvInitialize(QString portName) {
    QFuture<qint32> work = run([portName](Shared& shared) -> qint32 {
        if (!shared.library) return -1;
        const std::u16string port = portName.toStdU16String();
        return shared.function<InitializeFn>("CvInitialize")(port.c_str());
    });
    co_return co_await work;
}

QCoro::Task<qint32> DnpStatusLibrary::setCutterMode(qint32 port, quint32 mode) {
    QFuture<qint32> work = run([port, mode](Shared& shared) -> qint32 {
        // Here 0 means failure, unlike the port calls, where 0 is a valid port number.
        if (!shared.library || port < 0) return 0;
        return shared.function<SetCutterModeFn>("SetCutterMode")(port, mode);
    });
    co_return co_await work;
}

QFuture<std::optional<DnpStatusReply>> DnpStatusLibrary::queryStatus(
    const DnpStatusRequest& request) {
    // A finished future is not handed out again, so a later query reads fresh values. A different
    // port or mode preference also starts its own job.
    if (m_pendingRequest && *m_pendingRequest == request && !m_pendingStatus.isFinished()) {
        return m_pendingStatus;
    }
    m_pendingRequest = request;
    m_pendingStatus = run([request](Shared& shared) -> std::optional<DnpStatusReply> {
        // loadNow() answers with an error text; empty means the library is loaded.
        if (!shared.loadNow().isEmpty()) return std::nullopt;
        const std::u16string port = request.portName.toStdU16String();
        const auto portInitialize = shared.function<InitializeFn>("PortInitialize");
        const auto cvInitialize = shared.function<InitializeFn>("CvInitialize");
        const auto getStatus = shared.function<GetStatusFn>("GetStatus");
        const auto cvGetStatus = shared.function<CvGetStatusFn>("CvGetStatus");
        int32_t number = -1;
        int32_t code = 0;
        // The status call must match the call that opened the port: cvGetStatus after
        // cvInitialize, getStatus after portInitialize. The preference only changes which pair is
        // tried first.
        if (request.preferCv) {
            if ((number = cvInitialize(port.c_str())) >= 0) {
                code = cvGetStatus(number, 0);
            } else if ((number = portInitialize(port.c_str())) >= 0) {
                code = getStatus(number);
            } else {
                return std::nullopt;
            }
        } else {
            if ((number = portInitialize(port.c_str())) >= 0) {
                code = getStatus(number);
            } else if ((number = cvInitialize(port.c_str())) >= 0) {
                code = cvGetStatus(number, 0);
            } else {
                return std::nullopt;
            }
        }
        const int32_t media = shared.function<CounterFn>("GetMediaCounter_R")(number);
        return DnpStatusReply{code, media};
    });
    return m_pendingStatus;
}
