// The charsets a posted letter is written in, and the text a sysop types,
// converted from the charset of their locale with the C library's iconv.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A charset a letter can be written in: its name in the configuration, the
// name iconv knows it by, and the CHRS kludge that tells readers ("CP437
// 2": its name and level).
struct LetterCharset {
  std::string_view name;
  std::string_view iconvName;
  std::string_view kludge;
};

// CP437 (FidoNet's own, the default), CP866, LATIN-1 and UTF-8, by name in
// any letter case; nullptr for another.
const LetterCharset* FindLetterCharset(std::string_view name);
// The names, for a line that lists them.
std::string LetterCharsetNames();

// The charset of the user's locale (LC_CTYPE as the environment sets it:
// LC_ALL, LC_CTYPE, LANG), as iconv knows it.
std::string LocaleCharset();

// The text in the letter's charset; nullopt with the reason when a
// character cannot be read in the locale's charset, or has no place in the
// letter's, named as typed and by its code point.
std::optional<std::string> InLetterCharset(std::string_view text, const std::string& localeCharset,
                                           const LetterCharset& target, std::string& problem);

}  // namespace platform
