// The strip template record and the style-list answer that carries it.
#include <cmath>

#include "app/json.h"
#include "frames/image_stitch_service.h"
#include "frames/multi_grid_template.h"
#include "fuzz_support.h"
#include "multigrid/strip_answers.h"

namespace {

// The compositor sizes its canvas from this; NaN or a side that is not
// positive would give no strip or a wrong one.
void checkLayout(const MultiGridTemplate& layout) {
    const QSizeF half = ImageStitchService::stripHalfSize(layout);
    FUZZ_CHECK(half.width() > 0 && half.height() > 0);
    for (const TemplateSlot& slot : layout.gridList) {
        FUZZ_CHECK(std::isfinite(slot.x) && std::isfinite(slot.y));
        FUZZ_CHECK(std::isfinite(slot.width) && std::isfinite(slot.height));
    }
    (void)layout.previewUrl();
    (void)layout.toString();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silenceQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Json value = parseJsonBytes(fuzzBytes(data, size));
    if (value.is_discarded()) return 0;

    // Every refusal is the reader's own error; anything else escaping would
    // end the strip flow on an unexpected exception.
    try {
        checkLayout(MultiGridTemplate::fromJson(value));
    } catch (const TemplateTypeError&) {
    }
    try {
        for (const MultiGridTemplate& layout : StripAnswers::templatesFrom(value))
            checkLayout(layout);
    } catch (const TemplateTypeError&) {
    }
    try {
        (void)StripAnswers::envelopeMessage(value, QStringLiteral("fallback"));
    } catch (const StripAnswerError&) {
    }
    try {
        FUZZ_CHECK(StripAnswers::dataMap(value).is_object());
    } catch (const StripAnswerError&) {
    }
    (void)StripAnswers::messageForLog(value);
    return 0;
}
