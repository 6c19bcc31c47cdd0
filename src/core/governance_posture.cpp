/*
 * Resolves whether governance is required and reports the cases worth a warning. An atomic
 * override is consulted first; without one, the environment variable is read again, checked as
 * UTF-8 and handed to the flag parser. Text that cannot be interpreted turns the posture on.
 * Process-wide flags and a locked set of sites keep each warning from repeating.
 */
#include "core/governance_posture.hpp"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "core/text_forms.hpp"
#include "core/utf8.hpp"
#include "observability/diag.hpp"

namespace verided::core::governance_posture {

namespace {

constexpr std::uint8_t kForcedOff = 0;
constexpr std::uint8_t kForcedOn = 1;
constexpr std::uint8_t kNoOverride = 255;

// Holds one of the three values above, so a single atomic load tells both whether an override
// exists and which way it points.
std::atomic<std::uint8_t> g_override{kNoOverride};
std::atomic<bool> g_warned_unrecognised{false};
std::atomic<bool> g_warned_not_utf8{false};

// `mu` guards `sites`, which gains one entry per reported site and is never emptied.
struct ReportedSites {
  std::mutex mu;
  std::set<std::string, std::less<>> sites;
};

ReportedSites& reported_sites() {
  static ReportedSites* sites = new ReportedSites();  // never destroyed: used at any time
  return *sites;
}

// Unicode White_Space: the characters trimmed from a variable's value.
bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Trims Unicode white space from both ends; the value is valid UTF-8 by now.
std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    auto seq = utf8::next(s, begin);
    if (!seq.valid || !white_space(seq.scalar)) break;
    begin += seq.length;
  }
  // Scans forward, since UTF-8 is decoded from the front, and moves kept_end only past characters
  // that are not white space. For " a b  " begin is 1 and kept_end stops at 4, giving "a b"; inner
  // blanks stay.
  std::size_t end = begin, kept_end = begin;
  while (end < s.size()) {
    auto seq = utf8::next(s, end);
    end += seq.length;
    if (!seq.valid || !white_space(seq.scalar)) kept_end = end;
  }
  return s.substr(begin, kept_end - begin);
}

}  // namespace

void emit_stderr_warning(std::string_view text) {
  observability::emit(observability::Level::Warn, "verided_core::governance_posture", text,
                      {{"env", std::string(kVariable)}});
  // A string_view need not end in a NUL, so the length is passed as the precision.
  std::fprintf(stderr, "WARNING: %.*s\n", static_cast<int>(text.size()), text.data());
}

bool parse_flag(std::string_view value) {
  std::string normalised(trim(value));
  // A value of nothing but white space is off and gives no warning, unlike unrecognised text.
  if (normalised.empty()) return false;
  for (char& c : normalised)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (normalised == "1" || normalised == "true" || normalised == "yes" || normalised == "on") return true;
  if (normalised == "0" || normalised == "false" || normalised == "no" || normalised == "off") return false;
  // exchange returns the earlier value, so of several threads arriving together just one warns;
  // all of them still get true.
  if (!g_warned_unrecognised.exchange(true)) {
    emit_stderr_warning(fmt::format(
        "{} is set to an unrecognized value ({}). Resolving the governance_required posture ON (fail-closed): a "
        "value that cannot be interpreted must not silently disable a security control. Set it to one of "
        "1/true/yes/on to enable deliberately, or 0/false/no/off (or unset it) to disable.",
        kVariable, text_forms::string_debug(normalised)));
  }
  return true;
}

bool is_governance_required() {
  switch (g_override.load(std::memory_order_acquire)) {
    case kForcedOff:
      return false;
    case kForcedOn:
      return true;
    default:
      break;
  }
  // The copy into a std::string supplies the terminating NUL that getenv needs.
  const char* raw = std::getenv(std::string(kVariable).c_str());
  if (raw == nullptr) return false;
  std::string_view value(raw);
  // Must come before parse_flag, whose trimming expects valid UTF-8.
  if (!utf8::is_valid(value)) {
    if (!g_warned_not_utf8.exchange(true)) {
      emit_stderr_warning(fmt::format(
          "{} is set to a value that is not valid UTF-8, so it cannot be interpreted. Resolving the "
          "governance_required posture ON (fail-closed): an unreadable value on a security control must not be "
          "treated as OFF. Set it to one of 1/true/yes/on to enable deliberately, or 0/false/no/off to disable.",
          kVariable));
    }
    return true;
  }
  return parse_flag(value);
}

void set_override(bool required) {
  g_override.exchange(required ? kForcedOn : kForcedOff, std::memory_order_acq_rel);
}

void clear_override() { g_override.exchange(kNoOverride, std::memory_order_acq_rel); }

void warn_explicit_opt_out(bool opted_out, std::string_view site) {
  // Returns before the site is recorded, so an opt-out made while the posture is off does not use
  // up the report for a later one.
  if (!opted_out || !is_governance_required()) return;
  auto& reported = reported_sites();
  {
    // The insertion decides which caller reports a site. The lock ends with this block, so the
    // warning is written without holding up other threads.
    std::lock_guard lock(reported.mu);
    if (!reported.sites.emplace(site).second) return;
  }
  emit_stderr_warning(fmt::format(
      "{} is ACTIVE and a caller EXPLICITLY opted out of it at {}. Egress from this object bypasses governance by "
      "request \u2014 this is a supported escape hatch, recorded so the bypass is auditable rather than silent. If "
      "this was not intended, remove the explicit opt-out at that call site; the posture then refuses the egress "
      "fail-closed. Reported once per site per process.",
      kVariable, site));
}

std::string refusal_text() {
  return fmt::format(
      "A bare un-governed real-egress client was constructed while the {}\n"
      "posture is active \u2014 a direct model call must not bypass governance unless explicitly\n"
      "allowed. ",
      kVariable);
}

}  // namespace verided::core::governance_posture
