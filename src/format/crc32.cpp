#include "format/crc32.h"

#include <array>

// CRC-32 (IEEE, reflected 0xEDB88320), sixteen bytes a step: table k gives
// the CRC of a byte followed by k zero bytes, so the sixteen lookups of a
// step fold its bytes at once (a third fewer instructions a byte than eight
// a step; the tables, 16 KB, stay in the first-level cache). Every packet's
// bytes pass through here.
std::uint32_t Crc32(std::string_view bytes) {
  using Tables = std::array<std::array<std::uint32_t, 256>, 16>;
  static const Tables tables = [] {
    Tables t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
      t[0][i] = c;
    }
    for (std::size_t k = 1; k < t.size(); ++k) {
      for (std::size_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
    return t;
  }();
  // Four little-endian words of a step, whatever the host's byte order.
  const auto word = [&bytes](std::size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
  };
  std::uint32_t crc = 0xFFFFFFFFU;
  std::size_t at = 0;
  for (; at + 16 <= bytes.size(); at += 16) {
    const std::uint32_t a = crc ^ word(at);
    const std::uint32_t b = word(at + 4);
    const std::uint32_t c = word(at + 8);
    const std::uint32_t d = word(at + 12);
    crc = tables[15][a & 0xFF] ^ tables[14][(a >> 8) & 0xFF] ^ tables[13][(a >> 16) & 0xFF] ^ tables[12][a >> 24] ^
          tables[11][b & 0xFF] ^ tables[10][(b >> 8) & 0xFF] ^ tables[9][(b >> 16) & 0xFF] ^ tables[8][b >> 24] ^
          tables[7][c & 0xFF] ^ tables[6][(c >> 8) & 0xFF] ^ tables[5][(c >> 16) & 0xFF] ^ tables[4][c >> 24] ^
          tables[3][d & 0xFF] ^ tables[2][(d >> 8) & 0xFF] ^ tables[1][(d >> 16) & 0xFF] ^ tables[0][d >> 24];
  }
  for (; at < bytes.size(); ++at) {
    crc = tables[0][(crc ^ static_cast<unsigned char>(bytes[at])) & 0xFF] ^ (crc >> 8);
  }
  return crc ^ 0xFFFFFFFFU;
}
