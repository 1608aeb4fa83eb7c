#pragma once

#include <array>
#include <optional>
#include <stdexcept>
#include <string>

#include <QString>

#include "app/json.h"
#include "app/shared_enums.h"

// A stored or received record that cannot be read.
class RecordFormatError : public std::runtime_error {
public:
    explicit RecordFormatError(const std::string& message) : std::runtime_error(message) {}
};

// The guest category, sent to the backend as its integer.
enum class GenderCode : int {
    femaleAdult = 0,
    couple = 1,
    maleAdult = 2,
    femaleChild = 3,
    maleChild = 4,
    femaleSenior = 5,
    maleSenior = 6,
};

// The category a new session starts with.
inline constexpr GenderCode kDefaultGenderCode = GenderCode::couple;

// Every category, in the order the catalogue preload requests them.
inline constexpr std::array<GenderCode, 7> kAllGenderCodes{
    GenderCode::femaleAdult, GenderCode::couple,    GenderCode::maleAdult,
    GenderCode::femaleChild, GenderCode::maleChild, GenderCode::femaleSenior,
    GenderCode::maleSenior};

inline constexpr int toInt(GenderCode code) { return static_cast<int>(code); }
// None for an integer outside 0 to 6.
std::optional<GenderCode> genderCodeFromInt(qint64 value);

// The stages a single-photo generation passes, in this order.
enum class GenerationStep { designing, processing, compositing };

// The key kept in the session and turned into texts by the screens:
// "step_designing", "step_processing", "step_compositing".
QString generationStepKey(GenerationStep step);
std::optional<GenerationStep> parseGenerationStep(const QString& key);

// LivePhotoUploadStatus is stored by its position, 0 to 3.
int livePhotoUploadStatusIndex(LivePhotoUploadStatus status);
Json writeLivePhotoUploadStatus(LivePhotoUploadStatus status);
// Absent (a null value) reads as idle; an integer 0 to 3 as that status.
// Anything else throws RecordFormatError.
LivePhotoUploadStatus readLivePhotoUploadStatus(const Json& value);
