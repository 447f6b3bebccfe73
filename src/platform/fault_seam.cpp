/*
 * Counts the file operations that pass TakeFault and, at a chosen one, kills the process, runs an
 * action or returns an errno for the caller to fail with. The arming calls, used directly or
 * through the two plan readers, fill process-wide lists; TakeFault counts their entries down and
 * ClearFaults empties them. Separate from that, it keeps the settings for system copies, batches
 * of closes and waits, which ClearFaults does not reset.
 */
#include "platform/fault_seam.h"

#include <array>
#include <cstdio>
#include <utility>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

struct ArmedFault {
  FileOp op;
  int callsLeft;  // fails when this reaches 0
  int err;
  std::string pathPart;
};

struct ArmedAction {
  std::optional<FileOp> op;
  int callsLeft;  // acts when this reaches 0
  std::function<void()> action;
  std::string pathPart;
};

std::vector<ArmedFault> armedFaults;
std::vector<ArmedAction> armedActions;
long operationsUntilKill = 0;
long operationsTaken = 0;
SystemCopy systemCopy = SystemCopy::AsItComes;
SideBySide sideBySide = SideBySide::Best;
// Indexed by the Wait enumerators, so the size must follow their number; -1 stands for not set.
std::array<long, 3> waits{-1, -1, -1};

constexpr std::array<std::pair<std::string_view, FileOp>, 15> kOpNames{{
    {"open", FileOp::Open},       {"create", FileOp::Create},
    {"length", FileOp::Length},   {"lock", FileOp::Lock},
    {"unlock", FileOp::Unlock},   {"read", FileOp::Read},
    {"write", FileOp::Write},     {"close", FileOp::Close},
    {"flush", FileOp::Flush},     {"delete", FileOp::Delete},
    {"getdate", FileOp::GetDate}, {"setdate", FileOp::SetDate},
    {"list", FileOp::List},       {"attributes", FileOp::Attributes},
    {"rename", FileOp::Rename},
}};

// Names a fault plan may use; any other errno has to be written as a number.
constexpr std::array<std::pair<std::string_view, int>, 8> kErrnoNames{{
    {"ENOENT", ENOENT}, {"ENOSPC", ENOSPC}, {"EACCES", EACCES}, {"EIO", EIO},
    {"EMFILE", EMFILE}, {"EAGAIN", EAGAIN}, {"EPERM", EPERM}, {"ENOLCK", ENOLCK},
}};

// Takes decimal digits alone: "12" gives 1 * 10 + 2 = 12, while "-1" and empty text are refused.
// After a refusal value may hold the digits read so far, so callers must test the result first.
bool ParseNumber(std::string_view text, long& value) {
  if (text.empty()) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

}  // namespace

void InjectFault(FileOp op, int nthCall, int err, std::string_view pathPart) {
  armedFaults.push_back({op, nthCall, err, std::string(pathPart)});
}

void KillAtOperation(long nthOperation) { operationsUntilKill = nthOperation; }

void ActAtOperation(std::optional<FileOp> op, int nthCall, std::function<void()> action, std::string_view pathPart) {
  armedActions.push_back({op, nthCall, std::move(action), std::string(pathPart)});
}

void ClearFaults() {
  armedFaults.clear();
  armedActions.clear();
  operationsUntilKill = 0;
}

long OperationsTaken() { return operationsTaken; }

int TakeFault(FileOp op, std::string_view hostPath) {
  ++operationsTaken;
  // The kill comes before actions and faults: armed with 3, the third operation from then on ends
  // the process before anything else happens. A count of 0 means disarmed and is not decremented.
  if (operationsUntilKill > 0 && --operationsUntilKill == 0) {
    ::kill(::getpid(), SIGKILL);
  }
  for (auto& armed : armedActions) {
    // Spent entries stay in the list and are passed over. A call that differs in kind or path does
    // not use up the count.
    if (armed.callsLeft <= 0 || (armed.op && *armed.op != op)) continue;
    if (!armed.pathPart.empty() && hostPath.find(armed.pathPart) == std::string_view::npos) continue;
    // Taken out first: an action may itself reach file operations.
    if (--armed.callsLeft == 0) std::exchange(armed.action, {})();
  }
  int err = 0;
  // No early exit, since each matching fault must see this call. With write faults armed at 1
  // (EIO) and 2 (ENOSPC), the first write returns EIO and the second ENOSPC. If two run out on the
  // same call, the one armed later decides the errno.
  for (auto& fault : armedFaults) {
    if (fault.op != op || fault.callsLeft <= 0) continue;
    if (!fault.pathPart.empty() && hostPath.find(fault.pathPart) == std::string_view::npos) continue;
    if (--fault.callsLeft == 0) err = fault.err;
  }
  return err;
}

