/*
 * Writes the message records as JSON objects with their keys in a fixed order. Nested records
 * append themselves to the same string the writer holds, so their write_json must run directly
 * after the key it belongs to.
 */
#include "delegate/runtime/messages.hpp"

#include "vrix/record_text.hpp"

namespace verided::delegate::runtime {

void DelegateMessage::write_json(std::string& out) const {
  vrix::RecordText w(out);
  w.open().key("from");
  from.write_json(out);
  w.key("to");
  to.write_json(out);
  w.key("payload").document(payload);
  w.key("envelope_ref").string(envelope_ref);
  w.key("audit_ref").string(audit_ref).close();
}

void RoleBinding::write_json(std::string& out) const {
  vrix::RecordText w(out);
  w.open().key("role_ref");
  role_ref.write_json(out);
  w.key("voice");
  voice.write_json(out);
  // The last value came from voice, not from the writer, so the object is closed separately.
  w.close();
}

void InboundIntentEnvelope::write_json(std::string& out) const {
  vrix::RecordText w(out);
  w.open().key("originator").string(originator);
  w.key("source").string(name(source));
  w.key("payload").document(payload);
  w.key("received_at").string(vrix::json_instant(received_at)).close();
}

}  // namespace verided::delegate::runtime
