// Writes a mail system for one whole-run benchmark: netship.cfg, a NetMail
// directory of stored messages, empty OUTBOUND and PACKETS directories and,
// for a bundle, the bundle file and the message that announces it.
//
//   generate_mail DIR routed COUNT   netmail for other nets, all routable
//   generate_mail DIR robot COUNT    netmail to the uplink's area manager
//   generate_mail DIR bundle BYTES   one announcement of PACKETS/0000FFFF.MO0
//
// Messages are named 1.msg to COUNT.msg, in lower case as editors and tossers
// on Linux write them. The content is fixed by the arguments, so every
// repetition of a case works on the same bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t kHeaderSize = 190;
constexpr std::uint16_t kPrivate = 0x0001;
constexpr std::uint16_t kFileAttached = 0x0010;
constexpr std::uint16_t kKillSent = 0x0080;
constexpr std::uint16_t kLocal = 0x0100;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "generate_mail: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

void MakeDirectory(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) Die(path);
}

void WriteFile(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Die(path);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) Die(path);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0) Die(path);
}

// Node 2:250/1, uplink 2:250/0; two NOROUTE lines that no routed message of
// the benchmark meets, so that every one of them walks the table.
constexpr std::string_view kConfiguration =
    "NETMAIL: NETMAIL\r\n"
    "OUTBOUND: OUTBOUND\r\n"
    "PACKETS: PACKETS\r\n"
    "ZONE: 2\r\n"
    "NET: 250\r\n"
    "NODE: 1\r\n"
    "DEST: 2:250/0\r\n"
    "AREAMGR: AreaFix\r\n"
    "FILEMGR: FileFix\r\n"
    "LOGFILE: NETSHIP.LOG\r\n"
    "NOROUTE:\r\n"
    "2:260/100\r\n"
    "2:270/*\r\n";

struct Message {
  std::string from;
  std::string to;
  std::string subject;
  std::int16_t destNet = 0;
  std::int16_t destNode = 0;
  std::uint16_t attribute = 0;
  std::string body;  // without its closing NUL
};

void PutWord(std::string& bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<char>(value & 0xff);
  bytes[offset + 1] = static_cast<char>(value >> 8);
}

// The stored layout: 190-byte header, then the text and its NUL.
std::string StoredBytes(const Message& message) {
  std::string bytes(kHeaderSize, '\0');
  const auto put = [&](std::size_t offset, std::size_t width, const std::string& text) {
    bytes.replace(offset, std::min(text.size(), width - 1), text, 0, width - 1);
  };
  put(0, 36, message.from);
  put(36, 36, message.to);
  put(72, 72, message.subject);
  put(144, 20, "22 Dec 25  11:55:00");
  PutWord(bytes, 166, static_cast<std::uint16_t>(message.destNode));
  PutWord(bytes, 168, 1);    // origNode
  PutWord(bytes, 172, 250);  // origNet
  PutWord(bytes, 174, static_cast<std::uint16_t>(message.destNet));
  PutWord(bytes, 176, 2);  // destZone
  PutWord(bytes, 178, 2);  // origZone
  PutWord(bytes, 186, message.attribute);
  bytes += message.body;
  bytes += '\0';
  return bytes;
}

std::string Kludges(int number, int destNet, int destNode) {
  char text[160];
  std::snprintf(text, sizeof text, "\x01INTL 2:%d/%d 2:250/1\r\x01MSGID: 2:250/1 %08x\r\x01PID: bench\r", destNet,
                destNode, static_cast<unsigned>(number) * 2654435761u);
  return text;
}

// About 0.3 to 2 KB of text, longer for some messages than for others.
Message RoutedMessage(int number) {
  Message message;
  message.from = "Benchmark Sysop";
  message.to = "Remote Sysop " + std::to_string(number % 97);
  message.subject = "Routed netmail number " + std::to_string(number);
  message.destNet = static_cast<std::int16_t>(261 + number % 9);  // never 260 or 270 (NOROUTE), nor 250 (own)
  message.destNode = static_cast<std::int16_t>(1 + number % 50);
  message.attribute = kPrivate | kKillSent | kLocal;
  message.body = Kludges(number, message.destNet, message.destNode) + "Hello,\r\r";
  const int lines = 4 + (number * 7) % 29;
  for (int line = 1; line <= lines; ++line) {
    message.body += "Line " + std::to_string(line) + " of message " + std::to_string(number) +
                    ": netmail text runs to about sixty characters a line.\r";
  }
  message.body += "\r--- bench\r";
  return message;
}

Message RobotMessage(int number) {
  Message message;
  message.from = "Benchmark Sysop";
  message.to = number % 2 == 0 ? "AreaFix" : "FileFix";
  message.subject = "password";
  message.destNet = 250;
  message.destNode = 0;
  message.attribute = kPrivate | kKillSent | kLocal;
  message.body = Kludges(number, 250, 0) + "%LIST\r%QUERY\r+BENCH.ECHO" + std::to_string(number) + "\r---\r";
  return message;
}

void WriteMessages(const std::string& dir, const char* kind, int count) {
  const bool robot = std::string_view(kind) == "robot";
  for (int number = 1; number <= count; ++number) {
    const Message message = robot ? RobotMessage(number) : RoutedMessage(number);
    WriteFile(dir + "/NETMAIL/" + std::to_string(number) + ".msg", StoredBytes(message));
  }
}

// Bytes that neither compress nor form holes, written in 1 MB pieces.
void WriteBundle(const std::string& path, long long size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Die(path);
  std::string piece(1 << 20, '\0');
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  for (long long done = 0; done < size;) {
    for (std::size_t i = 0; i + 8 <= piece.size(); i += 8) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      std::memcpy(&piece[i], &state, 8);
    }
    const std::size_t want = static_cast<std::size_t>(std::min<long long>(size - done, piece.size()));
    if (::write(fd, piece.data(), want) != static_cast<ssize_t>(want)) Die(path);
    done += static_cast<long long>(want);
  }
  if (::close(fd) != 0) Die(path);
}

void WriteBundleAnnouncement(const std::string& dir, long long size) {
  WriteBundle(dir + "/PACKETS/0000FFFF.MO0", size);
  Message message;
  message.from = "Benchmark Sysop";
  message.to = "Sysop";
  message.subject = "PACKETS\\0000FFFF.MO0";
  message.destNet = 250;
  message.destNode = 0;
  message.attribute = kPrivate | kFileAttached | kKillSent | kLocal;
  message.body = Kludges(1, 250, 0);
  WriteFile(dir + "/NETMAIL/1.msg", StoredBytes(message));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: generate_mail DIR routed|robot COUNT | DIR bundle BYTES\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::string_view kind = argv[2];
  const long long amount = std::atoll(argv[3]);
  if ((kind != "routed" && kind != "robot" && kind != "bundle") || amount < 0) {
    std::fprintf(stderr, "generate_mail: unknown case %s %s\n", argv[2], argv[3]);
    return 2;
  }
  MakeDirectory(dir);
  for (const char* sub : {"/NETMAIL", "/OUTBOUND", "/PACKETS"}) MakeDirectory(dir + sub);
  WriteFile(dir + "/netship.cfg", kConfiguration);
  if (kind == "bundle") {
    WriteBundleAnnouncement(dir, amount);
  } else {
    WriteMessages(dir, argv[2], static_cast<int>(amount));
  }
  return 0;
}
