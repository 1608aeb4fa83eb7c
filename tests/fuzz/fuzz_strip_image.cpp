// The strip's picture decode (compositor and shot pipeline): full size or
// scaled to a width, upright or as stored, within the bitmap limit.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_support.h"
#include "frames/strip_image_codec.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silenceQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const int targetWidth = input.ConsumeBool() ? 0 : input.ConsumeIntegralInRange(1, 2400);
    const auto orientation = input.ConsumeBool() ? StripImageCodec::Orientation::upright
                                                 : StripImageCodec::Orientation::asStored;
    const std::vector<std::uint8_t> rest = input.ConsumeRemainingBytes<std::uint8_t>();
    const QByteArray bytes = fuzzBytes(rest.data(), rest.size());

    QImage image;
    try {
        image = StripImageCodec::decode(bytes, targetWidth, orientation);
    } catch (const StripImageError&) {
        return 0;
    }
    FUZZ_CHECK(!image.isNull());
    FUZZ_CHECK(StripImageCodec::fitsBitmapLimit(image.size()));
    return 0;
}
