/*
 * Maps the session's enums to their stored integers or keys and back, checking a value before it
 * is cast.
 */
#include "session/session_records.h"

std::optional<GenderCode> genderCodeFromInt(qint64 value) {
    // Relies on the codes running from 0 without gaps, so the array's size is the upper bound: 6
    // passes, while 7 and -1 give none.
    if (value < 0 || value >= static_cast<qint64>(kAllGenderCodes.size())) return std::nullopt;
    return static_cast<GenderCode>(value);
}

namespace {
// Indexed by GenerationStep, so the order must match the enum; a new step also needs the loop
// bound below raised.
const char* const kStepKeys[] = {"step_designing", "step_processing", "step_compositing"};
}  // namespace

QString generationStepKey(GenerationStep step) {
    return QString::fromLatin1(kStepKeys[static_cast<int>(step)]);
}

std::optional<GenerationStep> parseGenerationStep(const QString& key) {
    for (int i = 0; i < 3; ++i) {
        if (key == QLatin1String(kStepKeys[i])) return static_cast<GenerationStep>(i);
    }
    return std::nullopt;
}

int livePhotoUploadStatusIndex(LivePhotoUploadStatus status) { return static_cast<int>(status); }

Json writeLivePhotoUploadStatus(LivePhotoUploadStatus status) {
    return Json(livePhotoUploadStatusIndex(status));
}

LivePhotoUploadStatus readLivePhotoUploadStatus(const Json& value) {
    if (value.is_null()) return LivePhotoUploadStatus::idle;
    // The float 2.0 or the text "2" throws as well.
    if (!value.is_number_integer()) {
        throw RecordFormatError(std::string("uploadStatus must be an integer, not ") +
                                value.type_name());
    }
    const auto index = value.get<qint64>();
    if (index < 0 || index > livePhotoUploadStatusIndex(LivePhotoUploadStatus::failed)) {
        throw RecordFormatError("uploadStatus " + std::to_string(index) + " is outside 0..3");
    }
    return static_cast<LivePhotoUploadStatus>(index);
}
