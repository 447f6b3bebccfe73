#include "run/post_netmail.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <tuple>

#include "config/leading_number.h"
#include "config/read_configuration.h"
#include "config/settings.h"
#include "errors/error_trap.h"
#include "format/message_header.h"
#include "netmail/stored_message.h"
#include "packet/packet_format.h"
#include "platform/ascii.h"
#include "platform/process/clock.h"
#include "platform/process/console.h"
#include "platform/process/letter_charset.h"
#include "platform/directories/directory.h"
#include "platform/directories/dos_path.h"
#include "platform/files/file.h"
#include "platform/files/file_failure.h"
#include "platform/files/file_io.h"
#include "platform/files/file_lock.h"
#include "platform/directories/held_directories.h"
#include "platform/files/working_name.h"
#include "run/run.h"

namespace {

constexpr int kPosted = 0;
constexpr int kNotPosted = 1;
// Message numbers are the 8 characters of an 8.3 name.
constexpr std::int64_t kHighestMessageNumber = 99999999;
// A message that another program takes meanwhile moves ours one number up.
constexpr int kNumberTries = 1000;

// Indexed by month minus one. Fixed names keep the stored date the same under any locale.
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void ErrorLine(const std::string& line) { std::fputs(("netship: " + line + "\n").c_str(), stderr); }

// Signs and blanks fail as well as letters, so "-1", "+5" and the empty text are all refused
// before a number is read from them.
bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A part of an address: digits only, within 16 bits.
bool ReadAddressPart(std::string_view text, std::int16_t& part) {
  // The length is tested before the value, so at most five digits are converted. "32767" passes;
  // "32768" and the six digits of "000001" do not.
  if (!AllDigits(text) || text.size() > 5 || LeadingNumber(text) > 32767) return false;
  part = static_cast<std::int16_t>(LeadingNumber(text));
  return true;
}

// Zone 1, net 2, node 3, point 4 gives "1:2/3.4", or "1:2/3" without the point. Point 0 is left
// out in either case.
std::string AddressText(const NetmailAddress& a, bool withPoint) {
  std::string text = std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node);
  if (withPoint && a.point != 0) text += "." + std::to_string(a.point);
  return text;
}

// The name the sysop logged in with, else the name of the user we run as.
std::string LoginName() {
  char name[256];
  // getlogin_r can fail where no terminal is attached, as in a scheduled job; the user database is
  // asked then. An empty result means neither knew a name, and PostNetmail refuses it.
  if (::getlogin_r(name, sizeof name) == 0 && name[0] != '\0') return name;
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  // getpwuid_r returns 0 also when the user has no entry, so found is tested too. pw_name points
  // into buffer; the returned string copies it before the buffer is gone.
  if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) return found->pw_name;
  return "";
}

// The first control byte of a header field, as a line names it ("holds byte
// 0x0D, ..."); empty when it holds none. Every reader would take the byte
// as it stands: a CR or SOH forges a header or kludge line, an ESC drives
// the terminal that shows the field.
std::string ControlByteProblem(std::string_view text) {
  for (const char c : text) {
    if (!platform::IsControlByte(c)) continue;
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(c));
    return "holds byte " + std::string(hex) + ", a control byte (0x00 to 0x1F, 0x7F)";
  }
  return {};
}

// The text as a stored message carries it: every line ended by a CR,
// whether it came with CR LF, LF or CR.
std::string WithCrLineEnds(std::string_view text) {
  // A CR followed by LF is skipped and the LF then becomes the CR: "a\r\nb\n" turns into "a\rb\r".
  // A last line without an end gets one, and an empty text stays empty.
  std::string lines;
  lines.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lines.push_back(text[i] == '\n' ? '\r' : text[i]);
  }
  if (!lines.empty() && lines.back() != '\r') lines.push_back('\r');
  return lines;
}

// Copies at most N - 1 characters over a field already filled with NULs, so the last byte stays
// NUL. Longer text is cut without a word, which is why the lengths are checked before a post gets
// this far.
template <std::size_t N>
void SetField(std::array<char, N>& field, std::string_view text) {
  field.fill('\0');
  text.copy(field.data(), N - 1);
}

// "DD Mon YY  HH:MM:SS", the date of a stored message.
std::string DateTimeText(const platform::LocalClock& now) {
  // 7 March 2031, five past nine, gives "07 Mar 31  09:05:00", with two blanks between date and
  // time.
  char text[32];
  std::snprintf(text, sizeof text, "%02d %s %02d  %02d:%02d:%02d", now.day, kMonths[now.month - 1],
                now.year % 100, now.hour, now.minute, now.second);
  return text;
}

