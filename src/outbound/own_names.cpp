/*
 * Judges file names by their shape alone, without looking at the disk: each test folds the name to
 * upper case, then compares fixed positions.
 */
#include "outbound/own_names.h"

#include <algorithm>
#include <string>

#include "platform/ascii.h"
#include "platform/directories/dos_path.h"

using platform::IsDigit;
using platform::UpperCase;

bool IsMailerControlName(std::string_view name) {
  const auto dot = name.rfind('.');
  // Exactly three characters must follow the last dot, which keeps the substr(1) below in range:
  // "a.b.clo" gives "CLO" and passes, "x.lo" fails.
  if (dot == std::string_view::npos || name.size() - dot != 4) return false;
  const std::string extension = UpperCase(name.substr(dot + 1));
  if (extension.substr(1) == "LO" || extension.substr(1) == "UT") return true;
  return extension == "BSY" || extension == "CSY" || extension == "TRY" || extension == "HLD" || extension == "REQ";
}

namespace {

// Expects a character already in upper case; 'a' is refused.
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'A' && c <= 'F'); }

}  // namespace

bool IsPacketFileName(std::string_view name) {
  const std::string upper = UpperCase(name);
  // The length is tested first, so the fixed offsets after it exist: "ns000123.pkt" passes.
  if (upper.size() != 12 || upper.compare(0, 2, "NS") != 0 || upper.compare(8, 4, ".PKT") != 0) return false;
  return std::all_of(upper.begin() + 2, upper.begin() + 8, IsDigit);
}

bool IsBundleCopyName(std::string_view name) {
  const std::string upper = UpperCase(name);
  if (upper.size() != 12 || upper[8] != '.' || !std::all_of(upper.begin(), upper.begin() + 8, IsHexDigit)) return false;
  const std::string day = upper.substr(9, 2);
  const char last = upper[11];
  const bool weekday = day == "MO" || day == "TU" || day == "WE" || day == "TH" || day == "FR" || day == "SA" ||
                       day == "SU";
  return weekday && (IsDigit(last) || (last >= 'A' && last <= 'Z'));
}

