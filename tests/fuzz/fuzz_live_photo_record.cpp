// The live camera wall's stored photo list: each record as the provider
// reads it back from the preferences, and what it writes again.
#include "app/json.h"
#include "fuzz_support.h"
#include "guest/live_camera_provider.h"
#include "session/session_records.h"

namespace {

void checkRecord(const Json& item) {
    LivePhotoRecord record;
    try {
        record = LivePhotoRecord::fromMap(item);
    } catch (const RecordFormatError&) {
        return;
    }
    // A record read back is written the same way again: the list survives
    // any number of saves and loads.
    const Json stored = record.toMap();
    // The eight keys, and the copy's and source's only where the record has them.
    const std::size_t extra = std::size_t(bool(record.copyName)) + bool(record.sourceSize) +
                              bool(record.sourceModifiedMs);
    FUZZ_CHECK(stored.is_object() && stored.size() == 8 + extra);
    const LivePhotoRecord again = LivePhotoRecord::fromMap(parseJsonBytes(dumpJson(stored)));
    FUZZ_CHECK(again.toMap() == stored);
    FUZZ_CHECK(again.id == record.id && again.localPath == record.localPath);
    FUZZ_CHECK(again.uploadStatus == record.uploadStatus);
    // A copy is always a file of the copy folder.
    FUZZ_CHECK(!again.copyName || (again.copyName == record.copyName &&
                                   !again.copyName->contains(QLatin1Char('/')) &&
                                   !again.copyName->startsWith(QLatin1Char('.'))));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silenceQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Json list = parseJsonBytes(fuzzBytes(data, size));
    if (list.is_discarded()) return 0;
    if (list.is_array()) {
        for (const Json& item : list) checkRecord(item);
    } else {
        checkRecord(list);
    }
    return 0;
}
