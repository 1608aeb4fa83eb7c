// A live camera photo from the hot folder: the check that it is whole
// (refused unless it decodes to its end within the limit) and the page's
// preview and thumbnail decodes.
#include <fuzzer/FuzzedDataProvider.h>

#include "app/image_limits.h"
#include "camera/photo_file_check.h"
#include "fuzz_files.h"
#include "fuzz_support.h"
#include "guest/live_photo_images.h"

namespace {
unsigned g_count = 0;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silenceQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The check remembers the last files it found whole by path, size and
    // time: each input gets a name of its own for a while.
    const QString path =
        fuzzScratchFolder().filePath(QStringLiteral("photo-%1").arg(++g_count % 1000));
    placeFile(path, fuzzBytes(data, size));

    const bool whole = !PhotoFileCheck::refusalReason(path).has_value();
    for (const int width : {LivePhotoImages::kPreviewWidth, LivePhotoImages::kThumbnailWidth}) {
        const QImage image = LivePhotoImages::decodeAtWidth(path, width);
        // A photo let onto the wall is shown, never a blank tile.
        FUZZ_CHECK(!whole || !image.isNull());
        if (image.isNull()) continue;
        FUZZ_CHECK(image.width() <= width);
        FUZZ_CHECK(ImageLimits::fitsDecodedArea(image.size()));
    }
    return 0;
}