namespace {

// An empty result means either "any" or an unknown name; known tells them apart.
std::optional<FileOp> OpNamed(std::string_view name, bool& known) {
  known = true;
  if (name == "any") return std::nullopt;
  for (const auto& [text, op] : kOpNames) {
    if (text == name) return op;
  }
  known = false;
  return std::nullopt;
}

}  // namespace

// Lines are armed as they are read, so a false return leaves the earlier ones armed. In
// "rename:2:mail touch x" the first blank ends the condition, giving the second rename on a path
// containing "mail" and the command "touch x"; a path part therefore cannot hold a blank.
bool ArmActionPlan(std::string_view plan) {
  while (!plan.empty()) {
    const auto newline = plan.find('\n');
    const std::string_view line = plan.substr(0, newline);
    plan = newline == std::string_view::npos ? std::string_view{} : plan.substr(newline + 1);
    if (line.empty()) continue;
    const auto blank = line.find(' ');
    if (blank == std::string_view::npos) return false;
    const std::string_view when = line.substr(0, blank);
    const std::string command(line.substr(blank + 1));
    const auto first = when.find(':');
    if (first == std::string_view::npos) return false;
    bool known = false;
    const std::optional<FileOp> op = OpNamed(when.substr(0, first), known);
    std::string_view rest = when.substr(first + 1);
    std::string_view pathPart;
    if (const auto second = rest.find(':'); second != std::string_view::npos) {
      pathPart = rest.substr(second + 1);
      rest = rest.substr(0, second);
    }
    long n = 0;
    if (!known || !ParseNumber(rest, n) || n <= 0) return false;
    // The command is captured as its own string, because the plan's text may be gone when the
    // action runs.
    ActAtOperation(op, static_cast<int>(n), [command] {
      // Writes out buffered output first, so that it comes before whatever the command prints.
      std::fflush(nullptr);
      [[maybe_unused]] const int status = std::system(command.c_str());
    }, pathPart);
  }
  return true;
}

// Entries are split at commas before anything else, so a path part cannot hold one.
// "write:2:ENOSPC:abc,kill:40" fails the second write on a path containing "abc" and kills at the
// 40th operation. As with action plans, entries before an unreadable one stay armed.
bool ArmFaultPlan(std::string_view plan) {
  while (!plan.empty()) {
    const auto comma = plan.find(',');
    std::string_view entry = plan.substr(0, comma);
    plan = comma == std::string_view::npos ? std::string_view{} : plan.substr(comma + 1);
    const auto first = entry.find(':');
    if (first == std::string_view::npos) return false;
    const std::string_view name = entry.substr(0, first);
    const std::string_view rest = entry.substr(first + 1);
    long n = 0;
    if (name == "kill") {
      if (!ParseNumber(rest, n)) return false;
      KillAtOperation(n);
      continue;
    }
    const auto second = rest.find(':');
    if (second == std::string_view::npos || !ParseNumber(rest.substr(0, second), n)) return false;
    std::string_view errName = rest.substr(second + 1);
    std::string_view pathPart;
    if (const auto third = errName.find(':'); third != std::string_view::npos) {
      pathPart = errName.substr(third + 1);
      errName = errName.substr(0, third);
    }
    int err = 0;
    for (const auto& [text, value] : kErrnoNames) {
      if (text == errName) err = value;
    }
    long numericErr = 0;
    if (err == 0 && ParseNumber(errName, numericErr)) err = static_cast<int>(numericErr);
    bool known = false;
    for (const auto& [text, op] : kOpNames) {
      // An errno of 0 would tell the caller to go on, so an entry whose error is unknown or 0 arms
      // nothing and the plan is refused.
      if (text == name && err != 0) {
        InjectFault(op, static_cast<int>(n), err, pathPart);
        known = true;
      }
    }
    if (!known) return false;
  }
  return true;
}

SystemCopy SystemCopyAsSet() { return systemCopy; }

void SetSystemCopy(SystemCopy way) { systemCopy = way; }

SideBySide SideBySideAsSet() { return sideBySide; }

void SetSideBySide(SideBySide way) { sideBySide = way; }

long WaitAsSet(Wait wait, long asBuilt) {
  const long set = waits[static_cast<std::size_t>(wait)];
  // Zero counts as set: with 500 built in, a stored 0 gives 0 and -1 gives 500.
  return set < 0 ? asBuilt : set;
}

void SetWait(Wait wait, long value) { waits[static_cast<std::size_t>(wait)] = value; }

}  // namespace platform
