// Test-only program: the start-up's font warm-up at the edges of the
// process. The argument says how far it goes:
//   no-application  the warm-up started, the process ends before any
//                   application exists;
//   application-ends-at-once  the application ends right after it was made,
//                   the worker still reading the font configuration;
//   measure         a text measured on the UI thread at once, while the
//                   worker fills the font database;
//   measure-alone   the same text measured without the warm-up.
// The measures print "probe: advance N".
#include <cstdio>
#include <cstring>

#include <QApplication>
#include <QFont>
#include <QFontMetrics>

#include "shell/font_warm_up.h"

namespace {

int measure() {
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(40);
    font.setWeight(QFont::Light);
    const int advance =
        QFontMetrics(font).horizontalAdvance(QStringLiteral("请输入活动码 AI LUMORA"));
    std::printf("probe: advance %d\n", advance);
    return advance > 0 ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
    const char* mode = argc >= 2 ? argv[1] : "";
    if (std::strcmp(mode, "measure-alone") != 0) FontWarmUp::start();
    if (std::strcmp(mode, "no-application") == 0) return 0;
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    FontWarmUp::applicationReady();
    if (std::strcmp(mode, "application-ends-at-once") == 0) return 0;
    if (std::strcmp(mode, "measure") == 0 || std::strcmp(mode, "measure-alone") == 0)
        return measure();
    std::printf("probe: unknown mode %s\n", mode);
    return 2;
}
