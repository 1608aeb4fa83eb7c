/*
 * Builds a changed copy of the settings, in which an intensity passed as 0 still replaces the old
 * one, because only an absent optional keeps the current value.
 */
#include "imaging/beauty_settings.h"

BeautySettings BeautySettings::copyWith(bool enabled, std::optional<double> smoothing,
                                        std::optional<double> whitening,
                                        std::optional<double> faceSlim,
                                        std::optional<double> eyeEnlarge) const {
    return BeautySettings{
        enabled, smoothing.value_or(smoothingIntensity), whitening.value_or(whiteningIntensity),
        faceSlim.value_or(faceSlimIntensity), eyeEnlarge.value_or(eyeEnlargeIntensity)};
}
