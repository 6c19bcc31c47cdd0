/*
 * Resolves two environment switches to ON or OFF through one shared reader and reports doubtful
 * values and deliberate opt-outs. For the governance switch, an atomic override is consulted
 * first; only when it is clear does control pass to the environment lookup, the UTF-8 check and
 * then the word parser. The egress switch takes the same road without an override. Warnings are
 * limited by two flags per switch and by a mutex-guarded set of call sites, and they all leave
 * through one function that writes an event and a line on standard error.
 */
#include "governance/posture/posture.hpp"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

#include <fmt/format.h>

#include "core/text_forms.hpp"
#include "core/utf8.hpp"
#include "observability/diag.hpp"

namespace verided::governance::posture {

namespace {

constexpr std::string_view kTarget = "verided_core::governance_posture";

// Lies outside the 0 and 1 that the setter stores, so one atomic byte holds three states: forced
// off, forced on and not forced. The process starts in the last.
constexpr std::uint8_t kNoOverride = 255;
std::atomic<std::uint8_t> g_override{kNoOverride};

// One environment switch with its own once-only warnings, so a bad value of one
// variable never silences the warning about another.
struct Switch {
  std::string_view variable;
  std::string_view setting;  // how the warnings name what the variable controls
  std::atomic<bool> warned_unrecognised{false};
  std::atomic<bool> warned_not_utf8{false};
};

Switch g_governance{kGovernanceRequiredEnv, "the governance_required posture"};
Switch g_egress{kEgressRefusePrivateEnv, "the egress_refuse_private setting"};

void emit_warning(std::string_view text, std::string_view variable) {
  observability::emit(observability::Level::Warn, kTarget, text,
                      {{"env", std::string(variable)}});
  // A failed write to standard error has nowhere better to go; the event above stands.
  std::string line = fmt::format("WARNING: {}\n", text);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

bool parse_with(Switch& sw, std::string_view value) {
  std::string normalised(core::utf8::trim_white_space(value));
  // Blank must be settled here: further down it would match no known word and turn the switch ON
  // with a warning.
  if (normalised.empty()) return false;
  // Plain ASCII arithmetic does not depend on the locale and leaves the bytes of multi-byte
  // characters alone. " Yes " has become "yes" after this loop.
  for (char& c : normalised) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (normalised == "1" || normalised == "true" || normalised == "yes" || normalised == "on")
    return true;
  if (normalised == "0" || normalised == "false" || normalised == "no" || normalised == "off")
    return false;
  // The exchange returns the old flag, so when several threads meet a bad value only one warns.
  // Later bad values, even different ones, are silent but still resolve to ON.
  if (!sw.warned_unrecognised.exchange(true)) {
    emit_warning(
        fmt::format("{} is set to an unrecognized value ({}). Resolving {} ON (fail-closed): a "
                    "value that cannot be interpreted must not silently disable a security "
                    "control. Set it to one of 1/true/yes/on to enable deliberately, or "
                    "0/false/no/off (or unset it) to disable.",
                    sw.variable, core::text_forms::string_debug(normalised), sw.setting),
        sw.variable);
  }
  return true;
}

bool read_switch(Switch& sw) {
  std::string name(sw.variable);
  const char* raw = std::getenv(name.c_str());
  if (raw == nullptr) return false;
  std::string_view value(raw);
  // Checked before parsing and with its own flag, so an unreadable value does not use up the
  // warning for an unrecognised one.
  if (!core::utf8::is_valid(value)) {
    if (!sw.warned_not_utf8.exchange(true)) {
      emit_warning(fmt::format("{} is set to a value that is not valid UTF-8, so it cannot be "
                               "interpreted. Resolving {} ON (fail-closed): an unreadable value "
                               "on a security control must not be treated as OFF. Set it to one "
                               "of 1/true/yes/on to enable deliberately, or 0/false/no/off to "
                               "disable.",
                               sw.variable, sw.setting),
                   sw.variable);
    }
    return true;
  }
  return parse_with(sw, value);
}

std::mutex g_sites_mu;
// Callers hold g_sites_mu while using the set. It is never destroyed, so a call during process
// shutdown still finds it alive.
std::set<std::string, std::less<>>& reported_sites() {
  static auto* sites = new std::set<std::string, std::less<>>();
  return *sites;
}

}  // namespace

bool is_governance_required() {
  // Loaded once, so both tests below judge the same value even if another thread changes the
  // override meanwhile.
  std::uint8_t forced = g_override.load(std::memory_order_acquire);
  if (forced == 0) return false;
  if (forced == 1) return true;
  return read_switch(g_governance);
}

void set_override(bool required) {
  g_override.exchange(required ? 1 : 0, std::memory_order_acq_rel);
}

void clear_override() { g_override.exchange(kNoOverride, std::memory_order_acq_rel); }

// Shares its warning flag with the environment lookup: an unrecognised value passed here first
// silences the later warning for one found in the variable.
bool parse_flag(std::string_view value) { return parse_with(g_governance, value); }

void warn_explicit_opt_out(bool opted_out, std::string_view site) {
  // Leaving before the set is touched means an opt-out made while the posture is OFF does not use
  // up that site's single report.
  if (!opted_out || !is_governance_required()) return;
  bool recorded = false;
  bool fresh = true;
  try {
    std::lock_guard lock(g_sites_mu);
    auto& sites = reported_sites();
    fresh = sites.find(site) == sites.end();
    if (fresh) sites.emplace(site);
    // Set last, so a throw from the lookup or the insertion leaves it false and the warning goes
    // out. The lock is released before anything is written.
    recorded = true;
  } catch (...) {
    // The site could not be recorded; warn anyway rather than hide the bypass.
  }
  if (recorded && !fresh) return;
  emit_stderr_warning(fmt::format(
      "{} is ACTIVE and a caller EXPLICITLY opted out of it at {}. Egress from this object "
      "bypasses governance by request \u2014 this is a supported escape hatch, recorded so the "
      "bypass is auditable rather than silent. If this was not intended, remove the explicit "
      "opt-out at that call site; the posture then refuses the egress fail-closed. Reported "
      "once per site per process.",
      kGovernanceRequiredEnv, site));
}

void emit_stderr_warning(std::string_view text) { emit_warning(text, kGovernanceRequiredEnv); }

bool egress_refuse_private() { return read_switch(g_egress); }

bool parse_egress_flag(std::string_view value) { return parse_with(g_egress, value); }

}  // namespace verided::governance::posture
