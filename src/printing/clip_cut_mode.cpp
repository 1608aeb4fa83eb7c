/*
 * Reduces the clip type, or the code inside an object, to trimmed upper-case text and compares
 * that with the known spellings, so " vertical " becomes VERTICAL and gives the two-inch cut,
 * while null stops before the conversion.
 */
#include "printing/clip_cut_mode.h"

#include "app/json_text.h"
#include "printing/printer_maps.h"

std::optional<QString> cutModeForClipType(const Json& clipType) {
    const Json* value = &clipType;
    if (clipType.is_object()) {
        const auto code = clipType.find("code");
        if (code == clipType.end()) return std::nullopt;
        value = &*code;
    }
    if (value->is_null()) return std::nullopt;
    const QString text = jsonTextForm(*value).trimmed().toUpper();
    if (text == QLatin1String("2") || text == QLatin1String("VERTICAL") ||
        text == CutMode::twoInchCut)
        return CutMode::twoInchCut;
    if (text == QLatin1String("3") || text == QLatin1String("HORIZONTAL") ||
        text == CutMode::horizontalHalf)
        return CutMode::horizontalHalf;
    return std::nullopt;
}
