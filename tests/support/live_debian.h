// A minimal Debian booted with systemd as its PID 1, for the tests that
// need a live systemd: its root made once with debootstrap under the build
// tree (tests/support/live-debian.sh), booted by systemd-nspawn over a
// throwaway layer of memory, so that every boot starts from the same root
// and tests can boot side by side. Its network is loopback alone.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/test_support.h"

// Why no live Debian can be had here ("" when it can): the tools it needs
// and root.
std::string WhyNoLiveDebian();

// The directory holding the package built from the sources as they stand,
// made at most once while they stay the same.
std::string LiveDebianPackageDir();

class LiveDebian {
 public:
  // Boots it with packageDir seen read-only at /srv/deb; throws
  // std::runtime_error when it does not come up.
  explicit LiveDebian(const std::string& packageDir);
  ~LiveDebian();
  LiveDebian(const LiveDebian&) = delete;
  LiveDebian& operator=(const LiveDebian&) = delete;

  // A shell script run inside as root, in /root, with a plain environment.
  ProcessResult run(const std::string& script) const;
  // A file inside, written from outside.
  void write(const std::string& path, const std::string& bytes, mode_t mode = 0644) const;
  // Runs check inside until it exits 0 or the time is up; its last result.
  ProcessResult waitUntil(const std::string& check, std::chrono::seconds limit) const;

 private:
  void shutDown();

  pid_t nspawn_ = -1;
  pid_t init_ = -1;
  std::string log_;
};

// The README's recipe for the package: the indented lines after "To put it
// to work", each a command as the sysop types it.
std::vector<std::string> ReadmeRecipe();

// The sysop's part of the recipe's "editor" line, as a script that takes
// the file: the node's own address (2:250/7 instead of the example's
// 2:250/1) and the packet password. Put first on PATH as "editor".
extern const char* const kSysopEditor;
