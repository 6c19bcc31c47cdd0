// The delegate message records in JSON: a message between two principals with a free JSON
// payload, a role bound to its voice, and an inbound intent as received (originator,
// source, payload, reception time held in UTC). Payload objects are held ordered by key;
// instants are read with any offset and written in UTC with "Z". Read and written like the
// other delegate records (records.hpp). Pure functions over plain values; any thread.
#pragma once

#include <string>

#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/time.hpp"
#include "delegate/runtime/identity.hpp"
#include "delegate/runtime/records.hpp"
#include "vrix/record_fields.hpp"

namespace verided::delegate::runtime {

struct DelegateMessage {
  Principal from;
  Principal to;
  core::json::Json payload;
  std::string envelope_ref;
  std::string audit_ref;

  void write_json(std::string& out) const;
  static constexpr auto json_record() {
    using T = DelegateMessage;
    namespace j = core::json;
    return j::record<T>("DelegateMessage", j::required("from", &T::from), j::required("to", &T::to),
                        j::required("payload", &T::payload), j::required("envelope_ref", &T::envelope_ref),
                        j::required("audit_ref", &T::audit_ref));
  }
  friend bool operator==(const DelegateMessage&, const DelegateMessage&) = default;
};

struct RoleBinding {
  RoleId role_ref;
  VoiceAttrs voice;

  void write_json(std::string& out) const;
  static constexpr auto json_record() {
    namespace j = core::json;
    return j::record<RoleBinding>("RoleBinding", j::required("role_ref", &RoleBinding::role_ref),
                                  j::required("voice", &RoleBinding::voice));
  }
  friend bool operator==(const RoleBinding&, const RoleBinding&) = default;
};

struct InboundIntentEnvelope {
  std::string originator;
  IntentSource source = IntentSource::Human;
  core::json::Json payload;
  core::UtcNanos received_at{};

  void write_json(std::string& out) const;
  static constexpr auto json_record() {
    using T = InboundIntentEnvelope;
    namespace j = core::json;
    return j::record<T>("InboundIntentEnvelope", j::required("originator", &T::originator),
                        j::required("source", &T::source), j::required("payload", &T::payload),
                        j::with_reader(j::required("received_at", &T::received_at), &vrix::fields::read_instant));
  }
  friend bool operator==(const InboundIntentEnvelope&, const InboundIntentEnvelope&) = default;
};

}  // namespace verided::delegate::runtime
