/*
 * Drives CrashMail's crashmail and crashwrite as an independent judge and maker of packets. The
 * constructor sets up a work directory with its configuration; tossFile puts a packet into the
 * inbound, runs the tosser and gathers the verdict, the log and the imported messages. writePacket
 * goes the other way, and writeMessages joins both to get stored messages the peer made itself.
 * Tosses share the same directories, so each one empties what it read, and they must run one after
 * another.
 */
#include "support/peer_tosser.h"

#include "support/test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>


namespace fs = std::filesystem;

namespace {

// The peer cuts longer config paths without a word.
constexpr std::size_t kPeerPathLimit = 79;

// Four text fields of 164 bytes together, then 13 words.
constexpr std::size_t kStoredHeaderSize = 190;

const char* const kAreaDirs[][2] = {{"LOCAL", "local"}, {"NETMAIL", "netmail"}, {"BAD", "bad"}};

// A file that cannot be opened reads as empty, so a run that wrote no log gives an empty log.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// The stream closes on return, so a program started next sees all the bytes.
void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs a program with these arguments, no shell between; what it prints
// goes to outputPath. Returns its exit code, or -1 when it could not run.
int RunPeerProgram(const std::vector<std::string>& arguments, const std::string& outputPath) {
  const pid_t pid = SpawnProgram(arguments, outputPath);
  if (pid < 0) return -1;
  int status = 0;
  // Waits without a limit until the program ends.
  if (::waitpid(pid, &status, 0) != pid) return -1;
  // A program killed by a signal gives 128 plus the signal number.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::stringstream dirs(path);
  std::string dir;
  // Empty entries of PATH are skipped, not taken as the current directory.
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// Signed, so the bytes FF FF give -1; the attribute word is cast back to unsigned by its reader.
std::int16_t Word(const std::string& bytes, std::size_t offset) {
  return static_cast<std::int16_t>(static_cast<unsigned char>(bytes[offset]) |
                                   (static_cast<unsigned char>(bytes[offset + 1]) << 8));
}

std::string UpToNul(const std::string& bytes, std::size_t offset, std::size_t width) {
  const std::string field = bytes.substr(offset, width);
  // Without a NUL, find gives npos and the whole field is returned. Leftovers after a NUL are
  // dropped.
  return field.substr(0, field.find('\0'));
}

std::string Quoted(const std::string& path) {
  // Throws instead of letting the peer open a shortened path. The quotes are not counted.
  if (path.size() > kPeerPathLimit) throw std::runtime_error("path too long for the peer: " + path);
  return "\"" + path + "\"";
}

// The peer's numbers in order: 2.msg before 10.msg.
std::vector<fs::path> MessageFiles(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == ".msg") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    // Compared as numbers, since as text 10 would come before 2. A name that is no number counts
    // as 0 and sorts first.
    return std::atol(a.stem().c_str()) < std::atol(b.stem().c_str());
  });
  return files;
}

// Reads and removes the messages of one area, so the next toss starts empty.
std::vector<PeerMessage> TakeMessages(const fs::path& dir, const std::string& area) {
  std::vector<PeerMessage> messages;
  // The list is complete before the first file is removed, so the removals cannot disturb the
  // directory walk.
  for (const auto& file : MessageFiles(dir)) {
    PeerMessage message;
    // The result is not used: a file shorter than a header is still returned, with its bytes alone
    // filled in from the file.
    ParsePeerMessage(ReadFile(file), message);
    message.area = area;
    message.fileName = file.filename().string();
    messages.push_back(message);
    fs::remove(file);
  }
  return messages;
}

}  // namespace

// Both are needed: one tosses packets, the other writes them.
bool PeerTosserInstalled() { return OnPath("crashmail") && OnPath("crashwrite"); }

bool ParsePeerMessage(const std::string& bytes, PeerMessage& message) {
  // Set before the length check, so that the caller has the bytes even when parsing fails.
  message.bytes = bytes;
  if (bytes.size() < kStoredHeaderSize) return false;
  message.fromUserName = UpToNul(bytes, 0, 36);
  message.toUserName = UpToNul(bytes, 36, 36);
  message.subject = UpToNul(bytes, 72, 72);
  message.dateTime = UpToNul(bytes, 144, 20);
  // In file order from offset 164; the eleven words end at 186, where attribute follows.
  std::int16_t* const words[] = {&message.timesRead, &message.destNode,  &message.origNode, &message.cost,
                                 &message.origNet,   &message.destNet,   &message.destZone, &message.origZone,
                                 &message.destPoint, &message.origPoint, &message.replyTo};
  std::size_t offset = 164;
  for (std::int16_t* word : words) {
    *word = Word(bytes, offset);
    offset += 2;
  }
  message.attribute = static_cast<std::uint16_t>(Word(bytes, 186));
  message.nextReply = Word(bytes, 188);
  // body keeps everything after the header, while text stops at the first NUL, so a test can look
  // at the bytes behind it.
  message.body = bytes.substr(kStoredHeaderSize);
  message.text = message.body.substr(0, message.body.find('\0'));
  return true;
}

