// The file work of a NetShip run over netmail and nothing else, in plain
// system calls: list the NetMail directory, order it by message number (all
// of them, as NetShip takes them in one run), and for each message read it,
// create a packet exclusively, write it, flush the packet and the outbound
// directory, and delete the message. No log, no screen, no decisions, no locks: what is
// left is the least any program that keeps the mail safe must do.
//
//   baseline_mail [--rename] [--no-flush] NETMAIL-DIR OUTBOUND-DIR
//
// With --rename each packet is written under a working name and renamed to
// its packet name once flushed, never over a name that is taken: the least a
// program must do so that a crash leaves no partial file under a packet name.
// With --no-flush nothing is flushed: no safe program, but the floor of the
// file work itself, which no program that packs each message into a packet
// of its own and deletes it can go below.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kHeaderSize = 190;
constexpr std::size_t kPacketHeaderSize = 58;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "baseline_mail: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

bool IsMessageName(const char* name) {
  const std::size_t length = std::strlen(name);
  return length > 4 && ::strcasecmp(name + length - 4, ".msg") == 0;
}

struct Entry {
  long number;
  std::string name;
};

std::vector<Entry> ListMessages(const std::string& dir) {
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) Die(dir);
  std::vector<Entry> entries;
  while (const dirent* entry = ::readdir(listing)) {
    if (IsMessageName(entry->d_name)) entries.push_back({std::strtol(entry->d_name, nullptr, 10), entry->d_name});
  }
  ::closedir(listing);
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.number < b.number; });
  return entries;
}

std::string ReadWhole(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Die(path);
  struct stat info {};
  if (::fstat(fd, &info) != 0) Die(path);
  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) Die(path);
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return bytes;
}

// A text field up to its first NUL, then the NUL.
void AppendText(std::string& packet, const char* field, std::size_t width) {
  packet.append(field, strnlen(field, width));
  packet.push_back('\0');
}

// The same bytes a one-message packet holds, laid out the simplest way.
std::string PacketBytes(const std::string& message) {
  std::string packet(kPacketHeaderSize, '\0');
  packet += std::string("\x02\x00", 2);
  packet.append(message, 166, 10);  // the node, net and cost words, as a packer copies them
  packet.append(message, 186, 2);   // attribute
  packet.append(message, 144, 20);  // dateTime
  AppendText(packet, message.data() + 36, 36);
  AppendText(packet, message.data(), 36);
  AppendText(packet, message.data() + 72, 72);
  AppendText(packet, message.data() + kHeaderSize, message.size() - kHeaderSize);
  packet += std::string("\0\0", 2);
  return packet;
}

void WriteAll(int fd, const std::string& bytes, const std::string& path) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) Die(path);
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool renaming = false, flushing = true;
  int at = 1;
  for (; at < argc - 2; ++at) {
    if (std::strcmp(argv[at], "--rename") == 0) {
      renaming = true;
    } else if (std::strcmp(argv[at], "--no-flush") == 0) {
      flushing = false;
    } else {
      break;
    }
  }
  if (argc < 3 || at != argc - 2) {
    std::fprintf(stderr, "usage: baseline_mail [--rename] [--no-flush] NETMAIL-DIR OUTBOUND-DIR\n");
    return 2;
  }
  const std::string netmail = argv[argc - 2];
  const std::string outbound = argv[argc - 1];
  const std::string workingPath = outbound + "/.baseline.tmp";
  const int outboundFd = ::open(outbound.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (outboundFd < 0) Die(outbound);

  unsigned sequence = 0;
  std::size_t packed = 0;
  for (const Entry& entry : ListMessages(netmail)) {
    const std::string messagePath = netmail + "/" + entry.name;
    const std::string message = ReadWhole(messagePath);
    if (message.size() < kHeaderSize) continue;
    const std::string packet = PacketBytes(message);
    std::string packetPath;
    const auto nextName = [&] {
      char name[16];
      std::snprintf(name, sizeof name, "BL%06u.PKT", ++sequence % 1000000);
      packetPath = outbound + "/" + name;
    };
    int fd = -1;
    if (renaming) {
      fd = ::open(workingPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd < 0) Die(workingPath);
    }
    while (fd < 0) {
      nextName();
      fd = ::open(packetPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd < 0 && errno != EEXIST) Die(packetPath);
    }
    WriteAll(fd, packet, packetPath);
    if (flushing && ::fsync(fd) != 0) Die(packetPath);
    if (::close(fd) != 0) Die(packetPath);
    for (bool named = !renaming; !named;) {
      nextName();
      named = ::renameat2(AT_FDCWD, workingPath.c_str(), AT_FDCWD, packetPath.c_str(), RENAME_NOREPLACE) == 0;
      if (!named && errno != EEXIST) Die(packetPath);
    }
    if (flushing && ::fsync(outboundFd) != 0) Die(outbound);
    if (::unlink(messagePath.c_str()) != 0) Die(messagePath);
    ++packed;
  }
  ::close(outboundFd);
  std::printf("%zu messages packed\n", packed);
  return 0;
}
