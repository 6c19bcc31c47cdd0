/*
 * Writes an audit record as a one-member JSON object appended to the caller's buffer, and reads
 * one back through the field table of json_record.
 */
#include "delegate/audit/chain_record.hpp"

namespace verided::delegate::audit {

void AuditChainRecord::write_json(std::string& out) const {
  out += R"({"entry":)";
  entry.write_json(out);
  out += '}';
}

std::string AuditChainRecord::to_json() const {
  std::string out;
  write_json(out);
  return out;
}

Result<AuditChainRecord, core::json::Error> AuditChainRecord::from_json(std::string_view text) {
  return core::json::read<AuditChainRecord>(text);
}

}  // namespace verided::delegate::audit
