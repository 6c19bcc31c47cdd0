/*
 * Turns the five constraint records and their inner records into JSON in two ways: to_value builds
 * a value tree, and write_json appends compact text to the caller's string. Both descend from
 * Dimensions through its records to their inner ones, so a new member has to be added to both
 * forms and to json_record in the header, which drives the readers. All text writers of one
 * document share a single string: the parent writes a key, the nested write_json appends its value
 * at once, then the parent continues. Envelope signatures are computed from the tree, so a changed
 * key, null or omission there changes signed bytes.
 */
#include "vrix/dimensions.hpp"

#include <cmath>

#include "vrix/record_fields.hpp"
#include "vrix/record_text.hpp"

namespace verided::vrix {

namespace {

using core::json::Json;
using core::json::JsonObject;

// An empty optional becomes null, so the caller's key stays present. Text is kept as text, and any
// other T is widened to a 64-bit unsigned number, so a 32-bit limit of 30 gives 30. A signed or
// floating T would compile but lose its sign or fraction in that cast, which is why doubles go
// through dimension_float.
template <class T>
Json dimension_optional(const std::optional<T>& v) {
  if (!v) return Json();
  if constexpr (std::is_same_v<T, std::string>) {
    return Json(*v);
  } else {
    return Json(static_cast<std::uint64_t>(*v));
  }
}

// A non-finite float has no JSON number: it is written as null.
Json dimension_float(double v) { return std::isfinite(v) ? Json(v) : Json(); }

// Stored order and duplicates are kept, and an empty vector gives an empty array, not null.
template <class T>
Json dimension_records(const std::vector<T>& items) {
  Json::Array out;
  out.reserve(items.size());
  for (const auto& item : items) out.push_back(item.to_value());
  return Json(std::move(out));
}

// Text counterpart of dimension_records. The writer w must have been built on this same out,
// because w puts the brackets and commas while each item appends its own object directly to the
// string. The comma precedes every item but the first: two items give [a,b] and none gives [].
// Call it straight after w.key().
template <class T>
void dimension_write_records(RecordText& w, std::string& out, const std::vector<T>& items) {
  w.raw("[");
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) w.raw(",");
    items[i].write_json(out);
  }
  w.raw("]");
}

// A std::optional<std::uint32_t> converts on the way in and stays empty if it was empty, so an
// absent limit is written as null and never as 0.
void dimension_write_u64(RecordText& w, std::optional<std::uint64_t> v) {
  if (v) {
    w.unsigned_int(*v);
  } else {
    w.null();
  }
}

}  // namespace

// The enumerator's number is the index, so the enum and the table must keep the same order:
// TopSecret is 4 and picks "top_secret". The index is not checked, so level must be one of the
// five enumerators. The readers use the same table through EnumNames, so a changed spelling alters
// what is accepted as well as what is written.
std::string_view json_name(DataClassification level) {
  return kDataClassificationNames[static_cast<std::size_t>(level)];
}

// Uses the JSON names, not the variant names: None is "none" here but "Forbidden" in the other
// table.
std::string_view json_name(PiiHandling mode) { return kPiiHandlingNames[static_cast<std::size_t>(mode)]; }

// ---- financial ----

Json TransactionValueConstraint::to_value() const {
  return Json(JsonObject{{"approval_threshold_cents", approval_threshold_cents}, {"max_cents", max_cents}});
}

void TransactionValueConstraint::write_json(std::string& out) const {
  RecordText w(out);
  w.open();
  w.key("max_cents").unsigned_int(max_cents);
  w.key("approval_threshold_cents").unsigned_int(approval_threshold_cents);
  w.close();
}

Json FinancialConstraints::to_value() const {
  JsonObject out{
      {"allowed_currencies", text_list_value(allowed_currencies)},
      {"approval_threshold_cents", approval_threshold_cents},
      {"cumulative_period", dimension_optional(cumulative_period)},
      {"max_cumulative_cents", max_cumulative_cents},
      {"max_transaction_cents", max_transaction_cents},
      {"spending_allowed", spending_allowed},
  };
  // Left out rather than set to null, so an envelope without this member has the same signed bytes
  // as if the member did not exist.
  if (transaction_value) out.insert("transaction_value", transaction_value->to_value());
  return Json(std::move(out));
}

void FinancialConstraints::write_json(std::string& out) const {
  RecordText w(out);
  w.open();
  w.key("max_transaction_cents").unsigned_int(max_transaction_cents);
  w.key("max_cumulative_cents").unsigned_int(max_cumulative_cents);
  // The key is written in both cases and only the value varies, whereas transaction_value below
  // drops its key as well when absent.
  w.key("cumulative_period");
  if (cumulative_period) {
    w.string(*cumulative_period);
  } else {
    w.null();
  }
  w.key("approval_threshold_cents").unsigned_int(approval_threshold_cents);
  w.key("allowed_currencies").strings(allowed_currencies);
  w.key("spending_allowed").boolean(spending_allowed);
  if (transaction_value) {
    w.key("transaction_value");
    transaction_value->write_json(out);
  }
  w.close();
}

