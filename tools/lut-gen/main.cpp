// Writes the built-in LUT assets: lut-gen <folder>, normally assets/luts.
#include <cstdio>
#include <fstream>

#include "lut_looks.h"

// The folder has to exist already, because ofstream creates files but not directories. The first
// failure ends the run with 1 and leaves the files before it written.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    for (const lutgen::GeneratedFile& file : lutgen::generateAll()) {
        const std::string path = std::string(argv[1]) + "/" + file.fileName;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << file.text;
        // A failed open ends up here too, since the stream stays failed.
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("wrote %s\n", path.c_str());
    }
    return 0;
}
