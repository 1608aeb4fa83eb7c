// The curve table parser (the "REC" rows of the built-in tone-curve table).
#include <cmath>

#include <QString>

#include "fuzz_support.h"
#include "imaging/lut_service.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silenceQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QList<float> table = LutService::parseCurveCsv(QString::fromUtf8(fuzzBytes(data, size)));
    // The curve stage indexes 3 x 21 knots without checking.
    FUZZ_CHECK(table.size() == 63);
    for (const float value : table) FUZZ_CHECK(std::isfinite(value));
    return 0;
}
