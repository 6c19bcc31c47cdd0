// StrictEnforcer: decides one proposed action of an agent under a trust project's
// constraint envelope. A check walks the dimensions in a fixed order (operational,
// communication lists, data access, temporal, financial) and the first rule that fires is
// the verdict, with its reason. Between checks the enforcer keeps a small session state
// (running cost, session start, the last recorded attempt of each action) behind one lock.
//
// A check never raises: an internal failure becomes Held. The clock is a constructor
// argument so that time-dependent rules can be tested; it defaults to the system clock.
//
// An action or a channel that holds a control character other than white space (a NUL, an
// escape), and a resource path that holds any control character or line break, is blocked
// before any rule is judged: no name or file name holds one, and the rules would read the text
// differently from the system call or the terminal it reaches.
// Paths and the entries of the path lists are normalised alike ("..", ".", trailing and doubled
// slashes), a relative path and a relative entry are first made absolute, lexically, against
// the working directory at the time of the check (where a file node opening that path looks),
// and an entry of any path list covers the directory it names and everything below it. A
// blocked pattern is matched against both the path as given and its absolute form. When the
// working directory cannot be read, a path is blocked unjudged.
//
// Limits of the rules, by design: paths are normalised lexically, so a symbolic link inside
// an allowed directory can still lead outside it; the write allowlist applies only to the
// actions "write", "delete" and "create". A cost limit, or the session-hours limit, that is NaN
// or negative is refused when the enforcer is made; under a cost limit, a cost that is NaN,
// infinite or negative is held.
// Shareable between threads; every access to the session state takes the lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/record.hpp"
#include "core/time.hpp"
#include "dravel/constraint_envelope.hpp"
#include "dravel/error.hpp"
#include "dravel/envelope_pair.hpp"
#include "dravel/glob.hpp"
#include "vrix/keys.hpp"

namespace verided::dravel {

// Ordered from most permissive to most restrictive.
enum class Verdict : std::uint8_t { AutoApproved, Flagged, Held, Blocked };

// "auto_approved", "flagged", "held", "blocked".
std::string_view verdict_name(Verdict verdict);

struct VerdictDetail {
  Verdict verdict = Verdict::AutoApproved;
  std::optional<std::string> reason;  // absent exactly when AutoApproved
};

// What the caller knows about an action besides its name. `attributes` carries further
// facts for callers that have them; the checks read only the three named ones, and every
// context the trust project builds leaves it empty.
struct EnforcementContext {
  std::optional<std::string> channel;
  std::optional<std::string> resource_path;
  std::optional<double> estimated_cost;
  std::map<std::string, std::string, std::less<>> attributes;

  // No channel, path, cost or attributes: the context recording judges actions in.
  static EnforcementContext empty() { return {}; }
};

using EnforcerClock = std::function<core::UtcNanos()>;
EnforcerClock system_enforcer_clock();

// The purely lexical normal form of a path: "." and empty parts dropped, ".." removing the
// part before it (never the root; a relative path keeps the ".." that leads out of where it
// starts: "../x" stays "../x"); the current directory is "."; symbolic links are not looked at.
std::string normalize_path(std::string_view path);

// An absolute path as the kernel resolves it when it is opened: the longest prefix that
// exists with every symbolic link followed (realpath), the links the kernel itself makes
// included (/proc/self/root, /proc/thread-self/root, /proc/<pid>/root, cwd and fd/N), and
// the parts after it, which do not exist yet, in normal form. A path that cannot be
// resolved at all keeps its normal form.
std::string resolve_path(std::string_view absolute);

// Whether a path-list entry covers the path, both in normal form: the path equals the entry or
// continues it after a separator; "/" covers every absolute path and "." every relative path
// that does not lead out of the current directory.
bool path_within(std::string_view path, std::string_view entry);

class StrictEnforcer {
 public:
  static DravelResult<StrictEnforcer> create(ConstraintEnvelope envelope, EnforcerClock clock = system_enforcer_clock());
  // Verifies the envelope's signature first; its error passes through unchanged.
  static DravelResult<StrictEnforcer> new_verified(ConstraintEnvelope envelope, const vrix::PublicKey& authority,
                                                   std::string_view signature,
                                                   EnforcerClock clock = system_enforcer_clock());

  StrictEnforcer(StrictEnforcer&& other) noexcept;
  StrictEnforcer& operator=(StrictEnforcer&&) = delete;

  VerdictDetail check_detailed(std::string_view action, const EnforcementContext& context) const;
  Verdict check(std::string_view action, const EnforcementContext& context) const;

  double session_cost() const;
  std::optional<core::UtcNanos> session_start() const;
  void reset_session() const;

  const ConstraintEnvelope& envelope() const { return envelope_; }

 private:
  struct Session {
    double cost = 0.0;
    std::optional<core::UtcNanos> start;
    // The last attempt of each action, under the skeletons of its name.
    std::map<std::string, core::UtcNanos, std::less<>> last_attempt;
  };

  // The envelope's path lists with every entry in normal form, made once.
  struct PathLists {
    std::vector<std::string> blocked;
    std::optional<std::vector<std::string>> read;
    std::optional<std::vector<std::string>> write;
  };

  StrictEnforcer(ConstraintEnvelope envelope, GlobSet globs, EnforcerClock clock);

  VerdictDetail run_check(std::string_view action, const EnforcementContext& context) const;
  std::optional<VerdictDetail> stateless_rules(std::string_view action, const EnforcementContext& context) const;
  std::optional<VerdictDetail> path_rules(std::string_view action, std::string_view resource_path) const;
  std::optional<VerdictDetail> session_time_rules(std::string_view action, core::UtcNanos now) const;
  std::optional<VerdictDetail> financial_rules(std::string_view action, std::optional<double> cost,
                                               core::UtcNanos now) const;

  ConstraintEnvelope envelope_;
  GlobSet globs_;
  PathLists paths_;
  EnforcerClock clock_;
  mutable std::mutex mutex_;
  mutable Session session_;
};

}  // namespace verided::dravel

namespace verided::core::json {
template <>
struct EnumNames<dravel::Verdict> {
  static constexpr std::array<std::string_view, 4> kNames = {"auto_approved", "flagged", "held", "blocked"};
};
}  // namespace verided::core::json
