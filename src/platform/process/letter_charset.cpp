/*
 * Looks up a letter's charset by name and converts typed text into it with iconv. InLetterCharset
 * goes from the locale's charset to UTF-32LE and from there to the target; a third descriptor
 * leads back to the locale's charset, only to show a refused character in the message. Convert
 * reports where it stopped, and each failure message is built from that place.
 */
#include "platform/process/letter_charset.h"

#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <vector>

#include "platform/ascii.h"

namespace platform {

namespace {

constexpr LetterCharset kCharsets[] = {
    {"CP437", "CP437", "CP437 2"},
    {"CP866", "CP866", "CP866 2"},
    {"LATIN-1", "ISO-8859-1", "LATIN-1 2"},
    {"UTF-8", "UTF-8", "UTF-8 4"},
};

// One conversion of the whole text; false at the first character iconv
// cannot take, with at pointing at it in the input.
bool Convert(iconv_t cd, std::string_view in, std::string& out, std::size_t& at) {
  out.assign(in.size() * 4 + 16, '\0');
  char* inPtr = const_cast<char*>(in.data());
  std::size_t inLeft = in.size();
  char* outPtr = out.data();
  std::size_t outLeft = out.size();
  const std::size_t done = ::iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  // What iconv left unread gives the place of the failure: 10 bytes in and 3 left means it stopped
  // at byte 7.
  at = in.size() - inLeft;
  out.resize(out.size() - outLeft);
  return done != static_cast<std::size_t>(-1) && ::iconv(cd, nullptr, nullptr, &outPtr, &outLeft) != static_cast<std::size_t>(-1);
}

std::string CodePointText(char32_t c) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
  return text;
}

}  // namespace

const LetterCharset* FindLetterCharset(std::string_view name) {
  for (const LetterCharset& charset : kCharsets) {
    // Only the typed name is raised to upper case, so the table's names must be upper case
    // already. The four-iterator form also compares lengths, so "CP43" does not match "CP437".
    if (std::equal(name.begin(), name.end(), charset.name.begin(), charset.name.end(),
                   [](char a, char b) { return AsciiUpper(a) == b; })) {
      return &charset;
    }
  }
  return nullptr;
}

std::string LetterCharsetNames() {
  std::string names;
  for (const LetterCharset& charset : kCharsets) names += (names.empty() ? "" : ", ") + std::string(charset.name);
  return names;
}

std::string LocaleCharset() {
  // A C program starts in the "C" locale; without this call nl_langinfo would name that locale's
  // charset, not the user's.
  std::setlocale(LC_CTYPE, "");
  return ::nl_langinfo(CODESET);
}

std::optional<std::string> InLetterCharset(std::string_view text, const std::string& localeCharset,
                                           const LetterCharset& target, std::string& problem) {
  // Through UTF-32 first: a character the target cannot hold is then one
  // code point, named as it was typed.
  const iconv_t toWide = ::iconv_open("UTF-32LE", localeCharset.c_str());
  // Naming the byte order keeps iconv from writing a byte order mark, so every four bytes of wide
  // are one character.
  const iconv_t toLetter = ::iconv_open(std::string(target.iconvName).c_str(), "UTF-32LE");
  const iconv_t back = ::iconv_open(localeCharset.c_str(), "UTF-32LE");
  std::optional<std::string> result;
  std::string wide, letter;
  std::size_t at = 0;
  if (toWide == reinterpret_cast<iconv_t>(-1) || toLetter == reinterpret_cast<iconv_t>(-1) ||
      back == reinterpret_cast<iconv_t>(-1)) {
    problem = "no conversion from " + localeCharset + " to " + std::string(target.name) + " here";
  } else if (!Convert(toWide, text, wide, at)) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(text[at]));
    problem = "holds byte " + std::string(hex) + ", no character of " + localeCharset + " (the locale's charset)";
  } else if (!Convert(toLetter, wide, letter, at)) {
    at -= at % 4;
    const std::string_view one = std::string_view(wide).substr(at, 4);
    char32_t c = 0;
    // The lowest byte comes first, so the bytes are joined from the last: AC 20 00 00 becomes
    // 0x20AC, shown as U+20AC.
    for (int i = 3; i >= 0; --i) c = c << 8 | static_cast<unsigned char>(one[static_cast<std::size_t>(i)]);
    std::string typed;
    std::size_t ignored = 0;
    // A character with control bytes is named by its code point alone, which keeps them out of the
    // message.
    if (!Convert(back, one, typed, ignored) || std::any_of(typed.begin(), typed.end(), IsControlByte)) typed.clear();
    problem = "holds " + (typed.empty() ? std::string() : "\"" + typed + "\" ") + "(" + CodePointText(c) +
              "), which " + std::string(target.name) + " cannot hold";
  } else {
    result = std::move(letter);
  }
  // Any of the three may have failed to open, and iconv_close may only be given those that did
  // open.
  for (const iconv_t cd : {toWide, toLetter, back}) {
    if (cd != reinterpret_cast<iconv_t>(-1)) ::iconv_close(cd);
  }
  return result;
}

}  // namespace platform
