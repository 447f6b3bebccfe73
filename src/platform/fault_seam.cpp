#include "platform/fault_seam.h"

#include <array>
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

std::vector<ArmedFault> armedFaults;
long operationsUntilKill = 0;
long operationsTaken = 0;

constexpr std::array<std::pair<std::string_view, FileOp>, 15> kOpNames{{
    {"open", FileOp::Open},       {"create", FileOp::Create},
    {"length", FileOp::Length},   {"lock", FileOp::Lock},
    {"unlock", FileOp::Unlock},   {"read", FileOp::Read},
    {"write", FileOp::Write},     {"close", FileOp::Close},
    {"flush", FileOp::Flush},     {"delete", FileOp::Delete},
    {"getdate", FileOp::GetDate}, {"setdate", FileOp::SetDate},
    {"list", FileOp::List},       {"attributes", FileOp::Attributes},
    {"link", FileOp::Link},
}};

constexpr std::array<std::pair<std::string_view, int>, 8> kErrnoNames{{
    {"ENOENT", ENOENT}, {"ENOSPC", ENOSPC}, {"EACCES", EACCES}, {"EIO", EIO},
    {"EMFILE", EMFILE}, {"EAGAIN", EAGAIN}, {"EPERM", EPERM}, {"ENOLCK", ENOLCK},
}};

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

void ClearFaults() {
  armedFaults.clear();
  operationsUntilKill = 0;
}

long OperationsTaken() { return operationsTaken; }

int TakeFault(FileOp op, std::string_view hostPath) {
  ++operationsTaken;
  if (operationsUntilKill > 0 && --operationsUntilKill == 0) {
    ::kill(::getpid(), SIGKILL);
  }
  int err = 0;
  for (auto& fault : armedFaults) {
    if (fault.op != op || fault.callsLeft <= 0) continue;
    if (!fault.pathPart.empty() && hostPath.find(fault.pathPart) == std::string_view::npos) continue;
    if (--fault.callsLeft == 0) err = fault.err;
  }
  return err;
}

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
      if (text == name && err != 0) {
        InjectFault(op, static_cast<int>(n), err, pathPart);
        known = true;
      }
    }
    if (!known) return false;
  }
  return true;
}

}  // namespace platform
