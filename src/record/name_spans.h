// The packet names runs gave or held, as spans of their six digits: kept
// apart and in order, merged as they touch and split as names are freed,
// never across their two leading digits (under which a run's counter
// goes round).
#pragma once

#include <cstdint>
#include <map>
#include <vector>

// Packet names a run gave or held for itself, as their six digits: first
// to last, under one pair of leading digits; usedAt in seconds since 1970.
struct NameSpan {
  std::int32_t first = 0;
  std::int32_t last = 0;
  std::int64_t usedAt = 0;
  bool operator==(const NameSpan&) const = default;
};

inline constexpr std::int64_t kNameKeptSeconds = 24 * 60 * 60;

// first to last are names of one span: within 0..999999, under one pair of
// leading digits.
bool ValidSpan(std::int32_t first, std::int32_t last);

// Names given within the last day, at now: older spans go.
void ForgetOldNames(std::vector<NameSpan>& names, std::int64_t now);

// Adds a span, merged with those it touches under the same leading digits
// (the later time kept); a span is never merged across them.
void AddNames(std::vector<NameSpan>& names, const NameSpan& span);
void RemoveNames(std::vector<NameSpan>& names, std::int32_t first, std::int32_t last);

// The span holding number, or nullptr.
const NameSpan* SpanHolding(const std::vector<NameSpan>& names, std::int32_t number);

// The same by first name, for a record read line by line: each change
// costs the logarithm of the spans, not their number.
using NameSpanMap = std::map<std::int32_t, NameSpan>;
void AddNames(NameSpanMap& names, NameSpan span);
void RemoveNames(NameSpanMap& names, std::int32_t first, std::int32_t last);
