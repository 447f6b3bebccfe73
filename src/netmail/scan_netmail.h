// The working step of a run: lists, orders, reads and dispatches the stored
// messages of the NetMail directory.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

void ScanNetmail();

// Orders the 12-character name fields by message number, the number before
// the first "."; equal numbers keep their order. Only the 1000 lowest stay
// in the list: returns how many were left out.
std::size_t OrderMessageList(std::vector<std::string>& fields);

// The progress bar each pass of the sort draws on the status row, then the
// row cleared.
void DrawSortProgress(std::size_t count);

// Cells of the bar after pass p of count: p / count in single precision, as
// a percentage and then in steps of 1.25, each rounded half to even.
int ProgressCells(std::size_t pass, std::size_t count);
