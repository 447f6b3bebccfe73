// The file work of a NetShip run over netmail and nothing else, in plain
// system calls: list the NetMail directory, order it by message number (all
// of them, as NetShip takes them in one run), and for each message read it,
// create a packet exclusively, write it, flush the packet and the outbound
// directory, and delete the message. No log, no screen, no decisions, no locks: what is
// left is the least any program that keeps the mail safe must do.
//
//   baseline_mail [--rename] [--no-flush] NETMAIL-DIR OUTBOUND-DIR
//   baseline_mail --grouped [--no-flush] NETMAIL-DIR OUTBOUND-DIR
//
// With --rename each packet is written under a working name and renamed to
// its packet name once flushed, never over a name that is taken: the least a
// program must do so that a crash leaves no partial file under a packet name.
// With --no-flush nothing is flushed: no safe program, but the floor of the
// file work itself.
//
// --grouped does the file work the way NetShip lays it out: messages in
// groups of 512, each message held open from its read until it is done
// with; as each is read, its packet created under a working name and
// written; once the group is full, one syncfs, then every packet renamed to
// its name, then the group's messages deleted, then its packets and
// messages closed side by side by eight threads (the close of a deleted
// file frees its blocks), under way while the next group is made; at the
// end one syncfs more, then the last closes done. With
// --no-flush that is the floor of NetShip's file work, overlapped as
// NetShip overlaps it, which no program that packs each message into a
// packet of its own and deletes it can go below that way.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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

// Eight threads, the caller one of them, that take the items of a batch
// in turn until none is left. Between batches the others sleep on a
// condition variable: a spinning barrier would take the CPU the caller
// needs for its own part.
class Crew {
 public:
  Crew() {
    for (int n = 1; n < kThreads; ++n) threads_.emplace_back([this] { Work(); });
  }
  ~Crew() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  // Hands the items of a batch to the threads and returns; Finish returns
  // once every item is done and no thread is inside, whether or not each
  // thread woke for it: on a busy machine one may wake late.
  void Begin(std::size_t count, const std::function<void(std::size_t)>& work) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      work_ = &work;
      count_ = count;
      next_ = 0;
      finished_ = 0;
      ++round_;
    }
    wake_.notify_all();
  }
  void Finish() {
    if (work_ == nullptr) return;
    Take();
    std::unique_lock<std::mutex> guard(mutex_);
    back_.wait(guard, [&] { return finished_.load() == count_ && inside_ == 0; });
    work_ = nullptr;  // a thread that wakes only now finds nothing
  }

 private:
  static constexpr int kThreads = 8;
  void Take() {
    for (std::size_t at; (at = next_.fetch_add(1)) < count_;) {
      (*work_)(at);
      if (finished_.fetch_add(1) + 1 == count_) {
        std::lock_guard<std::mutex> guard(mutex_);
        back_.notify_all();
      }
    }
  }
  void Work() {
    std::unique_lock<std::mutex> guard(mutex_);
    for (unsigned long seen = 0;;) {
      wake_.wait(guard, [&] { return stop_ || round_ != seen; });
      if (stop_) return;
      seen = round_;
      if (work_ == nullptr) continue;
      ++inside_;
      guard.unlock();
      Take();
      guard.lock();
      if (--inside_ == 0) back_.notify_all();
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_, back_;
  std::vector<std::thread> threads_;
  const std::function<void(std::size_t)>* work_ = nullptr;
  std::size_t count_ = 0;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::size_t> finished_{0};
  int inside_ = 0;
  unsigned long round_ = 0;
  bool stop_ = false;
};

struct Held {
  int message = -1;
  int packet = -1;
  std::string name;
  std::string working;
};

std::size_t PackGrouped(const std::string& netmail, const std::string& outbound, bool flushing) {
  const int netmailFd = ::open(netmail.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int outboundFd = ::open(outbound.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (netmailFd < 0 || outboundFd < 0) Die(netmail + " or " + outbound);
  // Started at its first batch, as NetShip starts its own, once the first
  // group's files are open: a table of descriptors that grows while threads
  // share it waits for the system each time.
  std::optional<Crew> crew;
  std::vector<Held> group;
  // The group before's closes of its packets and messages, under way while
  // the next group is made, as NetShip leaves them.
  std::vector<int> closing;
  const std::function<void(std::size_t)> closeOne = [&](std::size_t at) { ::close(closing[at]); };
  unsigned sequence = 0;
  std::size_t packed = 0;
  const auto complete = [&] {
    if (group.empty()) return;
    if (flushing && ::syncfs(outboundFd) != 0) Die(outbound);
    for (Held& held : group) {
      for (bool named = false; !named;) {
        char name[16];
        std::snprintf(name, sizeof name, "BL%06u.PKT", ++sequence % 1000000);
        named = ::renameat2(outboundFd, held.working.c_str(), outboundFd, name, RENAME_NOREPLACE) == 0;
        if (!named && errno != EEXIST) Die(held.working);
      }
    }
    for (Held& held : group) {
      if (::unlinkat(netmailFd, held.name.c_str(), 0) != 0) Die(netmail + "/" + held.name);
    }
    if (!crew) crew.emplace();
    crew->Finish();
    closing.clear();
    for (const Held& held : group) {
      closing.push_back(held.packet);
      closing.push_back(held.message);
    }
    crew->Begin(closing.size(), closeOne);
    packed += group.size();
    group.clear();
  };
  for (const Entry& entry : ListMessages(netmail)) {
    Held held;
    held.name = entry.name;
    held.message = ::openat(netmailFd, entry.name.c_str(), O_RDWR | O_CLOEXEC);
    if (held.message < 0) Die(entry.name);
    struct stat info {};
    if (::fstat(held.message, &info) != 0) Die(entry.name);
    std::string message(static_cast<std::size_t>(info.st_size), '\0');
    if (::read(held.message, message.data(), message.size()) != static_cast<ssize_t>(message.size())) Die(entry.name);
    if (message.size() < kHeaderSize) {
      ::close(held.message);
      continue;
    }
    held.working = ".baseline-" + std::to_string(packed + group.size()) + ".tmp";
    held.packet = ::openat(outboundFd, held.working.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (held.packet < 0) Die(held.working);
    WriteAll(held.packet, PacketBytes(message), held.working);
    group.push_back(std::move(held));
    if (group.size() == 512) complete();
  }
  complete();
  if (flushing && ::syncfs(outboundFd) != 0) Die(outbound);
  if (crew) crew->Finish();
  ::close(netmailFd);
  ::close(outboundFd);
  return packed;
}

}  // namespace

int main(int argc, char** argv) {
  bool renaming = false, flushing = true, grouped = false;
  int at = 1;
  for (; at < argc - 2; ++at) {
    if (std::strcmp(argv[at], "--rename") == 0) {
      renaming = true;
    } else if (std::strcmp(argv[at], "--no-flush") == 0) {
      flushing = false;
    } else if (std::strcmp(argv[at], "--grouped") == 0) {
      grouped = true;
    } else {
      break;
    }
  }
  if (argc < 3 || at != argc - 2) {
    std::fprintf(stderr, "usage: baseline_mail [--rename | --grouped] [--no-flush] NETMAIL-DIR OUTBOUND-DIR\n");
    return 2;
  }
  if (grouped) {
    std::printf("%zu messages packed\n", PackGrouped(argv[argc - 2], argv[argc - 1], flushing));
    return 0;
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
