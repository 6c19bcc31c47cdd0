#include "dravel/strict_enforcer.hpp"

#include <climits>
#include <cstdlib>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "core/control_chars.hpp"
#include "core/limit_number.hpp"
#include "core/name_matching.hpp"
#include "core/text_forms.hpp"
#include "core/utf8.hpp"
#include "observability/diag.hpp"

namespace verided::dravel {

namespace strict_enforcer_ops {

constexpr std::string_view kTarget = "dravel::enforcer";

bool listed(const std::vector<std::string>& list, std::string_view entry) {
  return std::find(list.begin(), list.end(), entry) != list.end();
}

// Whether the action writes: any spelling a reader takes for "write", "delete" or "create" is
// held to the write allowlist, since the tool behind it may read it as that operation.
bool writes(std::string_view action) {
  static const std::vector<std::string> kWriting{"write", "delete", "create"};
  return core::name_matching::listed_as_read(kWriting, action);
}

// The keys under which an attempt is remembered for the cooldown: both skeletons, so that a
// respelling of an action ("DELETE", "de\u200blete", "deIete") is the same action to the clock.
std::array<std::string, 2> cooldown_keys(std::string_view action) {
  core::name_matching::ReadingForms forms = core::name_matching::reading_forms(action);
  return {std::move(forms.skeleton), std::move(forms.written_skeleton)};
}

// A path in normal form made absolute against `cwd` (itself absolute) when it is relative.
std::string against(const std::string& normal, std::string_view cwd) {
  if (normal.starts_with('/')) return normal;
  return normalize_path(fmt::format("{}/{}", cwd, normal));
}

// Whether an entry of the list (in normal form; a relative one read against `cwd`) covers the
// absolute path (in normal form).
bool covered(const std::vector<std::string>& entries, std::string_view path, std::string_view cwd) {
  return std::any_of(entries.begin(), entries.end(),
                     [&](const std::string& e) { return path_within(path, against(e, cwd)); });
}

// The working directory as the process resolves a relative path now; none when it cannot
// be read (removed, or longer than a path may be).
std::optional<std::string> working_directory() {
  std::string buffer(PATH_MAX, '\0');
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) return std::nullopt;
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  return buffer;
}

// Where an entry of the list (in normal form; a relative one read against `cwd`) leads now.
std::vector<std::string> resolved_entries(const std::vector<std::string>& entries, std::string_view cwd) {
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const std::string& entry : entries) out.push_back(resolve_path(against(entry, cwd)));
  return out;
}

std::vector<std::string> normal_entries(const std::vector<std::string>& entries) {
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const std::string& entry : entries) out.push_back(normalize_path(entry));
  return out;
}

std::optional<std::vector<std::string>> normal_entries(const std::optional<std::vector<std::string>>& entries) {
  if (!entries) return std::nullopt;
  return normal_entries(*entries);
}

// A name holding a control that is no white space, or a path holding any control, is refused;
// it is shown in its escaped form, so that a reason never carries a NUL or an escape sequence
// to a log or a terminal.
std::optional<VerdictDetail> control_refusal(std::string_view what, std::string_view text, bool name) {
  if (!(name ? core::utf8::name_holds_control(text) : core::utf8::has_control_or_break(text))) return std::nullopt;
  return VerdictDetail{Verdict::Blocked,
                       fmt::format("{} {} contains a control character", what, core::text_forms::string_debug(text))};
}

VerdictDetail fire(Verdict verdict, std::string reason) { return {verdict, std::move(reason)}; }

bool window_admits(const HourWindow& w, unsigned hour) {
  return w.end < w.start ? (hour >= w.start || hour < w.end) : (w.start <= hour && hour < w.end);
}

std::int64_t whole_seconds(core::UtcNanos from, core::UtcNanos to) {
  return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

}  // namespace strict_enforcer_ops

std::string_view verdict_name(Verdict verdict) {
  return core::json::EnumNames<Verdict>::kNames[static_cast<std::size_t>(verdict)];
}

EnforcerClock system_enforcer_clock() {
  return [] { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); };
}

namespace strict_enforcer_ops {

// Whether the path is already in normal form: no empty, "." or ".." part and valid UTF-8.
bool already_normal(std::string_view path) {
  std::size_t i = !path.empty() && path.front() == '/' ? 1 : 0;
  if (i == path.size()) return !path.empty();
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view part = path.substr(i, j - i);
    if (part.empty() || part == "." || part == "..") return false;
    i = j + 1;
  }
  return core::utf8::is_valid(path);
}

}  // namespace strict_enforcer_ops

