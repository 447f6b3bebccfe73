/*
 * Builds a scratch directory of numbered mail for whole-run tests and picks points within such a
 * run. MailMix turns counts into an order of kinds, WriteMailSystem turns that order into a
 * configuration, message files and bundles, and AddSettings can extend the configuration
 * afterwards. OperationsOfAWholeRun runs over the same mail and returns a count that SpreadPoints
 * can divide.
 */
#include "support/mail_system.h"

#include <cstdio>

#include "platform/fault_seam.h"
#include "support/message_builder.h"

namespace {

// At least seven digits: 12 gives B0000012.MO0, whose 12 characters and NUL fit the buffer.
std::string BundleName(int n) {
  char name[16];
  std::snprintf(name, sizeof name, "B%07d.MO0", n);
  return name;
}

// n = 0, 7 and 14 give 70000 bytes, n = 1 gives 137. The content starts at n % 251, so
// neighbouring bundles differ from their first byte on.
std::string BundleBytes(int n) {
  const std::size_t size = n % 7 == 0 ? 70000 : 100 + 37 * static_cast<std::size_t>(n);
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + static_cast<std::size_t>(n)) % 251);
  return bytes;
}

}  // namespace

std::string MessageName(std::size_t n) { return std::to_string(n + 1) + ".MSG"; }

MailDirs WriteMailSystem(const ScratchDir& dir, const std::vector<MailKind>& kinds, bool deleteOff,
                         bool textsUnended) {
  std::vector<std::string> config = NodeConfig({}, {.packets = "PACKETS"});
  if (deleteOff) config.push_back("DELETE:OFF");
  // The NOROUTE section stays last, because AddSettings inserts its lines in front of this
  // heading.
  config.push_back("NOROUTE:");
  config.push_back("2:270/*");
  WriteConfig(dir, "netship.cfg", config);
  dir.makeDir("NETMAIL");
  dir.makeDir("OUT");
  dir.makeDir("PACKETS");

  int bundles = 0;
  for (std::size_t n = 0; n < kinds.size(); ++n) {
    TestMessage message;
    const std::string number = std::to_string(n + 1);
    message.fromUserName = "Sysop " + number;
    message.body = "Message number " + number + "\r";
    message.unended = textsUnended;
    switch (kinds[n]) {
      case MailKind::Robot:
        message.subject = "password " + number;
        break;
      case MailKind::RobotWithLeftover:
        // The explicit lengths keep the NUL and what follows it; a plain literal would end at the
        // NUL.
        message.toUserName = std::string("FileFix\0old", 11);
        message.subject = std::string("password\0", 9) + number;
        break;
      case MailKind::Routed:
        message.toUserName = "Someone";
        message.destNet = 260;
        // Nodes run from 1 to 50 and start again: n = 49 gives 50, n = 50 gives 1.
        message.destNode = static_cast<std::int16_t>(n % 50 + 1);
        break;
      case MailKind::Refused:
        message.toUserName = "Nobody";
        message.destNet = 270;
        message.destNode = 5;
        break;
      case MailKind::Bundle: {
        // Bundles have their own count: for Robot, Bundle, Bundle the messages 2 and 3 name
        // bundles 0 and 1.
        const std::string name = BundleName(bundles);
        dir.write("PACKETS/" + name, BundleBytes(bundles));
        message.toUserName = "Uplink";
        message.subject = "PACKETS\\" + name;
        ++bundles;
        break;
      }
    }
    dir.write("NETMAIL/" + MessageName(n), StoredMessageBytes(message));
  }
  MailDirs dirs;
  dirs.root = dir.path();
  return dirs;
}

void AddSettings(const ScratchDir& dir, const std::vector<std::string>& lines) {
  std::string config = dir.read("netship.cfg");
  std::string added;
  for (const auto& line : lines) added += line + "\r\n";
  // Without a NOROUTE: in the file, find gives npos and insert throws std::out_of_range.
  config.insert(config.find("NOROUTE:"), added);
  dir.write("netship.cfg", config);
}

// With robot 2, routed 1, refused 0 and bundles 1 the result is Robot, Routed, Bundle,
// RobotWithLeftover: at place 2 routed and bundle both owe 0.5, and the earlier share wins a tie.
std::vector<MailKind> MailMix(int robot, int routed, int refused, int bundles) {
  struct Share {
    MailKind kind;
    int count;
    int given = 0;
  };
  Share shares[] = {{MailKind::Robot, robot}, {MailKind::RobotWithLeftover, 0}, {MailKind::Routed, routed},
                    {MailKind::Refused, refused}, {MailKind::Bundle, bundles}};
  const int total = robot + routed + refused + bundles;
  std::vector<MailKind> kinds;
  // Each place goes to the kind furthest behind its share of the places so far.
  for (int place = 1; place <= total; ++place) {
    // At each place the owed amounts add up to 1 and a full share owes 0 or less, so some open
    // share owes more than 0 and behind is set.
    Share* behind = nullptr;
    double most = -1;
    for (Share& share : shares) {
      if (share.given >= share.count) continue;
      const double owed = static_cast<double>(share.count) * place / total - share.given;
      if (owed > most) {
        most = owed;
        behind = &share;
      }
    }
    ++behind->given;
    // Every other robot message carries leftover bytes after its names.
    const bool leftover = behind->kind == MailKind::Robot && behind->given % 2 == 0;
    kinds.push_back(leftover ? MailKind::RobotWithLeftover : behind->kind);
  }
  return kinds;
}

long OperationsOfAWholeRun(const std::vector<MailKind>& kinds) {
  ScratchDir dir;
  WriteMailSystem(dir, kinds);
  // Read after the mail is written, so that the difference covers the run alone.
  const long before = platform::OperationsTaken();
  RunInProcess(dir.path(), "");
  return platform::OperationsTaken() - before;
}

// count must lie between 1 and operations, since both count and stretch are divisors. For 100
// operations and 4 points the stretch is 25 and the points are 1, 45, 64 and 83; each stays inside
// its own stretch, so they ascend without duplicates.
std::vector<long> SpreadPoints(long operations, int count) {
  std::vector<long> points;
  const long stretch = operations / count;
  for (int k = 0; k < count; ++k) points.push_back(1 + k * stretch + (k * 7919L) % stretch);
  return points;
}
