// The game executable: window and touch/keyboard/mouse controls, or --headless.
#include "app/GameApp.h"

int main(int argc, char** argv) { return ka::app::runGame(argc, argv); }
