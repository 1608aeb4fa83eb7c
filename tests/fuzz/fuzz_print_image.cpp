// The print preparation of a print file (a backend's picture): its decode
// within the booth's limit and its fit onto a page.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_support.h"
#include "imaging/image_engine.h"
#include "platform/booth_module.h"
#include "printing/print_image_preparation.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silenceQtMessages();
    BoothModule::setDirectory(QStringLiteral(LUMORA_MODULE_DIR));
    // Without its engine every decode is refused, and nothing is fuzzed.
    FUZZ_CHECK(ImageEngine::get() != nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    // Small pages: the fit's work grows with the page, not with the input.
    const int pageWidth = input.ConsumeIntegralInRange(1, 320);
    const int pageHeight = input.ConsumeIntegralInRange(1, 320);
    const std::vector<std::uint8_t> rest = input.ConsumeRemainingBytes<std::uint8_t>();
    const QByteArray bytes = fuzzBytes(rest.data(), rest.size());

    if (const std::optional<BgrImage> picture = PrintImageDecoder::decodeBgr(bytes)) {
        FUZZ_CHECK(picture->width >= 1 && picture->height >= 1);
        FUZZ_CHECK(picture->pixels.size() == qsizetype(picture->width) * picture->height * 3);
    }
    if (const std::optional<PageImage> page = fitImageToPage(bytes, pageWidth, pageHeight)) {
        // Exactly the page the driver sends: a shorter buffer would be
        // read past, a longer one printed skewed.
        FUZZ_CHECK(page->width == pageWidth && page->height == pageHeight);
        FUZZ_CHECK(page->pixels.size() == qsizetype(pageWidth) * pageHeight * 3);
    }
    return 0;
}
