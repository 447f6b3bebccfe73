// Reads the configuration file into the run's settings.
#pragma once

#include <string_view>

// Reads the file from its first line to its end and sets the fields it
// names. A file that cannot be read, or a value that cannot be read, goes to
// the error trap; before the log is open that ends the run.
void ReadConfiguration(std::string_view path);
