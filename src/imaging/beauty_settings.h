#pragma once

#include <optional>

#include <QMetaType>

// The beauty switch and its four intensities as they travel between a host
// screen and the filter and beauty panel. Hosts always give all five values
// (from their state holder); the type has no defaults of its own.
struct BeautySettings {
    bool isEnabled;
    double smoothingIntensity;   // 1 to 15
    double whiteningIntensity;   // 1 (none) to 1.16
    double faceSlimIntensity;    // 0 (none) to 0.33
    double eyeEnlargeIntensity;  // 0 (none) to 0.33

    // A copy with the given switch; each intensity not given is copied.
    BeautySettings copyWith(bool enabled, std::optional<double> smoothing = std::nullopt,
                            std::optional<double> whitening = std::nullopt,
                            std::optional<double> faceSlim = std::nullopt,
                            std::optional<double> eyeEnlarge = std::nullopt) const;

    bool operator==(const BeautySettings&) const = default;
};

Q_DECLARE_METATYPE(BeautySettings)
