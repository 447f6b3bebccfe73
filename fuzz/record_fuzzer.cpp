// The node's record as any writer of OUTBOUND may leave it, and a whole run
// over it. Each line of the input becomes one entry of the record, sealed
// with its true check, so that the reading goes past the CRC into every
// kind of entry (N F B P G U D), under a head of version 1 or 2 that names
// this OUTBOUND; "@" words stand for the true numbers of the scratch files
// (see kTokens), so that steps can name them with marks that hold; a line
// starting with "!" goes in as it is, unsealed. Whatever the record says,
// the run touches nothing outside the mail system, loses no message that is
// in no packet and no bundle, and leaves no partial copy.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/error_trap.h"
#include "format/message_header.h"
#include "fuzz_scratch.h"
#include "platform/process/console.h"
#include "record/record_format.h"
#include "run/run.h"

namespace fs = std::filesystem;

namespace {

const std::string kConfig =
    "NETMAIL: NETMAIL\r\nOUTBOUND: OUT\r\nPACKETS: PACKETS\r\nZONE: 2\r\nNET: 250\r\nNODE: 1\r\n"
    "DEST: 2:250/0\r\nAREAMGR: AreaFix\r\nFILEMGR: FileFix\r\nNOROUTE:\r\n2:270/*\r\n";
const std::string kKeptContent = "a file outside the mail directories";
const std::string kBundle = std::string(5000, 'b') + "end of bundle";
// A packet an earlier run left whole under its working name, of a process
// long gone, and one named already: the record's steps may name both.
const std::string kWorkingPacket = ".netship-2147483000-1.tmp";
const std::string kNamedPacket = "NS000001.PKT";

struct Message {
  const char* name;
  const char* to;
  std::int16_t destNet;
  const char* subject;
  const char* text;
};
const Message kMessages[] = {
    {"1.MSG", "AreaFix", 250, "password", "robot text one\r"},
    {"2.MSG", "Someone", 260, "routed", "routed text two\r"},
    {"3.MSG", "Uplink", 250, "PACKETS\\B.MO0", "bundle text three\r"},
    {"4.MSG", "Nobody", 270, "refused", "refused text four\r"},
};

std::string root;
std::string messageBytes[4];
std::string packetOf[2];  // of messages 1 and 2, as a run packs them

std::string At(const std::string& relative) { return root + "/" + relative; }

std::string StoredBytes(const Message& message) {
  MessageHeader header;
  const auto put = [](auto& field, std::string_view text) { std::copy(text.begin(), text.end(), field.begin()); };
  put(header.fromUserName, "Sysop");
  put(header.toUserName, message.to);
  put(header.subject, message.subject);
  put(header.dateTime, "01 Jan 26  10:00:00");
  header.destNet = message.destNet;
  header.origNet = 250;
  header.origNode = 1;
  return HeaderBytes(header) + message.text + std::string(1, '\0');
}

int RunOver(const std::string& config) {
  EnterDirectory(root);
  int exitCode = -1;
  try {
    exitCode = RunNetShip(config);
  } catch (const RunStopped& stop) {
    exitCode = stop.exitCode;
  }
  LeaveDirectory();
  return exitCode;
}

void ResetMailDirectories() {
  for (const char* dir : {"NETMAIL", "OUT", "PACKETS"}) EmptyDirectory(At(dir));
  fs::remove(At("NETSHIP.LOG"));
  for (int i = 0; i < 4; ++i) WriteBytes(At(std::string("NETMAIL/") + kMessages[i].name), messageBytes[i]);
  WriteBytes(At("PACKETS/B.MO0"), kBundle);
  WriteBytes(At("OUT/" + kNamedPacket), packetOf[0]);
  WriteBytes(At("OUT/" + kWorkingPacket), packetOf[1]);
}

// The packets a run writes for messages 1 and 2, taken once from a real run.
void MakePackets() {
  ResetMailDirectories();
  fs::remove(At("NETMAIL/3.MSG"));
  fs::remove(At("NETMAIL/4.MSG"));
  fs::remove(At("OUT/" + kNamedPacket));
  fs::remove(At("OUT/" + kWorkingPacket));
  RunOver("NETSHIP.CFG");
  std::vector<std::string> packets;
  for (const auto& entry : fs::directory_iterator(At("OUT"))) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("NS", 0) == 0) packets.push_back(name);
  }
  std::sort(packets.begin(), packets.end());
  if (packets.size() != 2) FuzzFailure("the setup's run did not write two packets");
  for (int i = 0; i < 2; ++i) packetOf[i] = ReadBytes(At("OUT/" + packets[static_cast<std::size_t>(i)]));
}

