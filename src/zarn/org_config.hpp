// The YAML organisation configuration: one document holding the organisation definition
// with the clearances of its roles, the envelopes set on roles, its bridges and its
// knowledge-sharing policies. `load_org_config_yaml` reads and checks it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "governance/errors.hpp"
#include "governance/org_definition.hpp"
#include "governance/records.hpp"
#include "vrix/envelope.hpp"

namespace verided::zarn {

struct YamlClearanceEntry {
  std::string role_id;
  std::string max_clearance;  // a classification level name, checked by the loader
  std::vector<std::string> compartments;
  std::string vetting_status = "active";  // a vetting status name, checked by the loader
  bool nda_signed = false;
  std::optional<std::string> granted_by;

  static constexpr auto json_record() {
    using T = YamlClearanceEntry;
    namespace j = core::json;
    return j::record<T>("YamlClearanceEntry", j::required("role_id", &T::role_id),
                        j::required("max_clearance", &T::max_clearance), j::optional("compartments", &T::compartments),
                        j::optional("vetting_status", &T::vetting_status), j::optional("nda_signed", &T::nda_signed),
                        j::optional("granted_by", &T::granted_by));
  }
};

struct YamlEnvelopeEntry {
  std::string role_address;  // address text, checked by the loader
  vrix::constraints::ConstraintEnvelope envelope;
  std::string set_by;  // address text, checked by the loader

  static constexpr auto json_record() {
    using T = YamlEnvelopeEntry;
    namespace j = core::json;
    return j::record<T>("YamlEnvelopeEntry", j::required("role_address", &T::role_address),
                        j::required("envelope", &T::envelope), j::required("set_by", &T::set_by));
  }
};

struct YamlOrgConfig {
  governance::OrgDefinition org;
  std::vector<YamlClearanceEntry> clearances;
  std::vector<YamlEnvelopeEntry> envelopes;
  std::vector<governance::ZarnBridge> bridges;
  std::vector<governance::KnowledgeSharePolicy> ksps;

  static constexpr auto json_record() {
    using T = YamlOrgConfig;
    namespace j = core::json;
    return j::record<T>("YamlOrgConfig", j::required("org", &T::org), j::optional("clearances", &T::clearances),
                        j::optional("envelopes", &T::envelopes), j::optional("bridges", &T::bridges),
                        j::optional("ksps", &T::ksps));
  }
};

// Reads the single document of `text` (nesting budget 128) and checks its clearance and
// envelope entries; every failure is a store serialization error: "YAML parse error: ..."
// for the text, or the entry check's own message. Clearance entries are all checked before
// the first envelope entry; the first failure is the one reported. The configuration comes
// back as written: levels, vetting states and address texts stay texts. No other effect;
// any thread.
Result<YamlOrgConfig, governance::ZarnError> load_yaml_org_config(std::string_view text);

// The same loader under the name its first callers use.
inline Result<YamlOrgConfig, governance::ZarnError> load_org_config_yaml(std::string_view text) {
  return load_yaml_org_config(text);
}

}  // namespace verided::zarn
