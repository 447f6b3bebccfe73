// What a run left of a stored message it handled: the file as it was, no
// file, or the file marked sent in place.
#pragma once

#include <cstdint>
#include <string>

#include "support/test_support.h"

enum class Disposal { Unchanged, Deleted, MarkedSent };

// The stored bytes as a mark leaves them: the attribute word set to this
// one, every other byte as it was.
std::string StoredWithAttribute(std::string stored, std::uint16_t attribute);

// The message at relative, stored as these bytes before the run: byte for
// byte as it was, gone, or marked: of the same size and byte for byte as
// the marked bytes the case expects.
void ExpectDisposal(const ScratchDir& dir, const std::string& relative, const std::string& stored, Disposal after,
                    const std::string& marked = {});
