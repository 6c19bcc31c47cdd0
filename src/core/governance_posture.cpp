#include "core/governance_posture.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/utf8.hpp"

namespace verided::core::governance_posture {

namespace {

constexpr const char* kVariable = "VERIDED_GOVERNANCE_REQUIRED";
std::atomic<std::uint8_t> g_override{kUnset};
std::atomic<bool> g_warned{false};

// Unknown values fail closed: the posture resolves on, and the operator is told once.
void warn_once(std::string_view value) {
  if (g_warned.exchange(true)) return;
  std::fprintf(stderr,
               "verided: %s has the unrecognised value \"%.*s\"; the governance-required posture "
               "resolves ON\n",
               kVariable, static_cast<int>(value.size()), value.data());
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

bool parse_flag(std::string_view value) {
  while (!value.empty() && is_space(value.front())) value.remove_prefix(1);
  while (!value.empty() && is_space(value.back())) value.remove_suffix(1);
  std::string lower(value);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower.empty() || lower == "0" || lower == "false" || lower == "no" || lower == "off") return false;
  if (lower == "1" || lower == "true" || lower == "yes" || lower == "on") return true;
  warn_once(value);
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
  const char* raw = std::getenv(kVariable);
  if (raw == nullptr) return false;
  std::string_view value(raw);
  if (!utf8::is_valid(value)) {
    warn_once("<not valid Unicode>");
    return true;
  }
  return parse_flag(value);
}

void set_override(bool required) {
  g_override.exchange(required ? kForcedOn : kForcedOff, std::memory_order_acq_rel);
}

void clear_override() { g_override.exchange(kUnset, std::memory_order_acq_rel); }

}  // namespace verided::core::governance_posture
