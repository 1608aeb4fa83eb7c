#pragma once

#include <string>
#include <vector>

// The booth's built-in colour looks and tone-curve table, computed from the
// formulas in lut_looks.cpp. The generated texts are committed under
// assets/luts/; a test checks that they still match these formulas.
namespace lutgen {

struct GeneratedFile {
    std::string fileName;  // e.g. "Warm.cube"
    std::string text;
};

constexpr int kCubeSize = 33;

std::vector<GeneratedFile> generateAll();

}  // namespace lutgen