// ---- operational ----

Json OperationalConstraints::to_value() const {
  JsonObject limits;
  // The map holds each name once, so no insert here can replace an earlier limit.
  for (const auto& [name, limit] : resource_limits) limits.insert(name, limit);
  return Json(JsonObject{
      {"allowed_operations", text_list_value(allowed_operations)},
      {"denied_operations", text_list_value(denied_operations)},
      {"max_concurrent_operations", dimension_optional(max_concurrent_operations)},
      {"require_approval_for", text_list_value(require_approval_for)},
      {"resource_limits", Json(std::move(limits))},
  });
}

void OperationalConstraints::write_json(std::string& out) const {
  RecordText w(out);
  w.open();
  w.key("allowed_operations").strings(allowed_operations);
  w.key("denied_operations").strings(denied_operations);
  w.key("resource_limits");
  // The nested object gets its own writer on the same string, as nested records do in their
  // write_json. It must be closed before w writes the next key, or that key would land inside
  // resource_limits.
  RecordText limits(out);
  limits.open();
  for (const auto& [name, limit] : resource_limits) limits.key(name).unsigned_int(limit);
  limits.close();
  w.key("max_concurrent_operations");
  dimension_write_u64(w, max_concurrent_operations);
  w.key("require_approval_for").strings(require_approval_for);
  w.close();
}

// ---- temporal ----

Json TimeWindow::to_value() const {
  // An absent day_of_week gives null while a present but empty one stays a list, so the two remain
  // distinct.
  return Json(JsonObject{
      {"day_of_week", day_of_week ? text_list_value(*day_of_week) : Json()},
      {"end_time", end_time},
      {"start_time", start_time},
  });
}

void TimeWindow::write_json(std::string& out) const {
  RecordText w(out);
  w.open();
  w.key("day_of_week");
  if (day_of_week) {
    w.strings(*day_of_week);
  } else {
    w.null();
  }
  w.key("start_time").string(start_time);
  w.key("end_time").string(end_time);
  w.close();
}

// The member is set even for an empty vector, which the readers rely on: windows and
// blackout_periods are both required members.
void write_time_windows(JsonObject& object, std::string_view member, const std::vector<TimeWindow>& windows) {
  Json::Array list;
  list.reserve(windows.size());
  for (const TimeWindow& w : windows) list.push_back(w.to_value());
  object.insert(std::string(member), Json(std::move(list)));
}

Json OperatingHours::to_value() const {
  JsonObject out{{"timezone", timezone}};
  write_time_windows(out, "windows", windows);
  return Json(std::move(out));
}

void OperatingHours::write_json(std::string& out) const {
  RecordText w(out);
  w.open();
  w.key("timezone").string(timezone);
  w.key("windows");
  dimension_write_records(w, out, windows);
  w.close();
}

Json RateLimit::to_value() const {
  return Json(JsonObject{{"max_count", max_count}, {"operation", operation}, {"window_seconds", window_seconds}});
}

void RateLimit::write_json(std::string& out) const {
  RecordText w(out);
  w.open();
  w.key("operation").string(operation);
  w.key("max_count").unsigned_int(max_count);
  w.key("window_seconds").unsigned_int(window_seconds);
  w.close();
}

Json TemporalConstraints::to_value() const {
  JsonObject out{
      {"max_duration_seconds", dimension_optional(max_duration_seconds)},
      {"operating_hours", operating_hours ? operating_hours->to_value() : Json()},
      {"rate_limits", dimension_records(rate_limits)},
  };
  // This key and the circuit ones are inserted after rate_limits although they sort before it, so
  // the byte order of keys does not come from the order of these calls.
  write_time_windows(out, "blackout_periods", blackout_periods);
  if (circuit_failure_threshold) {
    out.insert("circuit_failure_threshold", static_cast<std::uint64_t>(*circuit_failure_threshold));
  }
  // An absent setting has no key, but a present non-finite one keeps its key with a null value.
  // Infinity therefore reads back as absent, and the record read back no longer equals the one
  // written.
  if (circuit_window_seconds) out.insert("circuit_window_seconds", dimension_float(*circuit_window_seconds));
  if (circuit_cooldown_seconds) out.insert("circuit_cooldown_seconds", dimension_float(*circuit_cooldown_seconds));
  return Json(std::move(out));
}

