// parseJsonBytes and what the booth does with every parsed answer: prints
// it, masks it for the log and reads values by their text form.
#include "api/log_masking.h"
#include "app/json.h"
#include "fuzz_support.h"

namespace {

// Every member named like a secret, at any depth, carries only the mask.
void checkMasked(const Json& value) {
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (LogMasking::isSecretKey(jsonText(it.key()))) {
                FUZZ_CHECK(it.value() == Json(jsonKey(LogMasking::kMask)));
            } else {
                checkMasked(it.value());
            }
        }
    } else if (value.is_array()) {
        for (const Json& item : value) checkMasked(item);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silenceQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Json value = parseJsonBytes(fuzzBytes(data, size));
    if (value.is_discarded()) return 0;

    const QByteArray text = dumpJson(value);
    const Json again = parseJsonBytes(text);
    FUZZ_CHECK(!again.is_discarded());
    FUZZ_CHECK(again == value);

    const Json masked = LogMasking::masked(value);
    checkMasked(masked);
    FUZZ_CHECK(LogMasking::masked(masked) == masked);
    (void)LogMasking::maskedText(value);
    return 0;
}
