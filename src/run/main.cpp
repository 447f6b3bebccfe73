#include <string>

#include "run/run.h"

int main(int argc, char** argv) {
  // The shell has split the command tail into words; the program takes it whole.
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  return RunNetShip(tail);
}