// Unique per origin for years: the seconds of the clock in 28 bits, and
// the message number's last four bits for posts within one second.
std::uint32_t MessageIdSerial(std::int64_t number) {
  // The shift drops the top four bits of the seconds, so the values come round after 2^28 seconds,
  // about eight and a half years. Seconds 0x65000001 and number 18 give 0x50000012.
  return static_cast<std::uint32_t>(std::time(nullptr)) << 4 | static_cast<std::uint32_t>(number & 15);
}

std::string StoredBytes(const PostRequest& request, const NetmailAddress& from, std::string_view text,
                        std::int64_t number) {
  const NetmailAddress& to = request.toAddress;
  MessageHeader header;
  SetField(header.fromUserName, request.fromName);
  SetField(header.toUserName, request.toName);
  SetField(header.subject, request.subject);
  SetField(header.dateTime, DateTimeText(platform::SystemClock()));
  header.origZone = from.zone, header.origNet = from.net, header.origNode = from.node, header.origPoint = from.point;
  header.destZone = to.zone, header.destNet = to.net, header.destNode = to.node, header.destPoint = to.point;
  std::uint16_t attribute = kPrivate | kLocal;
  if (request.crash) attribute |= kCrash;
  if (request.hold) attribute |= kHoldForPickup;
  header.attribute = static_cast<std::int16_t>(attribute);

  std::string body;
  if (to.zone != from.zone) body += "\x01INTL " + AddressText(to, false) + " " + AddressText(from, false) + "\r";
  if (from.point != 0) body += "\x01" "FMPT " + std::to_string(from.point) + "\r";
  if (to.point != 0) body += "\x01TOPT " + std::to_string(to.point) + "\r";
  char serial[16];
  std::snprintf(serial, sizeof serial, "%08x", MessageIdSerial(number));
  body += "\x01MSGID: " + AddressText(from, true) + " " + serial + "\r";
  if (!request.charsetKludge.empty()) body += "\x01" "CHRS: " + request.charsetKludge + "\r";
  body += WithCrLineEnds(text);
  body.push_back('\0');
  return HeaderBytes(header) + body;
}

// The highest message number in NETMAIL, 0 when it holds none.
std::int64_t HighestMessageNumber() {
  // Gaps are not filled: with 1, 2 and 7 present the next message is 8. FindNextMatch takes no
  // handle, so keep other searches out of this loop. The buffer holds an 8.3 name and its NUL.
  std::int64_t highest = 0;
  char name[13];
  for (int code = platform::FindFirstMatch(settings.netmailDir + "*.msg", 0); code == 0;
       code = platform::FindNextMatch()) {
    const int length = platform::FoundName(name, sizeof name);
    if (length <= 0) continue;
    const std::string_view found(name, static_cast<std::size_t>(length));
    highest = std::max(highest, LeadingNumber(found.substr(0, found.find('.'))));
  }
  return highest;
}

// Written whole at the start of the file and flushed, for the name it is
// about to take: the MSGID's serial follows the number.
bool WriteWhole(platform::File& file, const PostRequest& request, const NetmailAddress& from, std::string_view text,
                std::int64_t number) {
  return platform::WriteAt(file, 0, StoredBytes(request, from, text, number)) && platform::Flush(file);
}

// Creates the file under a working name, locks it, then writes and names it, moving to the next
// number when the name is taken. done carries success from step to step, so after a failure the
// later steps are skipped.
int WriteMessage(const PostRequest& request, std::string_view text) {
  const NetmailAddress from{settings.ownZone, settings.ownNet, settings.ownNode, settings.ownPoint};
  const std::string where = settings.netmailDir.empty() ? std::string(".") : settings.netmailDir;
  // Set ahead of each stage, so that the failure line at the end and the one in the catch block
  // both say which stage it was.
  std::string step = "list";
  platform::File file;
  try {
    std::int64_t number = HighestMessageNumber() + 1;
    // Measured before anything is created, so a message that is too long leaves no file behind.
    if (static_cast<std::int64_t>(StoredBytes(request, from, text, number).size()) > kMessageSizeLimit) {
      ErrorLine("the message is longer than the " + std::to_string(kMessageSizeLimit) +
                " bytes of a stored message that a run packs");
      return kNotPosted;
    }
    // Holds number by reference, so after an increment it gives the path of the new number.
    const auto pathOf = [&] { return settings.netmailDir + std::to_string(number) + ".msg"; };
    step = "create a message in";
    bool done = platform::CreateUnderWorkingName(file, pathOf()) == platform::CreateResult::Created;
    step = "write a message in";
    done = done && platform::LockWhole(file);
    // Another program may take the number meanwhile: the next one is tried.
    for (int tries = 0; done; ++tries, ++number) {
      // Tested before the write: 99999999 can still be used, 100000000 cannot. tries counts from
      // 0, so up to 1000 numbers are tried.
      if (number > kHighestMessageNumber || tries == kNumberTries) {
        ErrorLine("no free message number in " + where);
        return kNotPosted;
      }
      step = "write a message in";
      // Written again for every number, because the serial in the MSGID line carries the number's
      // last four bits.
      done = WriteWhole(file, request, from, text, number);
      step = "name a message in";
      // Three outcomes: Failed clears done and ends the loop, Created leaves it with done still
      // true, and any other result goes on to the next number.
      const auto named = done ? platform::GiveFinalName(file, pathOf()) : platform::CreateResult::Failed;
      if (named == platform::CreateResult::Failed) done = false;
      if (named == platform::CreateResult::Created) break;
    }
    if (done) {
      step = "close a message in";
      platform::UnlockWhole(file);
      // Copied out first, because the path is needed after the close, for the directory flush and
      // for the output.
      const std::string hostPath = file.hostPath;
      done = platform::Close(file) && platform::FlushDirectoryOf(hostPath);
      // Printed after both the close and the directory flush have succeeded, so a caller that
      // reads a path can count on the message being there.
      if (done) std::fputs((hostPath + "\n").c_str(), stdout);
    }
    if (!done) ErrorLine("cannot " + step + " " + where + ": no message posted");
    return done ? kPosted : kNotPosted;
  } catch (const RunStopped&) {
    ErrorLine("cannot " + step + " " + where + ": " + platform::LastFailureText());
    return kNotPosted;
  }
}

}  // namespace

