// AuditChainRecord: one entry of a delegate audit chain as it travels in JSON, an object
// with the one member "entry" holding the ledger entry (content Evidence, TrustBlock or
// PolicyDecision). Object or array form; unknown members are skipped, repeated or missing
// ones refused. Plain value; any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/json/error.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"
#include "vrix/ledger_entry.hpp"

namespace verided::delegate::audit {

struct AuditChainRecord {
  vrix::LedgerEntry entry;

  void write_json(std::string& out) const;
  std::string to_json() const;
  static Result<AuditChainRecord, core::json::Error> from_json(std::string_view text);

  static constexpr auto json_record() {
    namespace j = core::json;
    return j::record<AuditChainRecord>("AuditChainRecord", j::required("entry", &AuditChainRecord::entry));
  }
  friend bool operator==(const AuditChainRecord&, const AuditChainRecord&) = default;
};

}  // namespace verided::delegate::audit