std::string normalize_path(std::string_view path) {
  if (strict_enforcer_ops::already_normal(path)) return std::string(path);
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> kept;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view part = path.substr(i, j - i);
    if (part == "..") {
      // Above the root is the root; above where a relative path starts is somewhere else.
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(part);
      }
    } else if (!part.empty() && part != ".") {
      kept.push_back(part);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < kept.size(); ++k) {
    if (k) out += '/';
    out += kept[k];
  }
  if (out.empty()) out = ".";
  return core::utf8::replace_invalid(out);
}

std::string resolve_path(std::string_view absolute) {
  std::string prefix(absolute);
  std::string rest;  // the parts after the prefix that exists, as written
  while (true) {
    if (char* real = ::realpath(prefix.empty() ? "/" : prefix.c_str(), nullptr); real != nullptr) {
      std::string resolved(real);
      std::free(real);
      if (rest.empty()) return resolved;
      return normalize_path(resolved + "/" + rest);
    }
    const std::size_t slash = prefix.rfind('/');
    if (slash == std::string::npos || prefix.size() <= 1) return normalize_path(absolute);
    rest = rest.empty() ? prefix.substr(slash + 1) : prefix.substr(slash + 1) + "/" + rest;
    prefix.resize(slash);
  }
}

bool path_within(std::string_view path, std::string_view entry) {
  if (entry == "/") return path.starts_with('/');
  if (entry == ".") return !path.starts_with('/') && path != ".." && !path.starts_with("../");
  if (!path.starts_with(entry)) return false;
  if (path.size() == entry.size() || entry.empty() || entry.back() == '/') return true;
  return path[entry.size()] == '/';
}

namespace strict_enforcer_ops {

// A NaN or negative limit would never fire (every comparison with NaN is false), so the envelope
// is refused before it guards anything.
std::optional<std::string> limit_refusal(const ConstraintEnvelope& envelope) {
  const std::pair<std::string_view, const std::optional<double>*> limits[] = {
      {"max_cost_per_session", &envelope.financial.max_cost_per_session},
      {"max_cost_per_action", &envelope.financial.max_cost_per_action},
      {"max_session_hours", &envelope.temporal.max_session_hours},
  };
  for (const auto& [name, limit] : limits) {
    if (!*limit) continue;
    if (auto refused = core::limit_number::limit_refusal(name, **limit)) return refused;
  }
  return std::nullopt;
}

}  // namespace strict_enforcer_ops

DravelResult<StrictEnforcer> StrictEnforcer::create(ConstraintEnvelope envelope, EnforcerClock clock) {
  if (auto refused = strict_enforcer_ops::limit_refusal(envelope)) {
    return unexpected(DravelError::text(DravelError::Kind::ConstraintViolation, std::move(*refused)));
  }
  auto globs = GlobSet::compile(envelope.data_access.blocked_patterns);
  if (!globs) {
    const auto& f = globs.error();
    std::string detail = f.whole_set ? fmt::format("failed to compile glob set: {}", f.reason)
                                     : fmt::format("invalid glob pattern '{}': {}", f.pattern, f.reason);
    return unexpected(DravelError::text(DravelError::Kind::ConstraintViolation, std::move(detail)));
  }
  return StrictEnforcer(std::move(envelope), std::move(*globs), std::move(clock));
}

DravelResult<StrictEnforcer> StrictEnforcer::new_verified(ConstraintEnvelope envelope, const vrix::PublicKey& authority,
                                                          std::string_view signature, EnforcerClock clock) {
  if (auto verified = verify_envelope_signature(envelope, authority, signature); !verified) {
    return unexpected(std::move(verified.error()));
  }
  return create(std::move(envelope), std::move(clock));
}

StrictEnforcer::StrictEnforcer(ConstraintEnvelope envelope, GlobSet globs, EnforcerClock clock)
    : envelope_(std::move(envelope)), globs_(std::move(globs)), clock_(std::move(clock)) {
  const auto& data = envelope_.data_access;
  paths_ = PathLists{strict_enforcer_ops::normal_entries(data.blocked_paths),
                     strict_enforcer_ops::normal_entries(data.read_paths),
                     strict_enforcer_ops::normal_entries(data.write_paths)};
}

StrictEnforcer::StrictEnforcer(StrictEnforcer&& other) noexcept
    : envelope_(std::move(other.envelope_)),
      globs_(std::move(other.globs_)),
      paths_(std::move(other.paths_)),
      clock_(std::move(other.clock_)) {
  std::lock_guard lock(other.mutex_);
  session_ = std::move(other.session_);
}

Verdict StrictEnforcer::check(std::string_view action, const EnforcementContext& context) const {
  return check_detailed(action, context).verdict;
}

