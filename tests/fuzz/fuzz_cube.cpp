// The ".cube" parser: a file the operator drops into the LUT folder.
#include <cmath>

#include "fuzz_support.h"
#include "imaging/lut_service.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silenceQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = fuzzBytes(data, size);
    const LutCube cube = LutService::parseCubeUtf8(bytes);
    if (cube.isFallback()) {
        FUZZ_CHECK(cube == LutCube::fallback());
        return 0;
    }
    // A cube the engine applies: a whole grid of finite values, or the
    // engine reads past the table or paints a colour region black.
    FUZZ_CHECK(cube.size >= 2 && cube.size <= 256);
    FUZZ_CHECK(cube.isApplicable());
    FUZZ_CHECK(cube.data.size() == cube.expectedValueCount());
    for (const float value : cube.data) FUZZ_CHECK(std::isfinite(value));
    return 0;
}
