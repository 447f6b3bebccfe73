// The run-wide settings, filled once from the configuration file.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "outbound/outbound.h"

constexpr int kNoRouteCapacity = 100;

struct NoRouteEntry {
  std::int16_t net = 0;   // -1 for "*"
  std::int16_t node = 0;  // -1 for "*": every node of the net
};

struct NoRouteTable {
  std::array<NoRouteEntry, kNoRouteCapacity + 1> entries{};  // numbered from 1; entry 0 unused
  int entryCount = 0;
  int linesIgnored = 0;  // entry lines beyond the hundredth
};

struct Settings {
  std::string outboundDir;  // upper case, ends in "\"; empty: the current directory
  std::string netmailDir;
  std::string packetsDir;
  std::string areaMgrName;  // upper case, trimmed
  std::string fileMgrName;
  std::int16_t ownZone = 0;
  std::int16_t ownNet = 0;
  std::int16_t ownNode = 0;
  std::int16_t ownPoint = 0;  // POINT:; 0: not a point
  std::int16_t destNet = 0;  // the uplink's net and node
  std::int16_t destNode = 0;
  std::int16_t destZone = 0;  // the uplink's zone, as DEST: gives it; see UplinkZone
  bool debug = false;
  bool deleteProcessed = true;
  std::string logFileName = "NETSHIP.LOG";
  std::string logFileWritten = "NETSHIP.LOG";  // as the configuration writes it: the name a new log gets
  NoRouteTable noRoute;
  // The mailer's outbound directory, as written (letter case kept), without
  // a separator at its end; empty: no flow files are written.
  std::string binkleyDir;
  // The packet password, as written; empty: none.
  std::string packetPassword;
  // The charset --post writes letters in (CHARSET:), in capitals; empty:
  // CP437, what FidoNet's readers expect.
  std::string letterCharset;
};

constexpr std::size_t kPacketPasswordLimit = 8;

extern Settings settings;

// The zone the uplink is in: DEST:'s, or without a zone there (no DEST:
// line, or one whose zone is no zone number) our own.
inline std::int16_t UplinkZone(const Settings& s) { return s.destZone > 0 ? s.destZone : s.ownZone; }

// What OUTBOUND and the mailer's outbound are for the settings.
inline OutboundSettings OutboundSettingsOf(const Settings& s) {
  return {s.outboundDir, s.binkleyDir, s.ownZone, UplinkZone(s), s.destNet, s.destNode};
}
