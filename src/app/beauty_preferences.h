#pragma once

class PreferenceStore;

// The beauty switch and its four intensities as stored under the keys both
// capture flows share ("isBeautyEnabled", "smoothingIntensity",
// "whiteningIntensity", "faceSlimIntensity", "eyeEnlargeIntensity"). Each
// holder keeps its own copy in memory.
struct BeautyPreferences {
    bool isBeautyEnabled = false;
    double smoothingIntensity = 5.0;
    double whiteningIntensity = 1.0;
    double faceSlimIntensity = 0.0;
    double eyeEnlargeIntensity = 0.0;

    // Reads the keys in that order, clamped to their ranges; an absent key
    // gives its default (the values above). Throws
    // PreferenceTypeError at a value of another type; the fields read before
    // it keep their new values.
    void load(const PreferenceStore& store);
};
