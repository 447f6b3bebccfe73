/*
 * Turns a message's attribute bits into a flavour; with neither bit set it is Normal.
 */
#include "outbound/flavour.h"

#include "format/message_header.h"

Flavour FlavourOf(std::int16_t attribute) {
  if (HasAttribute(attribute, kHoldForPickup)) return Flavour::Hold;
  return HasAttribute(attribute, kCrash) ? Flavour::Crash : Flavour::Normal;
}
