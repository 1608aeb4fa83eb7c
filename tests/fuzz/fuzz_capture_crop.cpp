// The capture's crop to what the preview showed: a capture of any bytes
// (a camera's still or Live View frame), any preview hint and slot shape.
#include <cmath>

#include <fuzzer/FuzzedDataProvider.h>

#include "camera/capture_crop.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silenceQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const bool mirrored = input.ConsumeBool();
    const int quarterTurns = input.ConsumeIntegralInRange(0, 3);
    const int hintHeight = input.ConsumeIntegralInRange(-10, 5000);
    const int hintWidth = input.ConsumeIntegralInRange(-10, 5000);
    std::optional<double> slotRatio;
    if (input.ConsumeBool()) slotRatio = input.ConsumeFloatingPoint<double>();
    const std::vector<std::uint8_t> rest = input.ConsumeRemainingBytes<std::uint8_t>();
    const QByteArray bytes = fuzzBytes(rest.data(), rest.size());

    const std::optional<CaptureCrop> crop =
        cropCaptureToPreview(bytes, mirrored, quarterTurns, hintHeight, hintWidth, slotRatio);
    if (!crop) return 0;
    FUZZ_CHECK(!crop->image.isNull());
    FUZZ_CHECK(crop->image.width() == crop->width && crop->image.height() == crop->height);
    FUZZ_CHECK(crop->width >= 1 && crop->height >= 1);
    FUZZ_CHECK(std::max(crop->width, crop->height) <= kMaxCaptureSide);
    return 0;
}
