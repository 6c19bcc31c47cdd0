// The five dimension records of a constraint envelope (financial, operational, temporal,
// data access, communication) with their inner records and enumerations, in their JSON
// forms: a text writer (declaration order, no whitespace), a value writer (keys in byte
// order) and readers of text and of documents. Every record refuses members it does not
// know and, in its array form, needs every member but the trailing ones a later version
// added (a financial value limit, the circuit breaker's settings), which may be left off its
// end. Free-text members are kept exactly as given. Plain values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"

namespace verided::vrix {

enum class DataClassification : std::uint8_t { Public = 0, Restricted, Confidential, Secret, TopSecret };
inline constexpr std::array<std::string_view, 5> kDataClassificationNames{"public", "restricted", "confidential",
                                                                          "secret", "top_secret"};
std::string_view json_name(DataClassification level);
// The names the record text form shows for a classification (this one and the governance
// and trust-project levels, which list the same five in the same order).
inline constexpr std::array<std::string_view, 5> kDataClassificationVariantNames{"Public", "Restricted", "Confidential",
                                                                                 "Secret", "TopSecret"};

enum class PiiHandling : std::uint8_t { None = 0, Anonymized, Pseudonymized, Encrypted, FullAccess };
inline constexpr std::array<std::string_view, 5> kPiiHandlingNames{"none", "anonymized", "pseudonymized",
                                                                   "encrypted", "full_access"};
std::string_view json_name(PiiHandling mode);
// The names the record text form shows, which are not the JSON names.
inline constexpr std::array<std::string_view, 5> kPiiHandlingVariantNames{"Forbidden", "Anonymized", "Pseudonymized",
                                                                          "Encrypted", "Allowed"};

// The four operations every record below has; `T` is the record.
#define VERIDED_VRIX_RECORD_FORMS(T)                                                   \
  core::json::Json to_value() const;                                                   \
  void write_json(std::string& out) const;                                             \
  static Result<T, core::json::Error> from_value(const core::json::Json& value) {      \
    return core::json::read_document<T>(value);                                        \
  }                                                                                    \
  static Result<T, core::json::Error> deserialize(std::string_view text) {             \
    return core::json::read<T>(text);                                                  \
  }                                                                                    \
  friend bool operator==(const T&, const T&) = default

struct TransactionValueConstraint {
  std::uint64_t max_cents = 0;
  std::uint64_t approval_threshold_cents = 0;

  VERIDED_VRIX_RECORD_FORMS(TransactionValueConstraint);
  static constexpr auto json_record() {
    using T = TransactionValueConstraint;
    namespace j = core::json;
    return j::strict_record<T>("TransactionValueConstraint", j::required("max_cents", &T::max_cents),
                               j::required("approval_threshold_cents", &T::approval_threshold_cents));
  }
};

struct FinancialConstraints {
  std::uint64_t max_transaction_cents = 0;
  std::uint64_t max_cumulative_cents = 0;
  std::optional<std::string> cumulative_period;  // written as null when absent
  std::uint64_t approval_threshold_cents = 0;
  std::vector<std::string> allowed_currencies;
  bool spending_allowed = false;
  std::optional<TransactionValueConstraint> transaction_value;  // left out when absent

  VERIDED_VRIX_RECORD_FORMS(FinancialConstraints);
  static constexpr auto json_record() {
    using T = FinancialConstraints;
    namespace j = core::json;
    return j::strict_record<T>(
        "FinancialConstraints", j::required("max_transaction_cents", &T::max_transaction_cents),
        j::required("max_cumulative_cents", &T::max_cumulative_cents),
        j::optional_member("cumulative_period", &T::cumulative_period),
        j::required("approval_threshold_cents", &T::approval_threshold_cents),
        j::required("allowed_currencies", &T::allowed_currencies),
        j::required("spending_allowed", &T::spending_allowed),
        j::optional("transaction_value", &T::transaction_value));
  }
};

struct OperationalConstraints {
  std::vector<std::string> allowed_operations;  // empty: every operation not denied
  std::vector<std::string> denied_operations;
  std::map<std::string, std::uint64_t> resource_limits;  // a repeated key keeps its later value
  std::optional<std::uint32_t> max_concurrent_operations;
  std::vector<std::string> require_approval_for;

