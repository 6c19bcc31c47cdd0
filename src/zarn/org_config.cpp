/*
 * Loads an organisation configuration in two stages. The text is first parsed and read into a
 * YamlOrgConfig, then the clearance and envelope entries, whose levels, states and addresses are
 * plain texts, are checked by trial parsing. The helpers pass messages as strings, and
 * load_yaml_org_config alone wraps them into a ZarnError. Bridges and sharing policies get no
 * further check here.
 */
#include "zarn/org_config.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/case_mapping.hpp"
#include "governance/addressing.hpp"
#include "governance/enums.hpp"
#include "zarn/yaml_document.hpp"
#include "zarn/yaml_reader.hpp"
#include "zarn/yaml_trust.hpp"

namespace verided::zarn {

// Named rather than anonymous: the sources of this target are compiled in batches.
namespace org_config_ops {

using governance::StoreError;
using governance::ZarnError;

ZarnError serialization(std::string text) { return ZarnError(StoreError::serialization(std::move(text))); }

// Returns the message of the first problem, or nullopt when the entry is acceptable. The parsed
// level is discarded, since the configuration keeps the text.
std::optional<std::string> check_clearance(const YamlClearanceEntry& entry) {
  if (auto level = governance::parse_classification_level(entry.max_clearance); !level) {
    return fmt::format("invalid classification level '{}' for role '{}': {}", entry.max_clearance, entry.role_id,
                       level.error());
  }
  static constexpr std::array<std::string_view, 5> kVetting{"pending", "active", "suspended", "expired", "revoked"};
  // Lowered for the comparison only, so "Active" passes and stays "Active" in the configuration. A
  // refused status is quoted in its lowered form.
  const std::string status = core::case_mapping::lower_case(entry.vetting_status);
  if (std::find(kVetting.begin(), kVetting.end(), status) == kVetting.end()) {
    return fmt::format("invalid vetting status: '{}'. Valid values: active, pending, suspended, expired, revoked", status);
  }
  return std::nullopt;
}

// Both addresses are parsed only to see whether they parse. With both bad, the message names
// role_address.
std::optional<std::string> check_envelope(const YamlEnvelopeEntry& entry) {
  if (auto a = governance::Address::parse(entry.role_address); !a) {
    return fmt::format("invalid role_address '{}' in envelope entry: {}", entry.role_address, a.error().message());
  }
  if (auto a = governance::Address::parse(entry.set_by); !a) {
    return fmt::format("invalid set_by address '{}' in envelope entry: {}", entry.set_by, a.error().message());
  }
  return std::nullopt;
}

// The first document of the text as a configuration, or the reader's, the parser's or the
// document count's message.
Result<YamlOrgConfig, std::string> read_single_document(std::string_view text) {
  const yaml::Document doc = yaml::parse_document(text);
  auto read = yaml::read_document<YamlOrgConfig>(doc);
  // The order decides which message the caller sees: a reader error wins over a parse error, and
  // that over the document count. A successful read alone is not enough, as the two checks below
  // can still refuse the text.
  if (!read) return unexpected(std::move(read.error().message));
  if (doc.parse_error) return unexpected(*doc.parse_error);
  if (doc.more_documents) {
    return unexpected(std::string("deserializing from YAML containing more than one document is not supported"));
  }
  return std::move(*read);
}

// The texts the record readers leave unchecked: clearance levels and vetting states first,
// then the two addresses of every envelope entry.
std::optional<std::string> check_entries(const YamlOrgConfig& config) {
  for (const YamlClearanceEntry& entry : config.clearances) {
    if (auto bad = check_clearance(entry)) return bad;
  }
  for (const YamlEnvelopeEntry& entry : config.envelopes) {
    if (auto bad = check_envelope(entry)) return bad;
  }
  return std::nullopt;
}

}  // namespace org_config_ops

// Only failures of the first stage get the "YAML parse error: " prefix; an entry check's message
// is passed on as it is. The checks need the complete configuration, so they run after the read.
Result<YamlOrgConfig, governance::ZarnError> load_yaml_org_config(std::string_view text) {
  using namespace org_config_ops;
  auto read = read_single_document(text);
  if (!read) return unexpected(serialization("YAML parse error: " + read.error()));
  if (auto bad = check_entries(*read)) return unexpected(serialization(std::move(*bad)));
  return std::move(*read);
}

}  // namespace verided::zarn