PeerTosser::PeerTosser(const std::string& workDir, const std::string& aka,
                       const std::vector<std::string>& extraLines)
    : workDir_(workDir) {
  fs::create_directories(workDir_);
  // The short name lives in a fresh directory of its own, so no other run
  // can take it between choosing and linking.
  std::string pattern = "/tmp/nsp-XXXXXX";
  // mkdtemp writes the chosen name over the X's in place, so pattern holds the real directory
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  linkDir_ = pattern;
  shortRoot_ = linkDir_ + "/p";
  std::error_code linkFailure;
  // The target is made absolute because a relative one would be looked up from the directory of
  // the link.
  fs::create_directory_symlink(fs::absolute(workDir_), shortRoot_, linkFailure);
  if (linkFailure) {
    // No destructor runs after this throw, so the directory is removed here. The error code is
    // reused only to keep remove from throwing.
    fs::remove(linkDir_, linkFailure);
    throw std::runtime_error("cannot link " + shortRoot_ + " to " + workDir_);
  }
  for (const char* dir : {"in", "out", "tmp", "cpkt", "pkt", "netmail", "bad", "local", "write"}) {
    fs::create_directories(workDir_ + "/" + dir);
  }
  // Paths for the peer go through the link. The prefix has 18 characters however long workDir is,
  // so peer.stats comes to 28 of the 79 allowed.
  const std::string r = shortRoot_ + "/";
  const std::string zone = aka.substr(0, aka.find(':'));
  // The directories of LOCAL, NETMAIL and BAD are the ones tossFile empties after a toss; a name
  // changed here has to change there and in the list above.
  const std::vector<std::string> lines = {
      "SYSOP \"Peer Sysop\"",
      "LOGFILE " + Quoted(r + "peer.log"),
      "LOGLEVEL 6",
      "DEFAULTZONE " + zone,
      "INBOUND " + Quoted(r + "in"),
      "OUTBOUND " + Quoted(r + "out"),
      "TEMPDIR " + Quoted(r + "tmp"),
      "CREATEPKTDIR " + Quoted(r + "cpkt"),
      "PACKETDIR " + Quoted(r + "pkt"),
      "STATSFILE " + Quoted(r + "peer.stats"),
      // Netmail for any address is imported, not routed.
      "NOROUTE",
      "IMPORTEMPTYNETMAIL",
      "AKA " + aka,
      // The copy keeps the attribute word that the import changes.
      "FILTER TYPE=NETMAIL",
      "COPY \"LOCAL\"",
      "NETMAIL \"NETMAIL\" " + aka + " MSG " + Quoted(r + "netmail"),
      "AREA \"BAD\" " + aka + " MSG " + Quoted(r + "bad"),
      "LOCALAREA \"LOCAL\" " + aka + " MSG " + Quoted(r + "local"),
  };
  std::string config;
  for (const auto& line : lines) config += line + "\n";
  // Extra lines come last, after the settings and areas above.
  for (const auto& line : extraLines) config += line + "\n";
  // The peer gets the path through the link, while the file is written through workDir_; both lead
  // to the same file.
  configPath_ = r + "peer.prefs";
  WriteFile(workDir_ + "/peer.prefs", config);
}

PeerTosser::~PeerTosser() {
  std::error_code ignored;
  // Removes the link and not what it points to, so the work directory stays. The link goes first
  // because remove takes only an empty directory.
  fs::remove(shortRoot_, ignored);
  fs::remove(linkDir_, ignored);
}

