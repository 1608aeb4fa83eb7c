// The printed-here store over a file of any content: what it keeps stays
// within its bounds, and what it writes back it reads again whole.
#include <QFile>

#include "fuzz_files.h"
#include "fuzz_support.h"
#include "printing/printed_here_store.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silenceQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString path = fuzzScratchFolder().filePath(QStringLiteral("printed_here.json"));
    QFile::remove(path + QStringLiteral(".corrupt"));
    placeFile(path, fuzzBytes(data, size));
    PrintedHereStore store(path);
    const int kept = store.entryCount();
    // Prints in hand are bounded by the file alone: none is dropped.
    const int ended = kept - int(store.printsInHand().size());
    FUZZ_CHECK(ended >= 0 &&
               ended <= PrintedHereStore::kMaxPrintedHere + PrintedHereStore::kMaxHandedOver +
                            PrintedHereStore::kMaxAwaitingTask + PrintedHereStore::kMaxGivenUp);
    // A store it could not read was moved aside, never left to be read again.
    FUZZ_CHECK(QFile::exists(path) || QFile::exists(path + QStringLiteral(".corrupt")));
    for (const PrintedHereStore::PendingReport& due : store.reportsDue())
        FUZZ_CHECK(store.isPrintedHere(due.printId));
    for (const PrintedHereStore::PrintInHand& print : store.printsInHand()) {
        FUZZ_CHECK(print.copies >= 1 && print.copies <= PrintedHereStore::kMaxJobsInHand);
        FUZZ_CHECK(print.jobs.size() <= PrintedHereStore::kMaxJobsInHand);
        FUZZ_CHECK(print.printId || !print.resultId.isEmpty());
        FUZZ_CHECK(print.serial >= 1 && print.serial <= PrintedHereStore::kMaxSerial);
        FUZZ_CHECK(!print.outcome ||
                   print.outcome->printError.size() <= PrintedHereStore::kMaxPrintErrorChars);
        for (const PrintedHereStore::QueuedJob& job : print.jobs)
            FUZZ_CHECK(job.jobId > 0 && !job.queue.isEmpty());
    }
    FUZZ_CHECK(store.givenUpJobs().size() <= PrintedHereStore::kMaxGivenUp);

    // The booth goes on printing: the file it writes is its own to read.
    store.addPrintedHere(-1, QStringLiteral("fuzz"));
    FUZZ_CHECK(QFile(path).size() <= PrintedHereStore::kMaxFileBytes);
    QFile::remove(path + QStringLiteral(".corrupt"));
    const PrintedHereStore again(path);
    FUZZ_CHECK(!QFile::exists(path + QStringLiteral(".corrupt")));
    FUZZ_CHECK(again.isPrintedHere(-1));
    FUZZ_CHECK(again.entryCount() == store.entryCount());
    return 0;
}
