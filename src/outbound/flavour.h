// How soon the mailer sends a file, and so which flow file lists it: the
// one table every flavour is named in; whatever is sized or spelt by the
// flavours follows it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

enum class Flavour { Normal, Crash, Hold };

struct FlavourRow {
  Flavour flavour;
  char letter;  // of its flow file, ".<letter>lo", and of its word in the node's record
};

// With its next call (.flo), at once (.clo), or only when the uplink calls
// for it (.hlo).
inline constexpr std::array<FlavourRow, 3> kFlavours{{
    {Flavour::Normal, 'f'},
    {Flavour::Crash, 'c'},
    {Flavour::Hold, 'h'},
}};
inline constexpr std::size_t kFlavourCount = kFlavours.size();

constexpr std::size_t FlavourIndex(Flavour flavour) { return static_cast<std::size_t>(flavour); }
static_assert([] {
  for (std::size_t at = 0; at < kFlavourCount; ++at) {
    if (FlavourIndex(kFlavours[at].flavour) != at) return false;
  }
  return true;
}(), "the table holds each flavour at its own place");

// The flavour of a message's packet: HoldForPickup holds it, even when it
// is Crash as well; Crash sends it at once.
Flavour FlavourOf(std::int16_t attribute);
