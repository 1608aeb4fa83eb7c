// The booth as the run command starts it: the booth's own program, with the
// demo backend's CA trusted beside the built-in root when the run left it
// beside this executable. Nothing else differs from the booth.
#include "demo_root.h"
#include "platform/on_screen_keyboard.h"
#include "shell/startup.h"

int main(int argc, char** argv) {
    // The input method is read once, when the application starts.
    OnScreenKeyboard::chooseInputMethod();

    return runBooth(argc, argv, [](BoothStartup&) { DemoRoot::install(); });
}
