/*
 * Defines the shared screen model; TextAttribute packs 7 on 1 as 0x17.
 */
#include "output/screen.h"

Screen screen;

std::uint8_t TextAttribute(int foreground, int background) {
  return static_cast<std::uint8_t>(((background & 15) << 4) | (foreground & 15));
}

void ResetScreen() { screen = Screen{}; }

