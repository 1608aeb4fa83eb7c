#include "shell/startup.h"

int main(int argc, char** argv) { return runBooth(argc, argv); }
