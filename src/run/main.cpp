/*
 * Reads the arguments, carries out their command and ends with its exit code.
 */
#include "run/command_line.h"

int main(int argc, char** argv) { return RunCommandLine(ReadCommandLine(argc, argv)); }
