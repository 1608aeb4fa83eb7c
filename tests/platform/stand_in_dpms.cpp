// A stand-in for libXext's DPMS calls, preloaded into the wake lock's probe:
// Xvfb has no DPMS, so the server-wide setting lives in the file named by
// LUMORA_STAND_IN_DPMS ("on" or "off"), and every switch is appended, one
// word a line, to the file of the same name with ".changes" added.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>

namespace {

std::string statePath() {
    const char* path = std::getenv("LUMORA_STAND_IN_DPMS");
    return path ? path : "";
}

bool isOn() {
    std::FILE* file = std::fopen(statePath().c_str(), "r");
    if (!file) return false;
    char word[8] = {};
    const bool on = std::fgets(word, sizeof word, file) && std::strncmp(word, "on", 2) == 0;
    std::fclose(file);
    return on;
}

Status turn(const char* word) {
    if (std::FILE* file = std::fopen(statePath().c_str(), "w")) {
        std::fputs(word, file);
        std::fclose(file);
    }
    if (std::FILE* file = std::fopen((statePath() + ".changes").c_str(), "a")) {
        std::fprintf(file, "%s\n", word);
        std::fclose(file);
    }
    return 1;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) Bool DPMSQueryExtension(Display*, int* event, int* error) {
    *event = 0;
    *error = 0;
    return True;
}

__attribute__((visibility("default"))) Bool DPMSCapable(Display*) { return True; }

__attribute__((visibility("default"))) Status DPMSInfo(Display*, CARD16* level, BOOL* state) {
    *level = DPMSModeOn;
    *state = isOn() ? True : False;
    return 1;
}

__attribute__((visibility("default"))) Status DPMSEnable(Display*) { return turn("on"); }

__attribute__((visibility("default"))) Status DPMSDisable(Display*) { return turn("off"); }

}  // extern "C"