// The numbers a step may name, as they are now.
std::vector<std::pair<std::string, std::string>> Tokens() {
  std::vector<std::pair<std::string, std::string>> tokens;
  const auto add = [&](const std::string& key, const std::string& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    tokens.push_back({"@D" + key, std::to_string(info.st_dev)});
    tokens.push_back({"@I" + key, std::to_string(info.st_ino)});
    tokens.push_back({"@S" + key, std::to_string(info.st_size)});
    tokens.push_back({"@T" + key, std::to_string(info.st_mtim.tv_sec)});
    tokens.push_back({"@N" + key, std::to_string(info.st_mtim.tv_nsec)});
  };
  for (int i = 0; i < 4; ++i) add(std::to_string(i + 1), At(std::string("NETMAIL/") + kMessages[i].name));
  add("B", At("PACKETS/B.MO0"));
  add("P", At("OUT/" + kNamedPacket));
  add("W", At("OUT/" + kWorkingPacket));
  tokens.push_back({"@CP", std::to_string(Crc32(packetOf[0]))});
  tokens.push_back({"@CW", std::to_string(Crc32(packetOf[1]))});
  return tokens;
}

std::string Sealed(const std::string& body) {
  char crc[16];
  std::snprintf(crc, sizeof crc, " %08x\n", static_cast<unsigned>(Crc32(body)));
  return body + crc;
}

std::string RecordOf(std::string_view input) {
  struct stat info {};
  ::stat(At("OUT").c_str(), &info);
  const int version = !input.empty() && (input[0] & 1) != 0 ? 1 : 2;
  std::string record = Sealed("NETSHIP-RECORD " + std::to_string(version) + " " + std::to_string(info.st_dev) + " " +
                              std::to_string(info.st_ino) + " " + RecordWord(fs::canonical(At("OUT")).string()));
  if (!input.empty()) input.remove_prefix(1);
  const auto tokens = Tokens();
  while (!input.empty()) {
    const std::size_t end = std::min(input.find('\n'), input.size());
    std::string line(input.substr(0, end));
    input.remove_prefix(std::min(end + 1, input.size()));
    for (const auto& [token, value] : tokens) {
      for (std::size_t at = line.find(token); at != std::string::npos; at = line.find(token, at + value.size())) {
        line.replace(at, token.size(), value);
      }
    }
    record += !line.empty() && line[0] == '!' ? line.substr(1) : Sealed(line);
  }
  return record;
}

void CheckRun() {
  if (ReadBytes(At("NETSHIP.CFG")) != kConfig) FuzzFailure("the run changed its configuration");
  if (ReadBytes(At("OUTSIDE/KEEP.TXT")) != kKeptContent) FuzzFailure("the run changed a file outside the mail");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(root)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  const std::vector<std::string> expected = {"NETMAIL", "NETSHIP.CFG", "NETSHIP.LOG", "OUT", "OUTSIDE", "PACKETS"};
  if (names != expected) FuzzFailure("the run left a name in its working directory that it should not");

  std::string packets;
  bool bundleCopied = false;
  for (const auto& entry : fs::directory_iterator(At("OUT"))) {
    const std::string name = entry.path().filename().string();
    const std::string bytes = ReadBytes(entry.path().string());
    if (name == "B.MO0") {
      if (bytes != kBundle) FuzzFailure("the bundle copy is not the whole bundle");
      bundleCopied = true;
    }
    if (name.size() == 12 && name.rfind("NS", 0) == 0) packets += bytes;
  }
  const std::string left = ReadBytes(At("PACKETS/B.MO0"));
  if (left != kBundle && !(left.empty() && bundleCopied)) FuzzFailure("the bundle lost its bytes");
  for (int i = 0; i < 4; ++i) {
    const std::string path = At(std::string("NETMAIL/") + kMessages[i].name);
    if (PathExists(path)) {
      const std::string now = ReadBytes(path);
      // Unchanged, or marked Sent (the only change a run makes).
      if (now.size() != messageBytes[i].size() || now.compare(190, std::string::npos, messageBytes[i], 190) != 0) {
        FuzzFailure(std::string("message ") + kMessages[i].name + " changed");
      }
      continue;
    }
    const bool packed = packets.find(kMessages[i].text) != std::string::npos;
    if (!packed && !(i == 2 && bundleCopied)) FuzzFailure(std::string("message ") + kMessages[i].name + " lost");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  KeepArtifactsInStartDirectory(argc, argv);
  platform::SetConsoleKind(platform::ConsoleKind::Silent);
  root = MakeFuzzScratchDir();
  for (const char* dir : {"NETMAIL", "OUT", "PACKETS", "OUTSIDE"}) fs::create_directories(At(dir));
  WriteBytes(At("NETSHIP.CFG"), kConfig);
  WriteBytes(At("OUTSIDE/KEEP.TXT"), kKeptContent);
  for (int i = 0; i < 4; ++i) messageBytes[i] = StoredBytes(kMessages[i]);
  MakePackets();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ResetMailDirectories();
  WriteBytes(At("OUT/.netship-record"), RecordOf(std::string_view(reinterpret_cast<const char*>(data), size)));
  RunOver("NETSHIP.CFG");
  CheckRun();
  return 0;
}
