// Delegates of a trust project and the holds they resolve.
//
// A delegate holds authority over some of the envelope's five dimensions, optionally under
// a tighter envelope of its own; delegates form a tree at most ten levels deep. Revoking a
// delegate revokes its subtree: the plan is first written to delegates/.wal with a hash
// over it, so a revocation cut short is completed at the next load (a log whose hash does
// not match stops the load; it catches accidents, not tampering, as anyone who can write the
// directory can also rewrite the hash). A hold is an action waiting for an active, unexpired delegate
// with authority over its dimension to approve or deny it.
//
// The managers keep their records in memory, write every change as the record's whole
// file, never delete a record and take no lock: callers serialise changes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/time.hpp"
#include "dravel/constraint_envelope.hpp"
#include "dravel/error.hpp"

namespace verided::dravel {

enum class DelegateStatus : std::uint8_t { Active, Revoked, Expired };
std::string_view delegate_status_name(DelegateStatus s);

struct Delegate {
  std::string delegate_id;
  std::string name;
  std::vector<std::string> dimensions;
  std::uint32_t depth = 0;
  DelegateStatus status = DelegateStatus::Active;
  std::optional<core::UtcNanos> expiry;
  std::optional<std::string> parent_id;
  std::optional<ConstraintEnvelope> constraint_subset;
  core::UtcNanos created_at{};

  core::json::Json to_tree() const;
  static constexpr auto json_record() {
    using R = Delegate;
    namespace j = core::json;
    return j::record<R>("Delegate", j::required("delegate_id", &R::delegate_id), j::required("name", &R::name),
                        j::required("dimensions", &R::dimensions), j::required("depth", &R::depth),
                        j::required("status", &R::status), j::with_reader(j::optional_member("expiry", &R::expiry), &core::json::read_optional_relaxed_time),
                        j::optional_member("parent_id", &R::parent_id),
                        j::optional_member("constraint_subset", &R::constraint_subset),
                        j::with_reader(j::required("created_at", &R::created_at), &core::json::read_relaxed_time));
  }
};

struct WalEntry {
  std::vector<std::string> planned_revocations;
  core::UtcNanos timestamp{};
  std::string hash;

  core::json::Json to_tree() const;
  static constexpr auto json_record() {
    using R = WalEntry;
    namespace j = core::json;
    return j::record<R>("WalEntry", j::required("planned_revocations", &R::planned_revocations),
                        j::with_reader(j::required("timestamp", &R::timestamp), &core::json::read_relaxed_time), j::required("hash", &R::hash));
  }
};

class DelegationManager {
 public:
  static constexpr std::uint32_t kMaxDepth = 10;
  using Observer = std::function<void(const std::string& delegate_id, const std::string& reason)>;

  // Reads delegates/*.json and completes a revocation the log shows was cut short.
  static DravelResult<DelegationManager> load(const std::filesystem::path& trust_dir);

  DravelResult<void> add_delegate(Delegate delegate);
  DravelResult<void> sub_delegate(const std::string& parent_id, Delegate child);
  // The ids this call revoked, target first, then its descendants level by level.
  DravelResult<std::vector<std::string>> revoke(const std::string& delegate_id, const std::string& reason,
                                                const Observer& observer = {});

  const Delegate* get(const std::string& delegate_id) const;
  std::vector<const Delegate*> list_active() const;
  std::vector<const Delegate*> list_all() const;
  std::uint32_t max_depth() const { return max_depth_; }

 private:
  explicit DelegationManager(std::filesystem::path trust_dir) : trust_dir_(std::move(trust_dir)) {}
  std::filesystem::path dir() const { return trust_dir_ / "delegates"; }
  std::vector<std::string> plan_revocation(const std::string& delegate_id) const;
  DravelResult<bool> revoke_one(const std::string& delegate_id);
  DravelResult<void> replay_log();

  std::filesystem::path trust_dir_;
  std::unordered_map<std::string, Delegate> delegates_;
  std::uint32_t max_depth_ = kMaxDepth;
};

enum class HoldStatus : std::uint8_t { Pending, Approved, Denied };
std::string_view hold_status_name(HoldStatus s);

struct HoldRecord {
  std::string hold_id;
  std::string action;
  std::optional<std::string> resource;
  std::string reason;
  std::string dimension;
  HoldStatus status = HoldStatus::Pending;
  core::UtcNanos created_at{};
  std::optional<std::string> resolved_by;
  std::optional<core::UtcNanos> resolved_at;
  std::optional<std::string> resolved_reason;

  core::json::Json to_tree() const;
  static constexpr auto json_record() {
    using R = HoldRecord;
    namespace j = core::json;
    return j::record<R>("HoldRecord", j::required("hold_id", &R::hold_id), j::required("action", &R::action),
                        j::optional_member("resource", &R::resource), j::required("reason", &R::reason),
                        j::required("dimension", &R::dimension), j::required("status", &R::status),
                        j::with_reader(j::required("created_at", &R::created_at), &core::json::read_relaxed_time), j::optional_member("resolved_by", &R::resolved_by),
                        j::with_reader(j::optional_member("resolved_at", &R::resolved_at), &core::json::read_optional_relaxed_time),
                        j::optional_member("resolved_reason", &R::resolved_reason));
  }
};

class HoldManager {
 public:
  static DravelResult<HoldManager> load(const std::filesystem::path& trust_dir);

  DravelResult<std::string> create(HoldRecord hold);
  // `now` is the resolution time and the instant a delegate's expiry is judged at. The
  // caller vouches that `delegate_id` is who is acting: the manager only checks that delegate's
  // status, expiry and authority over the hold's dimension.
  DravelResult<void> resolve(const std::string& hold_id, const std::string& delegate_id, bool approved,
                             std::optional<std::string> reason, const DelegationManager& delegates,
                             std::optional<core::UtcNanos> now = std::nullopt);

  const HoldRecord* get(const std::string& hold_id) const;
  std::vector<const HoldRecord*> list_pending() const;
  std::vector<const HoldRecord*> list_all() const;

 private:
  explicit HoldManager(std::filesystem::path trust_dir) : trust_dir_(std::move(trust_dir)) {}
  std::filesystem::path dir() const { return trust_dir_ / "holds"; }

  std::filesystem::path trust_dir_;
  std::unordered_map<std::string, HoldRecord> holds_;
};

}  // namespace verided::dravel

namespace verided::core::json {
template <>
struct EnumNames<dravel::DelegateStatus> {
  static constexpr std::array<std::string_view, 3> kNames = {"Active", "Revoked", "Expired"};
};
template <>
struct EnumNames<dravel::HoldStatus> {
  static constexpr std::array<std::string_view, 3> kNames = {"Pending", "Approved", "Denied"};
};
}  // namespace verided::core::json