// In "2:5/6.7" the colon is at 1, the slash at 3 and the dot at 5, which gives net "5", node "6"
// and point "7". The dot is looked for from the slash onwards. Zone 0 is refused, while net and
// node may be 0.
std::optional<NetmailAddress> ReadNetmailAddress(std::string_view text) {
  const std::size_t colon = text.find(':');
  const std::size_t slash = text.find('/');
  if (colon == std::string_view::npos || slash == std::string_view::npos || slash < colon) return std::nullopt;
  const std::size_t dot = text.find('.', slash);
  NetmailAddress address;
  // Without a dot, npos is passed on as the count, which takes the rest of the text.
  const std::string_view node = text.substr(slash + 1, dot == std::string_view::npos ? dot : dot - slash - 1);
  if (!ReadAddressPart(text.substr(0, colon), address.zone) || address.zone == 0 ||
      !ReadAddressPart(text.substr(colon + 1, slash - colon - 1), address.net) ||
      !ReadAddressPart(node, address.node) ||
      (dot != std::string_view::npos && !ReadAddressPart(text.substr(dot + 1), address.point))) {
    return std::nullopt;
  }
  return address;
}

namespace {

// What a request the words make whole is refused for: options that
// exclude each other, a field no reader of packets takes whole or that
// would forge lines at every reader. Empty when none.
std::string RequestProblem(const PostRequest& request) {
  if (request.crash && request.hold) return "--crash and --hold exclude each other";
  for (const auto& [option, text, limit] : {std::tuple{"--to", &request.toName, kPackedNameLimit},
                                            std::tuple{"--from", &request.fromName, kPackedNameLimit},
                                            std::tuple{"--subject", &request.subject, kPackedSubjectLimit}}) {
    if (text->size() > limit) return std::string(option) + " is longer than " + std::to_string(limit) + " characters";
    if (const std::string control = ControlByteProblem(*text); !control.empty()) {
      return std::string(option) + " " + control;
    }
  }
  return {};
}

bool BeyondAscii(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// The words and the text, typed in the charset of the sysop's locale,
// written in the letter's (CHARSET:, CP437 by default) with its CHRS
// kludge; plain ASCII is left as it is, without a kludge. False after the
// line that names what cannot be written.
bool InLetterCharset(PostRequest& post, std::string& text) {
  if (!BeyondAscii(post.toName) && !BeyondAscii(post.fromName) && !BeyondAscii(post.subject) && !BeyondAscii(text)) {
    return true;
  }
  const std::string name = settings.letterCharset.empty() ? "CP437" : settings.letterCharset;
  const platform::LetterCharset* charset = platform::FindLetterCharset(name);
  if (charset == nullptr) {
    ErrorLine("CHARSET: " + name + " is none of " + platform::LetterCharsetNames() + ": no message posted");
    return false;
  }
  const std::string locale = platform::LocaleCharset();
  // A locale of ASCII alone (C, POSIX) tells nothing of other bytes: they
  // are taken as they stand, as the letter's.
  const bool asTheyStand = locale == "ANSI_X3.4-1968";
  for (const auto& [what, field] : {std::pair{"--to", &post.toName}, std::pair{"--from", &post.fromName},
                                     std::pair{"--subject", &post.subject}, std::pair{"the text", &text}}) {
    if (asTheyStand) break;
    std::string problem;
    std::optional<std::string> converted = platform::InLetterCharset(*field, locale, *charset, problem);
    if (!converted) {
      ErrorLine(std::string(what) + " " + problem + ": no message posted");
      return false;
    }
    *field = std::move(*converted);
  }
  // Limits and control bytes count in the letter's bytes.
  if (const std::string problem = RequestProblem(post); !problem.empty()) {
    ErrorLine(problem);
    return false;
  }
  post.charsetKludge = charset->kludge;
  return true;
}

}  // namespace

std::optional<PostRequest> ReadPostWords(const std::vector<std::string>& words, std::string& problem) {
  PostRequest request;
  bool to = false, toAddress = false, subject = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--crash") {
      request.crash = true;
      continue;
    }
    if (word == "--hold") {
      request.hold = true;
      continue;
    }
    const bool takesValue = word == "--to" || word == "--to-address" || word == "--subject" || word == "--from";
    if (!takesValue) {
      if (word.rfind("--", 0) == 0) {
        problem = "unknown option " + word + " for --post";
        return std::nullopt;
      }
      if (!request.configTail.empty()) request.configTail += ' ';
      request.configTail += word;
      continue;
    }
    if (i + 1 == words.size()) {
      problem = word + " needs a value";
      return std::nullopt;
    }
    const std::string& value = words[++i];
    if (word == "--to") request.toName = value, to = true;
    if (word == "--subject") request.subject = value, subject = true;
    if (word == "--from") request.fromName = value;
    if (word == "--to-address") {
      const auto address = ReadNetmailAddress(value);
      if (!address) {
        problem = "--to-address " + value + " is not zone:net/node or zone:net/node.point";
        return std::nullopt;
      }
      request.toAddress = *address;
      toAddress = true;
    }
  }
  if (!to || !toAddress || !subject) {
    problem = "--post needs --to NAME, --to-address ZONE:NET/NODE[.POINT] and --subject TEXT";
    return std::nullopt;
  }
  problem = RequestProblem(request);
  if (!problem.empty()) return std::nullopt;
  return request;
}