  VERIDED_VRIX_RECORD_FORMS(OperationalConstraints);
  static constexpr auto json_record() {
    using T = OperationalConstraints;
    namespace j = core::json;
    return j::strict_record<T>("OperationalConstraints", j::required("allowed_operations", &T::allowed_operations),
                               j::required("denied_operations", &T::denied_operations),
                               j::required("resource_limits", &T::resource_limits),
                               j::optional_member("max_concurrent_operations", &T::max_concurrent_operations),
                               j::required("require_approval_for", &T::require_approval_for));
  }
};

struct TimeWindow {
  std::optional<std::vector<std::string>> day_of_week;
  std::string start_time;
  std::string end_time;

  VERIDED_VRIX_RECORD_FORMS(TimeWindow);
  static constexpr auto json_record() {
    using T = TimeWindow;
    namespace j = core::json;
    return j::strict_record<T>("TimeWindow", j::optional_member("day_of_week", &T::day_of_week),
                               j::required("start_time", &T::start_time), j::required("end_time", &T::end_time));
  }
};

// Sets `member` of `object` to the list form of `windows`: one {"day_of_week" (null when
// absent), "end_time", "start_time"} per window, in stored order, texts as stored. Building
// a value cannot fail, so neither can this.
void write_time_windows(core::json::JsonObject& object, std::string_view member, const std::vector<TimeWindow>& windows);

struct OperatingHours {
  std::string timezone;
  std::vector<TimeWindow> windows;

  VERIDED_VRIX_RECORD_FORMS(OperatingHours);
  static constexpr auto json_record() {
    using T = OperatingHours;
    namespace j = core::json;
    return j::strict_record<T>("OperatingHours", j::required("timezone", &T::timezone),
                               j::required("windows", &T::windows));
  }
};

struct RateLimit {
  std::string operation;
  std::uint64_t max_count = 0;
  std::uint64_t window_seconds = 0;

  VERIDED_VRIX_RECORD_FORMS(RateLimit);
  static constexpr auto json_record() {
    using T = RateLimit;
    namespace j = core::json;
    return j::strict_record<T>("RateLimit", j::required("operation", &T::operation),
                               j::required("max_count", &T::max_count),
                               j::required("window_seconds", &T::window_seconds));
  }
};

struct TemporalConstraints {
  std::optional<OperatingHours> operating_hours;     // null when absent
  std::optional<std::uint64_t> max_duration_seconds;  // null when absent
  std::vector<RateLimit> rate_limits;
  std::vector<TimeWindow> blackout_periods;
  // The circuit breaker's members are left out when absent; a non-finite float is written
  // as null and so reads back absent.
  std::optional<std::uint32_t> circuit_failure_threshold;
  std::optional<double> circuit_window_seconds;
  std::optional<double> circuit_cooldown_seconds;

  VERIDED_VRIX_RECORD_FORMS(TemporalConstraints);
  static constexpr auto json_record() {
    using T = TemporalConstraints;
    namespace j = core::json;
    return j::strict_record<T>("TemporalConstraints", j::optional_member("operating_hours", &T::operating_hours),
                               j::optional_member("max_duration_seconds", &T::max_duration_seconds),
                               j::required("rate_limits", &T::rate_limits),
                               j::required("blackout_periods", &T::blackout_periods),
                               j::optional("circuit_failure_threshold", &T::circuit_failure_threshold),
                               j::optional("circuit_window_seconds", &T::circuit_window_seconds),
                               j::optional("circuit_cooldown_seconds", &T::circuit_cooldown_seconds));
  }
};

struct DataAccessConstraints {
  std::vector<DataClassification> data_classifications;
  PiiHandling pii_handling = PiiHandling::None;
  std::vector<std::string> allowed_data_sources;
  std::vector<std::string> denied_data_sources;
  std::optional<std::uint32_t> max_data_retention_days;

