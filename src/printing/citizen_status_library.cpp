/*
 * Runs the native status functions as work items on the library's thread and returns their results
 * as futures or coroutines. Each work item makes sure the library is loaded before it looks a
 * function up by name and calls it through the matching pointer type. Two of the operations expect
 * an earlier load, while queryStatus loads on demand and shares its pending future between equal
 * requests.
 */
#include "printing/citizen_status_library.h"

#include <string>

#include <qcoro/qcorofuture.h>

namespace {

using InitializeFn = int32_t (*)(const char16_t*);
using PortFn = int32_t (*)(int32_t);
using SetCutterModeFn = int32_t (*)(int32_t, uint32_t);

const QStringList& functionNames() {
    static const QStringList names = {QStringLiteral("PortInitialize"), QStringLiteral("GetStatus"),
                                      QStringLiteral("GetMediaCounter"),
                                      QStringLiteral("SetCutterMode")};
    return names;
}

}  // namespace

QString CitizenStatusLibrary::libraryFileName() { return QStringLiteral("libCZ01Stat64.so"); }

CitizenStatusLibrary::CitizenStatusLibrary(HardwareService& hardware)
    : StatusLibraryBinding(hardware, libraryFileName(), functionNames()) {}

QCoro::Task<qint32> CitizenStatusLibrary::portInitialize(QString portName) {
    QFuture<qint32> work = run([portName](Shared& shared) -> qint32 {
        // Nothing is loaded here: without a library the answer is -1, which counts as a failed
        // port like any negative number.
        if (!shared.library) return -1;
        const std::u16string port = portName.toStdU16String();
        return shared.function<InitializeFn>("PortInitialize")(port.c_str());
    });
    co_return co_await work;
}

QCoro::Task<qint32> CitizenStatusLibrary::setCutterMode(qint32 port, quint32 mode) {
    QFuture<qint32> work = run([port, mode](Shared& shared) -> qint32 {
        if (!shared.library || port < 0) return 0;
        return shared.function<SetCutterModeFn>("SetCutterMode")(port, mode);
    });
    co_return co_await work;
}

QFuture<CitizenStatusReply> CitizenStatusLibrary::queryStatus(const CitizenStatusRequest& request) {
    // Only an unfinished query is shared; once it has finished, the same request asks the printer
    // afresh, so a stale status is not served.
    if (m_pendingRequest && *m_pendingRequest == request && !m_pendingStatus.isFinished()) {
        return m_pendingStatus;
    }
    m_pendingRequest = request;
    // The request is captured by copy because the work may run after the caller's reference has
    // ended.
    m_pendingStatus = run([request](Shared& shared) -> CitizenStatusReply {
        if (!shared.loadNow().isEmpty()) {
            return {-1, -1,
                    QStringLiteral("Dll ") + request.libraryFileName +
                        QStringLiteral(" failed to load")};
        }
        const std::u16string port = request.portName.toStdU16String();
        const int32_t number = shared.function<InitializeFn>("PortInitialize")(port.c_str());
        if (number < 0) {
            return {-1, -1,
                    QStringLiteral("portInitialize failed with code: ") + QString::number(number)};
        }
        const int32_t code = shared.function<PortFn>("GetStatus")(number);
        const int32_t media = shared.function<PortFn>("GetMediaCounter")(number);
        return {code, media, std::nullopt};
    });
    return m_pendingStatus;
}
