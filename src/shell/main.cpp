#include "platform/on_screen_keyboard.h"
#include "shell/startup.h"

int main(int argc, char** argv) {
    // The input method is read once, when the application starts.
    OnScreenKeyboard::chooseInputMethod();

    return runBooth(argc, argv);
}
