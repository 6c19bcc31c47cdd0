// Data retention: one policy per field and, for data of a given age in days, the fields
// that have outlived their policy with what should happen to them. Plain values; an
// enforcer is not synchronised (callers that share one lock it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace verided::vantor::retention {

struct RetentionPolicy {
  enum class Kind : std::uint8_t { Indefinite, Days, Years, UntilConsentRevoked };
  Kind kind = Kind::Indefinite;
  std::uint32_t count = 0;  // days or years (a year is 365 days)

  static RetentionPolicy indefinite() { return {}; }
  static RetentionPolicy days(std::uint32_t n) { return {Kind::Days, n}; }
  static RetentionPolicy years(std::uint32_t n) { return {Kind::Years, n}; }
  static RetentionPolicy until_consent_revoked() { return {Kind::UntilConsentRevoked, 0}; }
};

enum class RetentionAction : std::uint8_t { Retain, Archive, Delete, RequiresConsent };
// "Retain", "Archive", "Delete", "RequiresConsent".
std::string_view retention_action_text(RetentionAction action);

// The largest count of years whose day total fits in 32 bits.
inline constexpr std::uint32_t kMaxYears = 11767033;

// The policy's longest retention in days: the count of a days policy, 365 per year of a
// years policy (saturating at 4294967295), none for the open-ended policies.
std::optional<std::uint32_t> max_days(const RetentionPolicy& policy);

// Delete once the age exceeds the policy's days; never Archive.
RetentionAction action_for(const RetentionPolicy& policy, std::uint32_t age_days);

// A model's retention limits as a plain record; nothing in the framework acts on it.
struct ModelRetentionPolicy {
  std::optional<std::uint32_t> max_age_days;
  std::optional<std::uint64_t> max_rows;
  std::optional<std::string> archive_to;
};

class DataRetentionEnforcer {
 public:
  void add_policy(std::string field, RetentionPolicy policy) { entries_.emplace_back(std::move(field), policy); }
  const std::vector<std::pair<std::string, RetentionPolicy>>& entries() const { return entries_; }

  // The action of the first entry whose pattern equals the field name byte for byte;
  // Retain when none does.
  RetentionAction check_retention(std::string_view field, std::uint32_t age_days) const;

  // Every entry whose action is not Retain, in the order the policies were added.
  std::vector<std::pair<std::string, RetentionAction>> fields_requiring_action(std::uint32_t age_days) const;

 private:
  std::vector<std::pair<std::string, RetentionPolicy>> entries_;
};

}  // namespace verided::vantor::retention
