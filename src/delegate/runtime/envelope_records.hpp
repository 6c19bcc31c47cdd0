// The constraint envelopes a delegate's trust checks take, in their JSON and record text
// forms: the trust protocol's envelope itself (one record text form, shared by every record
// that shows an envelope), the role and task envelopes of the governance engine (read and
// written by its own codec), and the delegate constraint envelope: the child of a parent and
// child pair that passed the tightening check, read from {"parent", "child"} and written as
// {"inner": child}. Pure functions; any thread.
#pragma once

#include <string>

#include "core/json/record.hpp"
#include "governance/envelopes.hpp"
#include "vrix/envelope.hpp"

namespace verided::delegate::runtime {

// An envelope proven no wider than the parent it was read with; only the child is kept.
struct DelegateConstraintEnvelope {
  vrix::constraints::ConstraintEnvelope inner;

  void write_json(std::string& out) const;
};

// The form a delegate constraint envelope is read from.
struct DelegateConstraintEnvelopeWire {
  vrix::constraints::ConstraintEnvelope parent;
  vrix::constraints::ConstraintEnvelope child;

  static constexpr auto json_record() {
    using T = DelegateConstraintEnvelopeWire;
    namespace j = core::json;
    return j::record<T>("DelegateConstraintEnvelopeWire", j::required("parent", &T::parent),
                        j::required("child", &T::child));
  }
};

// The governance codec's forms, appended to `out`.
void write_json(std::string& out, const governance::RoleEnvelope& envelope);
void write_json(std::string& out, const governance::TaskEnvelope& envelope);

std::string debug_text(const vrix::constraints::ConstraintEnvelope& envelope);
// Shared with the trust blocks a ledger entry may carry.
std::string debug_text(const vrix::ReasoningTrace& trace);
std::string debug_text(const DelegateConstraintEnvelope& envelope);
std::string debug_text(const governance::RoleEnvelope& envelope);
std::string debug_text(const governance::TaskEnvelope& envelope);

}  // namespace verided::delegate::runtime

namespace verided::core::json {

// The pair, then the tightening check: a child wider than its parent fails the read with
// the check's text.
template <>
struct FieldReader<::verided::delegate::runtime::DelegateConstraintEnvelope> {
  static bool read(Reader& r, ::verided::delegate::runtime::DelegateConstraintEnvelope& out);
};

}  // namespace verided::core::json
