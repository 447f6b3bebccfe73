// Writes a node record of about the given size that no run writes, with
// sound checks on every line: one-name spans of packet names ("spans"), or
// bundle steps each let go by the next line ("bundles"); the spans are of
// now, so that the run keeps them all for its names. A run must read
// either in time linear in its size.
//
//   hostile_record OUTBOUND-DIR spans|bundles BYTES
#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

namespace {

std::uint32_t Crc32(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFU;
  for (const char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    for (int k = 0; k < 8; ++k) crc = (crc & 1) != 0 ? 0xEDB88320U ^ (crc >> 1) : crc >> 1;
  }
  return crc ^ 0xFFFFFFFFU;
}

std::string Sealed(const std::string& body) {
  char crc[16];
  std::snprintf(crc, sizeof crc, " %08x\n", static_cast<unsigned>(Crc32(body)));
  return body + crc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: hostile_record OUTBOUND-DIR spans|bundles BYTES\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::string kind = argv[2];
  const std::size_t bytes = std::strtoul(argv[3], nullptr, 10);
  struct stat info {};
  char real[PATH_MAX];
  if (::stat(dir.c_str(), &info) != 0 || ::realpath(dir.c_str(), real) == nullptr) return 1;
  std::string text = Sealed("NETSHIP-RECORD 2 " + std::to_string(info.st_dev) + " " + std::to_string(info.st_ino) +
                            " " + real);
  for (long n = 0; text.size() < bytes; ++n) {
    const std::string number = std::to_string(n);
    if (kind == "spans") {
      text += Sealed("N " + std::to_string(2 * (n % 500000)) + " " + std::to_string(2 * (n % 500000)) + " " +
                      std::to_string(std::time(nullptr)));
    } else {
      text += Sealed("B " + number + ".MO0 x/" + number + " 1 2 3 4 5 NETMAIL/" + number + ".MSG 1 2 3 4 5 1 2");
      text += Sealed("D " + number + ".MO0");
    }
  }
  std::ofstream(dir + "/.netship-record", std::ios::binary) << text;
  return 0;
}