VerdictDetail StrictEnforcer::check_detailed(std::string_view action, const EnforcementContext& context) const {
  using namespace strict_enforcer_ops;
  try {
    return run_check(action, context);
  } catch (...) {
    // Fail closed: whatever went wrong, a person looks at the action.
    try {
      observability::emit(observability::Level::Error, kTarget, "enforcer panic caught -- failing to Held",
                          {{"action", std::string(action)}});
    } catch (...) {
    }
    return {Verdict::Held, std::string("internal enforcer panic -- failing to human review")};
  }
}

std::optional<VerdictDetail> StrictEnforcer::stateless_rules(std::string_view action,
                                                             const EnforcementContext& context) const {
  using namespace strict_enforcer_ops;
  if (auto refused = control_refusal("action", action, true)) return refused;
  if (context.channel) {
    if (auto refused = control_refusal("channel", *context.channel, true)) return refused;
  }
  if (context.resource_path) {
    if (auto refused = control_refusal("path", *context.resource_path, false)) return refused;
  }
  const auto& op = envelope_.operational;
  // The blocked list catches every spelling a reader takes for a blocked action (case, width,
  // invisible characters, look-alike letters of another script); the allowed list stays exact.
  if (core::name_matching::listed_as_read(op.blocked_actions, action)) {
    return fire(Verdict::Blocked, fmt::format("action '{}' is in the blocked list", action));
  }
  if (op.allowed_actions && !listed(*op.allowed_actions, action)) {
    return fire(Verdict::Blocked, fmt::format("action '{}' is not in the allowed list", action));
  }
  const auto& comm = envelope_.communication;
  if (context.channel) {
    const std::string& channel = *context.channel;
    if (core::name_matching::listed_as_read(comm.blocked_channels, channel)) {
      return fire(Verdict::Blocked, fmt::format("channel '{}' is blocked", channel));
    }
    if (comm.allowed_channels && !listed(*comm.allowed_channels, channel)) {
      return fire(Verdict::Blocked, fmt::format("channel '{}' is not in the allowed list", channel));
    }
  }
  if (context.resource_path) return path_rules(action, *context.resource_path);
  return std::nullopt;
}

// A relative path, and a relative entry, are read against the working directory before any
// rule is judged: the rule then means the file a node opening the path reaches. The path is
// judged both as written (in normal form) and where it leads (every link followed, those the
// kernel makes included: /proc/self/root/etc/x is /etc/x), against the entries both ways: a
// block holds for either, an allowlist only for where the path leads.
std::optional<VerdictDetail> StrictEnforcer::path_rules(std::string_view action, std::string_view resource_path) const {
  using namespace strict_enforcer_ops;
  const std::string given = normalize_path(resource_path);
  const std::optional<std::string> cwd = working_directory();
  if (!cwd)
    return fire(Verdict::Blocked,
                fmt::format("path '{}' cannot be judged: the working directory a relative path or entry is read against "
                            "cannot be read",
                            given));
  const std::string path = against(given, *cwd);
  const std::string real = resolve_path(resource_path.starts_with('/') ? std::string(resource_path)
                                                                       : fmt::format("{}/{}", *cwd, resource_path));
  // Where the path leads, when that is somewhere else than it reads.
  const std::string leads = real == path ? std::string() : fmt::format(": it leads to '{}'", real);
  if (covered(paths_.blocked, path, *cwd)) return fire(Verdict::Blocked, fmt::format("path '{}' is blocked", path));
  if (covered(paths_.blocked, real, *cwd) || covered(resolved_entries(paths_.blocked, *cwd), real, *cwd))
    return fire(Verdict::Blocked, fmt::format("path '{}' is blocked{}", path, leads));
  // A pattern may be written for either form: the path as given or where it leads.
  if (globs_.is_match(path) || globs_.is_match(given) || globs_.is_match(real))
    return fire(Verdict::Blocked, fmt::format("path '{}' matches a blocked pattern{}", path, leads));
  if (paths_.read && !covered(resolved_entries(*paths_.read, *cwd), real, *cwd)) {
    return fire(Verdict::Blocked, fmt::format("path '{}' is not in the read allowlist{}", path, leads));
  }
  if (paths_.write && writes(action) && !covered(resolved_entries(*paths_.write, *cwd), real, *cwd)) {
    return fire(Verdict::Blocked, fmt::format("path '{}' is not in the write allowlist{}", path, leads));
  }
  return std::nullopt;
}