  VERIDED_VRIX_RECORD_FORMS(DataAccessConstraints);
  static constexpr auto json_record() {
    using T = DataAccessConstraints;
    namespace j = core::json;
    return j::strict_record<T>("DataAccessConstraints", j::required("data_classifications", &T::data_classifications),
                               j::required("pii_handling", &T::pii_handling),
                               j::required("allowed_data_sources", &T::allowed_data_sources),
                               j::required("denied_data_sources", &T::denied_data_sources),
                               j::optional_member("max_data_retention_days", &T::max_data_retention_days));
  }
};

struct CommunicationConstraints {
  std::vector<std::string> allowed_channels;
  std::vector<std::string> denied_channels;
  std::vector<std::string> allowed_recipients;
  std::vector<std::string> denied_recipients;
  bool require_approval_for_external = false;
  std::optional<std::uint32_t> max_message_length;
  std::vector<std::string> content_filters;

  VERIDED_VRIX_RECORD_FORMS(CommunicationConstraints);
  static constexpr auto json_record() {
    using T = CommunicationConstraints;
    namespace j = core::json;
    return j::strict_record<T>("CommunicationConstraints", j::required("allowed_channels", &T::allowed_channels),
                               j::required("denied_channels", &T::denied_channels),
                               j::required("allowed_recipients", &T::allowed_recipients),
                               j::required("denied_recipients", &T::denied_recipients),
                               j::required("require_approval_for_external", &T::require_approval_for_external),
                               j::optional_member("max_message_length", &T::max_message_length),
                               j::required("content_filters", &T::content_filters));
  }
};

// The envelope's five dimensions; an absent one is unconstrained. Unknown members are
// skipped; the array form holds exactly five elements.
struct Dimensions {
  std::optional<FinancialConstraints> financial;
  std::optional<OperationalConstraints> operational;
  std::optional<TemporalConstraints> temporal;
  std::optional<DataAccessConstraints> data_access;
  std::optional<CommunicationConstraints> communication;

  VERIDED_VRIX_RECORD_FORMS(Dimensions);
  static constexpr auto json_record() {
    using T = Dimensions;
    namespace j = core::json;
    return j::record<T>("Dimensions", j::optional_member("financial", &T::financial),
                        j::optional_member("operational", &T::operational),
                        j::optional_member("temporal", &T::temporal),
                        j::optional_member("data_access", &T::data_access),
                        j::optional_member("communication", &T::communication));
  }
};

}  // namespace verided::vrix

namespace verided::core::json {

template <>
struct EnumNames<vrix::DataClassification> {
  static constexpr auto kNames = vrix::kDataClassificationNames;
};
template <>
struct EnumNames<vrix::PiiHandling> {
  static constexpr auto kNames = vrix::kPiiHandlingNames;
};

// The data-access enumerations read like every unit enumeration, except that in JSON text a
// value that is neither a string nor an object is refused as "invalid type: <found>,
// expected variant identifier" (a value tree keeps "expected string or map").
template <class E>
struct DataAccessEnumReader {
  static bool read(Reader& r, E& out) {
    const int c = r.peek();
    if (!r.value_form() && c >= 0 && c != '"' && c != '{') return r.invalid_type("variant identifier");
    return read_unit_enum(r, out, EnumNames<E>::kNames);
  }
};
template <>
struct FieldReader<vrix::DataClassification> : DataAccessEnumReader<vrix::DataClassification> {};
template <>
struct FieldReader<vrix::PiiHandling> : DataAccessEnumReader<vrix::PiiHandling> {};

}  // namespace verided::core::json
