/*
 * Keeps sets of six-digit numbers as spans, in a vector or in a map keyed by each span's first
 * number. Adding widens the new span over those it touches and puts one in their place; removing
 * cuts spans and keeps what lies outside. Lookups and the map versions rely on the spans being in
 * order and apart.
 */
#include "record/name_spans.h"

#include <algorithm>
#include <iterator>

namespace {

constexpr std::int32_t kLastName = 999999;
constexpr std::int32_t kNamesPerLead = 10000;

// The lead is what integer division leaves: 129999 gives 12, 130000 gives 13.
bool SameLead(std::int32_t a, std::int32_t b) { return a / kNamesPerLead == b / kNamesPerLead; }

}  // namespace

bool ValidSpan(std::int32_t first, std::int32_t last) {
  return first >= 0 && first <= last && last <= kLastName && SameLead(first, last);
}

void ForgetOldNames(std::vector<NameSpan>& names, std::int64_t now) {
  // A span exactly 86400 seconds old goes too.
  std::erase_if(names, [&](const NameSpan& span) { return now - span.usedAt >= kNameKeptSeconds; });
}

void AddNames(std::vector<NameSpan>& names, const NameSpan& span) {
  NameSpan merged = span;
  std::vector<NameSpan> kept;
  kept.reserve(names.size() + 1);
  for (const NameSpan& s : names) {
    // The + 1 lets neighbours join: 120000-120004 and 120005-120009 become 120000-120009.
    const bool touches = SameLead(s.first, merged.first) && s.first <= merged.last + 1 && merged.first <= s.last + 1;
    if (!touches) {
      kept.push_back(s);
      continue;
    }
    merged.first = std::min(merged.first, s.first);
    merged.last = std::max(merged.last, s.last);
    merged.usedAt = std::max(merged.usedAt, s.usedAt);
  }
  const auto at = std::lower_bound(kept.begin(), kept.end(), merged,
                                   [](const NameSpan& a, const NameSpan& b) { return a.first < b.first; });
  kept.insert(at, merged);
  names = std::move(kept);
}

void RemoveNames(std::vector<NameSpan>& names, std::int32_t first, std::int32_t last) {
  std::vector<NameSpan> kept;
  kept.reserve(names.size() + 1);
  for (const NameSpan& s : names) {
    if (s.last < first || s.first > last) {
      kept.push_back(s);
      continue;
    }
    // Taking 120003-120005 out of 120000-120009 leaves 120000-120002 and 120006-120009, both with
    // the old time.
    if (s.first < first) kept.push_back({s.first, first - 1, s.usedAt});
    if (s.last > last) kept.push_back({last + 1, s.last, s.usedAt});
  }
  names = std::move(kept);
}

const NameSpan* SpanHolding(const std::vector<NameSpan>& names, std::int32_t number) {
  const auto after = std::upper_bound(names.begin(), names.end(), number,
                                      [](std::int32_t n, const NameSpan& s) { return n < s.first; });
  // No span starts at or below number; otherwise only the last that does can hold it.
  if (after == names.begin()) return nullptr;
  const NameSpan& span = *(after - 1);
  return number <= span.last ? &span : nullptr;
}

void AddNames(NameSpanMap& names, NameSpan span) {
  auto at = names.lower_bound(span.first);
  // Of the spans starting below the new one, only the nearest can reach it, as they lie apart.
  if (at != names.begin()) {
    const auto before = std::prev(at);
    if (SameLead(before->second.first, span.first) && before->second.last + 1 >= span.first) at = before;
  }
  while (at != names.end() && SameLead(at->second.first, span.first) && at->second.first <= span.last + 1) {
    span.first = std::min(span.first, at->second.first);
    span.last = std::max(span.last, at->second.last);
    span.usedAt = std::max(span.usedAt, at->second.usedAt);
    at = names.erase(at);
  }
  // The key is free: a span with the same first was merged and erased above.
  names.emplace(span.first, span);
}

void RemoveNames(NameSpanMap& names, std::int32_t first, std::int32_t last) {
  // Steps back to the last span starting at or before first, which may reach into the range.
  auto at = names.upper_bound(first);
  if (at != names.begin()) at = std::prev(at);
  while (at != names.end() && at->second.first <= last) {
    const NameSpan s = at->second;
    if (s.last < first) {
      ++at;
      continue;
    }
    at = names.erase(at);
    if (s.first < first) names.emplace(s.first, NameSpan{s.first, first - 1, s.usedAt});
    // The right piece starts past last, so the loop ends on it.
    if (s.last > last) at = names.emplace(last + 1, NameSpan{last + 1, s.last, s.usedAt}).first;
  }
}