std::optional<VerdictDetail> StrictEnforcer::session_time_rules(std::string_view action, core::UtcNanos now) const {
  using namespace strict_enforcer_ops;
  const auto& temporal = envelope_.temporal;
  std::lock_guard lock(mutex_);
  if (!session_.start) session_.start = now;
  if (temporal.max_session_hours) {
    const double elapsed = static_cast<double>(whole_seconds(*session_.start, now)) / 3600.0;
    if (elapsed > *temporal.max_session_hours) {
      return fire(Verdict::Held,
                  fmt::format("Session time limit exceeded ({:.1f}h elapsed, {:.1f}h limit) -- requires human review",
                              elapsed, *temporal.max_session_hours));
    }
  }
  if (temporal.cooldown_minutes) {
    std::optional<core::UtcNanos> latest;
    for (const std::string& key : cooldown_keys(action)) {
      if (auto last = session_.last_attempt.find(key); last != session_.last_attempt.end()) {
        latest = std::max(latest.value_or(last->second), last->second);
      }
    }
    if (latest) {
      const double elapsed = static_cast<double>(whole_seconds(*latest, now)) / 60.0;
      if (elapsed >= 0.0 && elapsed < static_cast<double>(*temporal.cooldown_minutes)) {
        return fire(Verdict::Flagged,
                    fmt::format("Action '{}' attempted within cooldown period ({:.1f}min elapsed, {}min required)",
                                action, elapsed, *temporal.cooldown_minutes));
      }
    }
  }
  return std::nullopt;
}

std::optional<VerdictDetail> StrictEnforcer::financial_rules(std::string_view action, std::optional<double> cost,
                                                             core::UtcNanos now) const {
  using namespace strict_enforcer_ops;
  const auto& financial = envelope_.financial;
  // A cost that cannot be measured (NaN, an infinity, a negative) would pass `*cost > limit`
  // and lower the running total; under a cost limit a person looks at it.
  const bool limited = financial.max_cost_per_action || financial.max_cost_per_session;
  if (cost && limited) {
    if (const auto fault = core::limit_number::measure_fault(*cost)) {
      return fire(Verdict::Held,
                  fmt::format("Estimated cost ({}) {} and cannot be judged against the cost limits -- requires human "
                              "review",
                              core::text_forms::float_display(*cost), core::limit_number::fault_text(*fault)));
    }
  }
  const bool costed = cost && *cost > 0.0;
  if (costed && financial.max_cost_per_action && *cost > *financial.max_cost_per_action) {
    return fire(Verdict::Held, fmt::format("Estimated cost ({:.2f}) exceeds per-action limit ({:.2f}) -- requires human review",
                                           *cost, *financial.max_cost_per_action));
  }
  // The budget test and the recording share one lock span, so two concurrent checks can
  // never both pass a nearly spent budget.
  std::lock_guard lock(mutex_);
  if (!session_.start) session_.start = now;
  if (costed && financial.max_cost_per_session && session_.cost + *cost > *financial.max_cost_per_session) {
    return fire(Verdict::Blocked, fmt::format("Session cost budget exhausted (current: {:.2f}, action: {:.2f}, limit: {:.2f})",
                                              session_.cost, *cost, *financial.max_cost_per_session));
  }
  if (costed) session_.cost += *cost;
  for (std::string& key : cooldown_keys(action)) session_.last_attempt.insert_or_assign(std::move(key), now);
  return std::nullopt;
}

VerdictDetail StrictEnforcer::run_check(std::string_view action, const EnforcementContext& context) const {
  using namespace strict_enforcer_ops;
  if (auto fired = stateless_rules(action, context)) return std::move(*fired);
  const bool review = context.channel && envelope_.communication.requires_review;
  const core::UtcNanos now = clock_();
  if (now.time_since_epoch().count() < 0) throw std::runtime_error("system clock before the Unix epoch");
  if (const auto& hours = envelope_.temporal.allowed_hours) {
    const auto day = std::chrono::floor<std::chrono::days>(now);
    const unsigned hour = static_cast<unsigned>(std::chrono::duration_cast<std::chrono::hours>(now - day).count());
    const bool open = std::any_of(hours->begin(), hours->end(), [&](const HourWindow& w) { return window_admits(w, hour); });
    if (!open) return fire(Verdict::Blocked, "Action attempted outside allowed hours");
  }
  if (auto fired = session_time_rules(action, now)) return std::move(*fired);
  if (auto fired = financial_rules(action, context.estimated_cost, now)) return std::move(*fired);
  if (review) return fire(Verdict::Flagged, "communication requires human review");
  return {Verdict::AutoApproved, std::nullopt};
}

double StrictEnforcer::session_cost() const {
  std::lock_guard lock(mutex_);
  return session_.cost;
}

std::optional<core::UtcNanos> StrictEnforcer::session_start() const {
  std::lock_guard lock(mutex_);
  return session_.start;
}

void StrictEnforcer::reset_session() const {
  std::lock_guard lock(mutex_);
  session_ = Session{};
}

}  // namespace verided::dravel