TossedPacket PeerTosser::tossFile(const std::string& sourcePath, const std::string& name) {
  const fs::path inbound = workDir_ + "/in";
  const fs::path log = workDir_ + "/peer.log";
  // Removed beforehand, so that the log read below belongs to this toss alone.
  fs::remove(log);
  // A copy is tossed, so the source stays whatever the peer does with its inbound. name may differ
  // from the source's own.
  fs::copy_file(sourcePath, inbound / name, fs::copy_options::overwrite_existing);

  TossedPacket result;
  result.name = name;
  result.exitCode =
      RunPeerProgram({"crashmail", "SETTINGS", configPath_, "TOSS"}, workDir_ + "/crashmail.out");
  // The verdict comes from what is left of the packet: for a.pkt, a.pkt.bad means Renamed, a.pkt
  // still there means Untouched, and neither means Tossed. It has to be taken before the inbound
  // is cleared below.
  if (fs::exists(inbound / (name + ".bad"))) {
    result.verdict = PeerVerdict::Renamed;
  } else if (fs::exists(inbound / name)) {
    result.verdict = PeerVerdict::Untouched;
  } else {
    result.verdict = PeerVerdict::Tossed;
  }
  result.log = ReadFile(log);
  std::stringstream lines(result.log);
  std::string line;
  while (std::getline(lines, line)) {
    // Only the first character of a line decides.
    if (!line.empty() && (line[0] == '!' || line[0] == '%' || line[0] == '?')) result.problems.push_back(line);
  }
  result.copies = TakeMessages(workDir_ + "/local", "LOCAL");
  result.imports = TakeMessages(workDir_ + "/netmail", "NETMAIL");
  result.bad = TakeMessages(workDir_ + "/bad", "BAD");
  // Clears whatever is left, so that a renamed or untouched packet cannot affect the next toss.
  for (const auto& entry : fs::directory_iterator(inbound)) fs::remove_all(entry.path());
  return result;
}

// Puts the packet in place but leaves the run to the caller, who gets a shell command. No verdict
// is taken and no area is emptied here. configPath_ is absolute, but workDir_ stands as given, so
// with a relative one the command must run in the same current directory.
std::string PeerTosser::tossCommand(const std::string& packetPath, const std::string& name) {
  fs::copy_file(packetPath, workDir_ + "/in/" + name, fs::copy_options::overwrite_existing);
  return "crashmail SETTINGS '" + configPath_ + "' TOSS >>'" + workDir_ + "/crashmail.out' 2>&1";
}

TossedPacket PeerTosser::toss(const std::string& packetPath) {
  // The packet keeps its own file name in the inbound.
  return tossFile(packetPath, fs::path(packetPath).filename().string());
}

std::vector<TossedPacket> PeerTosser::toss(const std::vector<std::string>& packetPaths) {
  std::vector<TossedPacket> results;
  // One run of the tosser for each packet, so results[i] holds only what packetPaths[i] caused.
  for (const auto& path : packetPaths) results.push_back(toss(path));
  return results;
}

std::string PeerTosser::writePacket(const PeerLetter& letter) {
  const fs::path dir = workDir_ + "/write";
  // Emptied first, so that a packet found after the run is the one from this letter.
  for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
  // The text is handed over as a file; the other fields go as arguments, which no shell splits, so
  // spaces need no quoting.
  WriteFile(workDir_ + "/letter.txt", letter.text);
  std::vector<std::string> arguments = {
      "crashwrite", "DIR",     shortRoot_ + "/write", "FROMNAME", letter.fromName, "FROMADDR", letter.fromAddr,
      "TONAME",     letter.toName, "TOADDR", letter.toAddr, "SUBJECT", letter.subject,
      "TEXT",       shortRoot_ + "/letter.txt"};
  if (!letter.msgId) arguments.push_back("NOMSGID");
  if (letter.fileAttach) arguments.push_back("FILEATTACH");
  // The exit code does not decide the outcome: a packet in the directory does, and the code only
  // goes into the error text.
  const int exitCode = RunPeerProgram(arguments, workDir_ + "/crashwrite.out");
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == ".pkt") return ReadFile(entry.path());
  }
  throw std::runtime_error("crashwrite (exit " + std::to_string(exitCode) +
                           ") wrote no packet: " + ReadFile(workDir_ + "/crashwrite.out"));
}

// A letter travels through the peer twice: crashwrite packs it, crashmail unpacks it, and the
// stored result is returned. The order of letters is kept, and the first failure throws, so no
// partial list comes back.
std::vector<PeerMessage> PeerTosser::writeMessages(const std::vector<PeerLetter>& letters) {
  std::vector<PeerMessage> messages;
  for (const auto& letter : letters) {
    const std::string packet = writePacket(letter);
    const std::string packetPath = workDir_ + "/letter.pkt";
    WriteFile(packetPath, packet);
    // One fixed name serves for every letter, as tossFile clears the inbound each time.
    const TossedPacket tossed = tossFile(packetPath, "00000001.pkt");
    // Exactly one copy is required, so that messages[i] belongs to letters[i].
    if (!tossed.accepted() || tossed.copies.size() != 1) {
      throw std::runtime_error("the peer did not take its own packet: " + tossed.log);
    }
    // The LOCAL copy is taken, not the import, whose attribute word the peer has changed.
    messages.push_back(tossed.copies.front());
  }
  return messages;
}
