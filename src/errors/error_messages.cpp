/*
 * Turns an error number into the texts that report it, by scanning a fixed table from the top and
 * stopping at the first entry with that number. A number with no entry still gets an answer, so
 * callers need no check for failure. The texts are views of string literals: they stay valid for
 * the whole run and nobody has to free them.
 */
#include "errors/error_messages.h"

#include <array>

namespace {

struct TableEntry {
  ErrorCode code;
  std::string_view screenText;
  std::string_view logText;  // empty: the code has no log text
};

// The lookup compares codes one by one, so rows need not be sorted, as 25 and 27 after 76 show; a
// second row with the same code would never be reached. A leading blank, as in " Overflow", is
// part of the text returned.
constexpr TableEntry kErrorMessageTable[] = {
    {1, "NEXT without FOR **", ""},
    {2, "Syntax error", ""},
    {3, "RETURN without GOSUB", ""},
    {4, " Out of DATA", "ERROR: Out of DATA"},
    {5, "Illegal function call", "ERROR: Illegal function call"},
    {6, " Overflow", "ERROR: Overflow"},
    {7, "Out of memory", "ERROR: Out of memory"},
    {8, "Label not defined **", ""},
    {9, "Subscript out of range", "ERROR: Subscript out of range"},
    {10, "Duplicate definition", ""},
    {11, "Division by zero", "ERROR: Division by zero"},
    {12, "Illegal in direct mode **", "ERROR: Illegal in direct mode **"},
    {13, "Type mismatch", ""},
    {14, "Out of string space", "ERROR: Out of string space"},
    {16, "String formula too complex", ""},
    {17, "Cannot continue **", "ERROR: Cannot continue **"},
    {18, "Function not defined **", ""},
    {19, "No RESUME", ""},
    {20, "RESUME without error", ""},
    {24, "Device timeout", "ERROR: Device timeout"},
    {26, "FOR without NEXT **", ""},
    {29, "WHILE without WEND **", ""},
    {30, "WEND without WHILE **", ""},
    {33, "Duplicate label **", ""},
    {35, "Subprogram not defined **", ""},
    {37, "Argument-count mismatch **", ""},
    {38, "Array not defined **", ""},
    {39, "CASE ELSE expected", ""},
    {40, "Variable required", ""},
    {50, "FIELD overflow", "ERROR: FIELD overflow"},
    {51, "Internal error", "ERROR: Internal error"},
    {52, "Bad file name or number", "ERROR: Bad file name or number"},
    {53, "File not found", "ERROR: File not found"},
    {54, "Bad file mode", "ERROR: Bad file mode"},
    {55, "File already open", "ERROR: File already open"},
    {56, "FIELD statement active", ""},
    {57, "Device I/O error", "ERROR: Device I/O error"},
    {58, "File already exists", "ERROR: File already exists"},
    {59, "Bad record length", "ERROR: Bad record length"},
    {61, "Disk full", "ERROR: Disk full"},
    {62, "Input past end of file", "ERROR: Input past end of file"},
    {63, "Bad record number", "ERROR: Bad record number"},
    {64, "Bad file name", "ERROR: Bad file name"},
    {67, "Too many files", "ERROR: Too many files"},
    {68, "Device unavailable", "ERROR: Device unavailable"},
    {69, "Communication-buffer overflow", ""},
    {70, "Permission denied", "ERROR: Permission denied"},
    {71, "Disk not ready", "ERROR: Disk not ready"},
    {72, "Disk-media error", "ERROR: Disk-media error"},
    {73, "Advanced feature unavailable", ""},
    {74, "Rename across disks", "ERROR: Rename across disks"},
    {75, "Path/File access error", "ERROR: Path/File access error"},
    {76, "Path not found", "ERROR: Path not found"},
    {25, "Device fault", ""},
    {27, "Out of paper", ""},
};

}  // namespace

ErrorMessage ErrorMessageFor(ErrorCode code) {
  for (const TableEntry& entry : kErrorMessageTable) {
    if (entry.code != code) continue;
    // The missing log text makes ShowErrorText skip the log: 13 yields "Type mismatch" for the
    // screen alone, while 53 yields "File not found" and "ERROR: File not found".
    if (entry.logText.empty()) return {entry.screenText, std::nullopt};
    return {entry.screenText, entry.logText};
  }
  // Code 15, for one, has no row and ends here. Unlike a row with an empty log text it does get a
  // log line, without the "ERROR: " prefix.
  return {"Unprintable error", "Unprintable error"};
}