void TemporalConstraints::write_json(std::string& out) const {
  RecordText w(out);
  w.open();
  w.key("operating_hours");
  if (operating_hours) {
    operating_hours->write_json(out);
  } else {
    w.null();
  }
  w.key("max_duration_seconds");
  dimension_write_u64(w, max_duration_seconds);
  w.key("rate_limits");
  dimension_write_records(w, out, rate_limits);
  w.key("blackout_periods");
  dimension_write_records(w, out, blackout_periods);
  if (circuit_failure_threshold) w.key("circuit_failure_threshold").unsigned_int(*circuit_failure_threshold);
  // The double goes to number() directly, so number() has to produce the same null for a
  // non-finite value that dimension_float gives in the tree.
  if (circuit_window_seconds) w.key("circuit_window_seconds").number(*circuit_window_seconds);
  if (circuit_cooldown_seconds) w.key("circuit_cooldown_seconds").number(*circuit_cooldown_seconds);
  w.close();
}

// ---- data access ----

Json DataAccessConstraints::to_value() const {
  Json::Array levels;
  levels.reserve(data_classifications.size());
  for (DataClassification c : data_classifications) levels.emplace_back(json_name(c));
  return Json(JsonObject{
      {"allowed_data_sources", text_list_value(allowed_data_sources)},
      {"data_classifications", Json(std::move(levels))},
      {"denied_data_sources", text_list_value(denied_data_sources)},
      {"max_data_retention_days", dimension_optional(max_data_retention_days)},
      {"pii_handling", json_name(pii_handling)},
  });
}

void DataAccessConstraints::write_json(std::string& out) const {
  RecordText w(out);
  w.open();
  // The list holds enumerators, not strings, so strings() does not fit and the array is built by
  // hand. Public followed by Secret gives ["public","secret"].
  w.key("data_classifications").raw("[");
  for (std::size_t i = 0; i < data_classifications.size(); ++i) {
    if (i > 0) w.raw(",");
    w.string(json_name(data_classifications[i]));
  }
  w.raw("]");
  w.key("pii_handling").string(json_name(pii_handling));
  w.key("allowed_data_sources").strings(allowed_data_sources);
  w.key("denied_data_sources").strings(denied_data_sources);
  w.key("max_data_retention_days");
  dimension_write_u64(w, max_data_retention_days);
  w.close();
}

// ---- communication ----

Json CommunicationConstraints::to_value() const {
  return Json(JsonObject{
      {"allowed_channels", text_list_value(allowed_channels)},
      {"allowed_recipients", text_list_value(allowed_recipients)},
      {"content_filters", text_list_value(content_filters)},
      {"denied_channels", text_list_value(denied_channels)},
      {"denied_recipients", text_list_value(denied_recipients)},
      {"max_message_length", dimension_optional(max_message_length)},
      {"require_approval_for_external", require_approval_for_external},
  });
}

// Members follow the struct's declaration, which is also the sequence in json_record, while
// to_value lists them by key. Keep the first two aligned when adding a member.
void CommunicationConstraints::write_json(std::string& out) const {
  RecordText w(out);
  w.open();
  w.key("allowed_channels").strings(allowed_channels);
  w.key("denied_channels").strings(denied_channels);
  w.key("allowed_recipients").strings(allowed_recipients);
  w.key("denied_recipients").strings(denied_recipients);
  w.key("require_approval_for_external").boolean(require_approval_for_external);
  w.key("max_message_length");
  dimension_write_u64(w, max_message_length);
  w.key("content_filters").strings(content_filters);
  w.close();
}

// ---- the five together ----

namespace {

// Absent becomes null, which differs from a default record: a default FinancialConstraints has
// zero limits and spending_allowed false, while null leaves that dimension unconstrained.
template <class T>
Json dimension_value(const std::optional<T>& record) {
  return record ? record->to_value() : Json();
}

template <class T>
void dimension_write(RecordText& w, std::string& out, std::string_view key, const std::optional<T>& record) {
  w.key(key);
  if (record) {
    record->write_json(out);
  } else {
    w.null();
  }
}

}  // namespace

Json Dimensions::to_value() const {
  return Json(JsonObject{
      {"communication", dimension_value(communication)},
      {"data_access", dimension_value(data_access)},
      {"financial", dimension_value(financial)},
      {"operational", dimension_value(operational)},
      {"temporal", dimension_value(temporal)},
  });
}

// All five keys are written whatever is set, so an empty Dimensions gives five nulls rather than
// {}.
void Dimensions::write_json(std::string& out) const {
  RecordText w(out);
  w.open();
  dimension_write(w, out, "financial", financial);
  dimension_write(w, out, "operational", operational);
  dimension_write(w, out, "temporal", temporal);
  dimension_write(w, out, "data_access", data_access);
  dimension_write(w, out, "communication", communication);
  w.close();
}

}  // namespace verided::vrix
