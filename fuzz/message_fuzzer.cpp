// One stored message of any content, header and body, in the NetMail
// directory of a fixed setup, and a whole run over it. The run may refuse
// the message, but it never crashes, never loses the message and never
// touches a file outside its mail directories: after the run the message is
// still there (unchanged but for its cut name fields and Sent), or its text
// is in exactly one complete packet, or it announced a bundle that now lies
// in full in outbound; every bundle is in full in PACKETS or in outbound.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error_trap.h"
#include "fuzz_scratch.h"
#include "platform/process/console.h"
#include "record/node_record.h"
#include "run/run.h"

namespace fs = std::filesystem;

namespace {

// Byte offsets into a stored message. The recipient field ends at 36 + 36 = 72, where the subject
// begins, and the attribute word takes bytes 186 and 187, so a message of at least 190 bytes holds
// all of them.
constexpr std::size_t kHeaderSize = 190;
constexpr std::size_t kToUserAt = 36, kToUserSize = 36;
constexpr std::size_t kSubjectAt = 72, kSubjectSize = 72;
constexpr std::size_t kAttributeAt = 186;
constexpr std::uint16_t kSentBit = 0x0008;
constexpr std::size_t kPacketHeaderSize = 58;

const std::string kSettingsLines =
    "NETMAIL: NETMAIL\r\nOUTBOUND: OUT\r\nPACKETS: PACKETS\r\nZONE: 2\r\nNET: 250\r\nNODE: 1\r\n"
    "DEST: 2:250/0\r\nAREAMGR: AreaFix\r\nFILEMGR: FileFix\r\n";
// Kept apart from the other settings because lines after NOROUTE: are taken as its entries:
// DELETE:OFF and DEBUG:ON have to go in before it.
const std::string kNoRouteLines = "NOROUTE:\r\n2:260/100\r\n2:261/*\r\n2:262/7\r\n";
// Both ways a processed message can end: deleted, or kept and marked.
const std::string kConfigs[] = {
    kSettingsLines + kNoRouteLines,
    kSettingsLines + "DELETE:OFF\r\nDEBUG:ON\r\n" + kNoRouteLines,
};
// Parallel to kConfigs. Index 0 is the deleting setup, which LLVMFuzzerTestOneInput relies on when
// it passes i == 0 as deleteProcessed.
const char* const kConfigNames[] = {"DELETE.CFG", "KEEP.CFG"};

struct Bundle {
  std::string relative;  // under PACKETS
  std::string name;      // upper case, as it lands in outbound
  std::string content;
};
// The names differ in upper case, so a file in outbound matches at most one bundle.
const Bundle kBundles[] = {
    {"BUNDLE.MO0", "BUNDLE.MO0", std::string(3000, 'B') + "end of bundle"},
    {"SUB/INNER.TU1", "INNER.TU1", "inner bundle"},
};
const std::string kKeptContent = "a file outside the mail directories";

std::string root;

std::string At(const std::string& relative) { return root + "/" + relative; }

std::string Upper(std::string text) {
  for (char& c : text) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return text;
}

// Low byte first: bytes 08 01 give 0x0108. The caller makes sure that at + 1 is inside the text;
// the unsigned casts keep a byte of 0x80 or more from spreading its sign into the high byte.
std::uint16_t WordAt(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

// A text field as the dispatch holds it: after the first NUL only blanks.
std::string CutAtFirstNul(std::string_view field) {
  std::string cut(field);
  const auto nul = cut.find('\0');
  // The NUL itself stays and the length is kept, so the result fits back at the same offset: "AB",
  // NUL, "CD" becomes "AB", NUL and two blanks.
  if (nul != std::string::npos) std::fill(cut.begin() + static_cast<long>(nul) + 1, cut.end(), ' ');
  return cut;
}

void SetUpFixedFiles() {
  for (const char* dir : {"NETMAIL", "OUT", "PACKETS/SUB", "OUTSIDE"}) fs::create_directories(At(dir));
  for (int i = 0; i < 2; ++i) WriteBytes(At(kConfigNames[i]), kConfigs[i]);
  WriteBytes(At("OUTSIDE/KEEP.TXT"), kKeptContent);
}

// Runs before each configuration, so that packets, bundle copies and marks of one run are not
// counted for the next.
void ResetMailDirectories() {
  EmptyDirectory(At("NETMAIL"));
  EmptyDirectory(At("OUT"));
  // With the old log gone, the NETSHIP.LOG that CheckUntouchedFiles expects must come from the run
  // just made.
  fs::remove(At("NETSHIP.LOG"));
  for (const Bundle& bundle : kBundles) WriteBytes(At("PACKETS/" + bundle.relative), bundle.content);
}

void CheckUntouchedFiles() {
  for (int i = 0; i < 2; ++i) {
    if (ReadBytes(At(kConfigNames[i])) != kConfigs[i]) FuzzFailure(std::string("the run changed ") + kConfigNames[i]);
  }
  if (ReadBytes(At("OUTSIDE/KEEP.TXT")) != kKeptContent) FuzzFailure("the run changed a file outside PACKETS");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(root)) names.push_back(entry.path().filename().string());
  // Directory order is unspecified, so the names are sorted; the expected list has to stay in the
  // same byte order.
  std::sort(names.begin(), names.end());
  const std::vector<std::string> expected = {"DELETE.CFG", "KEEP.CFG", "NETMAIL", "NETSHIP.LOG", "OUT", "OUTSIDE", "PACKETS"};
  if (names != expected) FuzzFailure("the run left a name in its working directory that it should not");
}

void CheckRun(std::string_view stored, bool deleteProcessed, int exitCode) {
  CheckUntouchedFiles();
  // With sound settings only a bundle target that exists may stop the run.
  if ((exitCode < 0 || exitCode > 3) && exitCode != 136) FuzzFailure("exit code " + std::to_string(exitCode));

  int packets = 0;
  bool packedInFull = false;
  std::vector<std::string> movedBundles;
  // The min gives an empty text for a message shorter than its header, where substr from 190 would
  // throw.
  const std::string packedText = std::string(stored.substr(std::min(stored.size(), kHeaderSize)));
  // The text counts up to its first NUL, or whole when it has none. A body of "Hi", NUL, "junk"
  // must end the packet as "Hi" and three NULs.
  const std::string packetTail = packedText.substr(0, packedText.find('\0')) + std::string(3, '\0');
  for (const auto& entry : fs::directory_iterator(At("OUT"))) {
    const std::string name = entry.path().filename().string();
    if (name == kRecordName) continue;  // the node's own record, kept there by every run
    const std::string content = ReadBytes(entry.path().string());
    const auto bundle = std::find_if(std::begin(kBundles), std::end(kBundles),
                                     [&](const Bundle& b) { return b.name == Upper(name); });
    if (bundle != std::end(kBundles)) {
      if (content != bundle->content) FuzzFailure("bundle copy " + name + " is not the whole bundle");
      movedBundles.push_back(bundle->name);
      continue;
    }
    // Twelve characters, as in NS000001.PKT: the six between NS and the extension are left
    // unchecked.
    if (name.size() != 12 || name.compare(0, 2, "NS") != 0 || name.compare(8, 4, ".PKT") != 0) {
      FuzzFailure("outbound holds a stray file " + name);
    }
    ++packets;
    // The size is tested first, or the subtraction below could wrap around. It also keeps the tail
    // from overlapping the header: an empty text needs at least 58 + 3 = 61 bytes.
    if (content.size() < kPacketHeaderSize + packetTail.size() ||
        content.compare(content.size() - packetTail.size(), packetTail.size(), packetTail) != 0) {
      FuzzFailure("packet " + name + " does not end in the message text and the end of packet");
    }
    packedInFull = true;
  }
  if (packets > 1) FuzzFailure("one message gave " + std::to_string(packets) + " packets");
  // Bit 2 stands for packets and bit 1 for bundles, so exit code 2 needs a packet and no bundle
  // copy. A run stopped with 136 gives no such account and is exempt from both tests.
  if (exitCode != 136 && ((exitCode & 2) != 0) != (packets > 0)) FuzzFailure("the exit code does not tell the packets");
  if (exitCode != 136 && ((exitCode & 1) != 0) != !movedBundles.empty()) FuzzFailure("the exit code does not tell the bundles");

  for (const Bundle& bundle : kBundles) {
    const std::string left = ReadBytes(At("PACKETS/" + bundle.relative));
    const bool moved = std::find(movedBundles.begin(), movedBundles.end(), bundle.name) != movedBundles.end();
    // An empty source passes only if its copy is in outbound, and that copy was already compared
    // in full by the loop above.
    if (left != bundle.content && !(left.empty() && moved)) FuzzFailure("bundle " + bundle.relative + " lost its content");
  }

  const std::string messagePath = At("NETMAIL/1.MSG");
  if (!PathExists(messagePath)) {
    if (!packedInFull && movedBundles.empty()) FuzzFailure("the message was deleted but is in no packet");
    return;
  }
  const std::string now = ReadBytes(messagePath);
  // Equal length is what lets the comparisons below use the same offsets in both texts.
  if (now.size() != stored.size()) FuzzFailure("the message changed its length");
  if (stored.size() < kHeaderSize) {
    if (now != stored) FuzzFailure("a message without a whole header was changed");
    return;
  }
  if (now.compare(kHeaderSize, std::string::npos, stored.substr(kHeaderSize)) != 0) FuzzFailure("the message body changed");
  // Starts as the stored message and takes on just the changes a run may make; the header is then
  // compared once, at the end.
  std::string expected(stored);
  // A changed recipient field means both fields must be in their cut form. If only the subject
  // differs, only the subject is cut.
  if (now.compare(kToUserAt, kToUserSize, expected, kToUserAt, kToUserSize) != 0) {
    expected.replace(kToUserAt, kToUserSize, CutAtFirstNul(stored.substr(kToUserAt, kToUserSize)));
    expected.replace(kSubjectAt, kSubjectSize, CutAtFirstNul(stored.substr(kSubjectAt, kSubjectSize)));
  } else if (now.compare(kSubjectAt, kSubjectSize, expected, kSubjectAt, kSubjectSize) != 0) {
    expected.replace(kSubjectAt, kSubjectSize, CutAtFirstNul(stored.substr(kSubjectAt, kSubjectSize)));
  }
  const std::uint16_t attributeNow = WordAt(now, kAttributeAt);
  const std::uint16_t attributeThen = WordAt(stored, kAttributeAt);
  if (attributeNow != attributeThen) {
    // An attribute of 0x0001 may become 0x0009 and nothing else. Getting here also means Sent was
    // not set before.
    if (attributeNow != (attributeThen | kSentBit)) FuzzFailure("the message attribute changed beyond Sent");
    if (deleteProcessed || !packedInFull) FuzzFailure("the message was marked as sent without its packet");
    // Sent lies in the low byte, and the test above has shown the high byte to be equal, so one
    // byte is enough.
    expected[kAttributeAt] = now[kAttributeAt];
  } else if (packedInFull && !deleteProcessed && (attributeThen & kSentBit) == 0) {
    FuzzFailure("the message was packed but left without Sent");
  }
  if (now.compare(0, kHeaderSize, expected, 0, kHeaderSize) != 0) FuzzFailure("the message header changed");
  if (packedInFull && deleteProcessed) FuzzFailure("the message was packed but not deleted");
}

}  // namespace

// The order matters: the artifact prefix is settled before any run changes directory, and root
// must be set before SetUpFixedFiles builds paths from it.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  KeepArtifactsInStartDirectory(argc, argv);
  platform::SetConsoleKind(platform::ConsoleKind::Silent);
  root = MakeFuzzScratchDir();
  SetUpFixedFiles();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view stored(reinterpret_cast<const char*>(data), size);
  for (int i = 0; i < 2; ++i) {
    ResetMailDirectories();
    WriteBytes(At("NETMAIL/1.MSG"), stored);
    int exitCode = -1;
    // The configurations name their directories and log relative to the current directory, so the
    // run has to start inside root.
    EnterDirectory(root);
    try {
      exitCode = RunNetShip(kConfigNames[i]);
    } catch (const RunStopped& stop) {
      exitCode = stop.exitCode;
    }
    // Reached after a normal return and after RunStopped alike. Any other exception leaves the
    // target uncaught, which libFuzzer reports as a crash.
    LeaveDirectory();
    CheckRun(stored, i == 0, exitCode);
  }
  return 0;
}