int PostNetmail(const PostRequest& request, std::string_view text) {
  // Failures are told on standard error, not on the run's screen.
  platform::SetConsoleKind(platform::ConsoleKind::Silent);
  ArmErrorTrap();
  PostRequest post = request;
  if (post.fromName.empty()) post.fromName = LoginName();
  std::string loginProblem;
  if (post.fromName.empty()) loginProblem = "no login name to write as";
  if (post.fromName.size() > kPackedNameLimit) {
    loginProblem = "the login name is longer than " + std::to_string(kPackedNameLimit) + " characters";
  }
  if (const std::string control = ControlByteProblem(post.fromName); !control.empty()) {
    loginProblem = "the login name " + control;
  }
  if (!loginProblem.empty()) {
    ErrorLine(loginProblem + ": give --from NAME");
    return kNotPosted;
  }
  // The run packs a text up to its first NUL: the rest would be lost.
  if (text.find('\0') != std::string_view::npos) {
    ErrorLine("the text holds a NUL byte");
    return kNotPosted;
  }
  const std::string configPath = ConfigurationPath(post.configTail);
  settings = Settings{};
  if (const std::string stop = ReadSettingsForCommand(configPath, settings); !stop.empty()) {
    std::fputs((stop + "\n").c_str(), stderr);
    return kNotPosted;
  }
  // Posted as root, the message is written with the rights a run has: it is
  // that user's, and the run may kill or mark it.
  if (const std::string refused = TakeOutboundOwnersIdentity(settings); !refused.empty()) {
    std::fputs((refused + "\n").c_str(), stderr);
    return kNotPosted;
  }
  std::string letterText(text);
  if (!InLetterCharset(post, letterText)) return kNotPosted;
  const int exitCode = WriteMessage(post, letterText);
  platform::ForgetDirectories();
  return exitCode;
}

int PostFromCommandLine(const std::vector<std::string>& words, bool inputClosed) {
  std::string problem;
  const std::optional<PostRequest> request = ReadPostWords(words, problem);
  if (!request) {
    ErrorLine(problem);
    return kNotPosted;
  }
  if (inputClosed) {
    ErrorLine("cannot read the text from standard input: it is closed");
    return kNotPosted;
  }
  std::string text;
  char buffer[8192];
  // One byte past the limit is enough to refuse the text.
  while (text.size() <= static_cast<std::size_t>(kBodySizeLimit)) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // A directory or a failed read is no text: posted, it would be an empty
    // or cut letter that looks sent.
    if (n < 0) {
      ErrorLine(std::string("cannot read the text from standard input: ") + std::strerror(errno));
      return kNotPosted;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return PostNetmail(*request, text);
}
