// Names that come into a directory while the run works in it: made there,
// or moved in. The run itself never makes a stored message, so each one in
// NETMAIL is mail that came after a listing.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct ArrivalWatch {
  int fd = -1;  // -1: no watch could be had, and nothing is ever reported
};

struct Arrivals {
  std::vector<std::string> names;  // the last components, in the order they came
  std::vector<std::string> gone;   // those deleted or moved away, in the order they went
  bool lostCount = false;          // the system dropped events: any name may be new
};

// Starts noting arrivals (and names gone) in hostDir, before it is listed.
ArrivalWatch WatchArrivals(const std::string& hostDir);
// What arrived since the watch started or was last asked.
Arrivals TakeArrivals(const ArrivalWatch& watch);
void StopWatchingArrivals(ArrivalWatch& watch);

}  // namespace platform
