// The CUPS status readers: the printer status stand-ins (queue state,
// reasons, accepting, the first marker level) and the print layer's queue
// reader, over IPP answers of any content from a CUPS server on loopback
// (the input is the answer's attribute groups).
// The stand-in is compiled in here, so that its port table is emptied
// between inputs.
#define LUMORA_VENDORSTAT_DNP
#include <algorithm>

#include "fuzz_support.h"
#include "platform/cups_queue.h"
#include "platform/vendor_status/vendor_status.cpp"
#include "support/ipp_answer_server.h"

namespace {

IppAnswerServer* g_server = nullptr;

constexpr int32_t kStatuses[] = {kIdle,     kPrinting,  kPaperEnd,     kRibbonEnd,     kCoverOpen,
                                 kPaperJam, kQueueGone, kQueueStopped, kQueueRejecting};

void standIns() {
    {
        std::lock_guard lock(g_mutex);
        g_ports.clear();
    }
    const int32_t port = PortInitialize(u"fuzz");
    FUZZ_CHECK(port == -1 || port == 0);
    const int32_t status = GetStatus(port);
    FUZZ_CHECK(std::find(std::begin(kStatuses), std::end(kStatuses), status) !=
               std::end(kStatuses));
    FUZZ_CHECK(GetMediaCounter(port) >= -1);
}

void queueReader() {
    CupsQueue::Connection connection;
    FUZZ_CHECK(connection.isOpen());
    QString error;
    if (const std::optional<CupsQueue::QueueInfo> info =
            CupsQueue::queueInfo(connection, QStringLiteral("fuzz"), &error)) {
        FUZZ_CHECK(info->name == QLatin1String("fuzz"));
        FUZZ_CHECK(!info->reasons.contains(QStringLiteral("none")));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silenceQtMessages();
    g_server = new IppAnswerServer();
    ::setenv("CUPS_SERVER", g_server->address().c_str(), 1);
    // No client.conf of the machine may send the readers elsewhere.
    ::setenv("CUPS_ENCRYPTION", "Never", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    g_server->setAttributes(std::string(reinterpret_cast<const char*>(data), size));
    standIns();
    queueReader();
    return 0;
}
