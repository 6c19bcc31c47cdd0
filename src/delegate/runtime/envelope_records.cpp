#include "delegate/runtime/envelope_records.hpp"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/writer.hpp"
#include "core/record_text.hpp"
#include "delegate/runtime/record_debug.hpp"
#include "vrix/record_fields.hpp"
#include "zarn/envelope_json.hpp"

namespace verided::delegate::runtime {

namespace envelope_records_ops {

namespace rt = core::record_text;

template <class T, class Render>
std::string some_or_none(const std::optional<T>& value, Render render) {
  return rt::optional(value ? std::optional<std::string>(render(*value)) : std::nullopt);
}

template <class Range, class Render>
std::string list_of(const Range& items, Render render) {
  std::vector<std::string> rendered;
  for (const auto& item : items) rendered.push_back(render(item));
  return rt::sequence(rendered);
}

std::string quoted(const std::string& s) { return rt::text(s); }
std::string texts(const std::vector<std::string>& items) { return list_of(items, quoted); }
std::string instant(core::UtcNanos at) { return vrix::json_instant(at); }
std::string optional_text(const std::optional<std::string>& s) { return some_or_none(s, quoted); }
std::string optional_instant(const std::optional<core::UtcNanos>& at) { return some_or_none(at, instant); }
template <class I>
std::string optional_unsigned(const std::optional<I>& n) {
  return some_or_none(n, [](I v) { return rt::unsigned_integer(v); });
}
std::string optional_float(const std::optional<double>& x) { return some_or_none(x, rt::floating); }

// The classification levels and the confidentiality levels print by the same five names.
std::string classification(vrix::DataClassification level) {
  return std::string(vrix::kConfidentialityNames[static_cast<std::size_t>(level)]);
}

std::string subject(const vrix::Subject& s) {
  return rt::Record("Subject")
      .field("subject_type", vrix::json_name(s.subject_type))
      .field("id", quoted(s.id))
      .field("name", optional_text(s.name))
      .finish();
}

std::string financial(const vrix::FinancialConstraints& f) {
  return rt::Record("FinancialConstraints")
      .field("max_transaction_cents", rt::unsigned_integer(f.max_transaction_cents))
      .field("max_cumulative_cents", rt::unsigned_integer(f.max_cumulative_cents))
      .field("cumulative_period", optional_text(f.cumulative_period))
      .field("approval_threshold_cents", rt::unsigned_integer(f.approval_threshold_cents))
      .field("allowed_currencies", texts(f.allowed_currencies))
      .field("spending_allowed", rt::boolean(f.spending_allowed))
      .field("transaction_value", some_or_none(f.transaction_value,
                                               [](const vrix::TransactionValueConstraint& t) {
                                                 return rt::Record("TransactionValueConstraint")
                                                     .field("max_cents", rt::unsigned_integer(t.max_cents))
                                                     .field("approval_threshold_cents",
                                                            rt::unsigned_integer(t.approval_threshold_cents))
                                                     .finish();
                                               }))
      .finish();
}

std::string operational(const vrix::OperationalConstraints& o) {
  std::vector<std::pair<std::string, std::string>> limits;
  for (const auto& [name, limit] : o.resource_limits) limits.emplace_back(quoted(name), rt::unsigned_integer(limit));
  return rt::Record("OperationalConstraints")
      .field("allowed_operations", texts(o.allowed_operations))
      .field("denied_operations", texts(o.denied_operations))
      .field("resource_limits", rt::map(limits))
      .field("max_concurrent_operations", optional_unsigned(o.max_concurrent_operations))
      .field("require_approval_for", texts(o.require_approval_for))
      .finish();
}

std::string time_window(const vrix::TimeWindow& w) {
  return rt::Record("TimeWindow")
      .field("day_of_week", some_or_none(w.day_of_week, texts))
      .field("start_time", quoted(w.start_time))
      .field("end_time", quoted(w.end_time))
      .finish();
}

std::string temporal(const vrix::TemporalConstraints& t) {
  auto hours = [](const vrix::OperatingHours& h) {
    return rt::Record("OperatingHours")
        .field("timezone", quoted(h.timezone))
        .field("windows", list_of(h.windows, time_window))
        .finish();
  };
  auto rate = [](const vrix::RateLimit& l) {
    return rt::Record("RateLimit")
        .field("operation", quoted(l.operation))
        .field("max_count", rt::unsigned_integer(l.max_count))
        .field("window_seconds", rt::unsigned_integer(l.window_seconds))
        .finish();
  };
  return rt::Record("TemporalConstraints")
      .field("operating_hours", some_or_none(t.operating_hours, hours))
      .field("max_duration_seconds", optional_unsigned(t.max_duration_seconds))
      .field("rate_limits", list_of(t.rate_limits, rate))
      .field("blackout_periods", list_of(t.blackout_periods, time_window))
      .field("circuit_failure_threshold", optional_unsigned(t.circuit_failure_threshold))
      .field("circuit_window_seconds", optional_float(t.circuit_window_seconds))
      .field("circuit_cooldown_seconds", optional_float(t.circuit_cooldown_seconds))
      .finish();
}

std::string data_access(const vrix::DataAccessConstraints& d) {
  return rt::Record("DataAccessConstraints")
      .field("data_classifications", list_of(d.data_classifications, classification))
      .field("pii_handling", vrix::kPiiHandlingVariantNames[static_cast<std::size_t>(d.pii_handling)])
      .field("allowed_data_sources", texts(d.allowed_data_sources))
      .field("denied_data_sources", texts(d.denied_data_sources))
      .field("max_data_retention_days", optional_unsigned(d.max_data_retention_days))
      .finish();
}

std::string communication(const vrix::CommunicationConstraints& m) {
  return rt::Record("CommunicationConstraints")
      .field("allowed_channels", texts(m.allowed_channels))
      .field("denied_channels", texts(m.denied_channels))
      .field("allowed_recipients", texts(m.allowed_recipients))
      .field("denied_recipients", texts(m.denied_recipients))
      .field("require_approval_for_external", rt::boolean(m.require_approval_for_external))
      .field("max_message_length", optional_unsigned(m.max_message_length))
      .field("content_filters", texts(m.content_filters))
      .finish();
}

std::string dimensions(const vrix::Dimensions& d) {
  return rt::Record("Dimensions")
      .field("financial", some_or_none(d.financial, financial))
      .field("operational", some_or_none(d.operational, operational))
      .field("temporal", some_or_none(d.temporal, temporal))
      .field("data_access", some_or_none(d.data_access, data_access))
      .field("communication", some_or_none(d.communication, communication))
      .finish();
}

std::string evidence(const vrix::EvidenceReference& e) {
  return rt::Record("EvidenceReference")
      .field("evidence_type", quoted(e.evidence_type))
      .field("reference", quoted(e.reference))
      .field("summary", optional_text(e.summary))
      .finish();
}

std::string reasoning(const vrix::ReasoningTrace& r) {
  return rt::Record("ReasoningTrace")
      .field("decision", quoted(r.decision))
      .field("rationale", quoted(r.rationale))
      .field("confidentiality", vrix::kConfidentialityNames[static_cast<std::size_t>(r.confidentiality)])
      .field("alternatives_considered", texts(r.alternatives_considered))
      .field("evidence", list_of(r.evidence, evidence))
      .field("methodology", optional_text(r.methodology))
      .field("confidence_bps", rt::unsigned_integer(r.confidence_bps))
      .field("timestamp", instant(r.timestamp))
      .finish();
}

std::string thresholds(const vrix::GradientThresholds& g) {
  return rt::Record("GradientThresholds")
      .field("auto_approve", rt::floating(g.auto_approve()))
      .field("flag", rt::floating(g.flag()))
      .field("hold", rt::floating(g.hold()))
      .field("confidence_threshold", optional_float(g.confidence_threshold()))
      .finish();
}

std::string signature(const std::vector<std::uint8_t>& bytes) { return rt::bytes(bytes); }
std::string posture(vrix::Posture p) { return debug_text(p); }
std::string address(const governance::Address& a) { return debug_text(a); }

// A record built in code may lack an address its JSON form always holds.
std::string address_or_none(const std::optional<governance::Address>& a) {
  return a ? address(*a) : std::string("None");
}

void append_text(std::string& out, const std::string& text) { out += text; }

}  // namespace envelope_records_ops

std::string debug_text(const vrix::constraints::ConstraintEnvelope& e) {
  using namespace envelope_records_ops;
  return rt::Record("ConstraintEnvelope")
      .field("envelope_id", rt::uuid(e.envelope_id.bytes()))
      .field("version", quoted(e.version))
      .field("issued_at", instant(e.issued_at))
      .field("expires_at", optional_instant(e.expires_at))
      .field("issuer", quoted(e.issuer))
      .field("subject", subject(e.subject))
      .field("dimensions", dimensions(e.dimensions))
      .field("chain_ref", optional_text(e.chain_ref))
      .field("context", optional_text(e.context))
      .field("reasoning_trace", some_or_none(e.reasoning_trace, reasoning))
      .field("signed_by", optional_text(e.signed_by))
      .field("signed_at", optional_instant(e.signed_at))
      .field("signature", some_or_none(e.signature, signature))
      .field("gradient_thresholds", some_or_none(e.gradient_thresholds, thresholds))
      .field("posture_ceiling", some_or_none(e.posture_ceiling, posture))
      .finish();
}

std::string debug_text(const vrix::ReasoningTrace& trace) { return envelope_records_ops::reasoning(trace); }

std::string debug_text(const DelegateConstraintEnvelope& envelope) {
  return core::record_text::Record("DelegateConstraintEnvelope").field("inner", debug_text(envelope.inner)).finish();
}

std::string debug_text(const governance::RoleEnvelope& r) {
  using namespace envelope_records_ops;
  return rt::Record("RoleEnvelope")
      .field("role_address", address(r.role_address))
      .field("envelope", debug_text(r.envelope))
      .field("set_by", address_or_none(r.set_by))
      .field("version", rt::unsigned_integer(r.version))
      .field("created_at", instant(r.created_at))
      .field("modified_at", instant(r.modified_at))
      .field("allow_bridge", rt::boolean(r.allow_bridge))
      .finish();
}

std::string debug_text(const governance::TaskEnvelope& t) {
  using namespace envelope_records_ops;
  return rt::Record("TaskEnvelope")
      .field("task_id", quoted(t.task_id))
      .field("role_address", address(t.role_address))
      .field("envelope", debug_text(t.envelope))
      .field("expires_at", t.expires_at ? instant(*t.expires_at) : std::string("None"))
      .field("created_by", address_or_none(t.created_by))
      .finish();
}

void DelegateConstraintEnvelope::write_json(std::string& out) const {
  out += "{\"inner\":";
  inner.write_json(out);
  out.push_back('}');
}

void write_json(std::string& out, const governance::RoleEnvelope& envelope) {
  envelope_records_ops::append_text(out, zarn::role_envelope_json(envelope));
}

void write_json(std::string& out, const governance::TaskEnvelope& envelope) {
  envelope_records_ops::append_text(out, zarn::task_envelope_json(envelope));
}

}  // namespace verided::delegate::runtime

namespace verided::core::json {

bool FieldReader<::verided::delegate::runtime::DelegateConstraintEnvelope>::read(
    Reader& r, ::verided::delegate::runtime::DelegateConstraintEnvelope& out) {
  ::verided::delegate::runtime::DelegateConstraintEnvelopeWire pair;
  if (!read_field(r, pair)) return false;
  if (auto tight = ::verided::governance::validate_standalone_tightening(pair.parent.dimensions, pair.child.dimensions); !tight) {
    return r.fail_here(tight.error().message());
  }
  out.inner = std::move(pair.child);
  return true;
}

}  // namespace verided::core::json
