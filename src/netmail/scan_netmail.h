// The working step of a run: lists, orders, reads and dispatches the stored
// messages of the NetMail directory.
#pragma once

#include <cstddef>

void ScanNetmail();

// Cells of the progress bar after pass p of count: p / count in single
// precision, as a percentage and then in steps of 1.25, each rounded half
// to even.
int ProgressCells(std::size_t pass, std::size_t count);
