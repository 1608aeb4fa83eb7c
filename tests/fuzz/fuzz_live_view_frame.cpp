// One Live View frame of the DSLR as the preview decodes it in its worker.
#include "camera/ui/camera_preview_view.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silenceQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QImage frame = DslrLiveView::decodeFrame(fuzzBytes(data, size));
    // No frame larger than a Live View frame can be (16 megapixels).
    if (!frame.isNull()) FUZZ_CHECK(qint64(frame.width()) * frame.height() <= 16LL * 1024 * 1024);
    return 0;
}
