// The organisation definition an engine is compiled from: departments holding teams, roles
// and further departments. Each record lists its wire fields once (`json_record`); the JSON
// reader and the YAML reader of the governance data model both read through that list, so
// names, required fields and defaults are the same on either road. Plain values.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/error.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"

namespace verided::governance {

struct RoleConfig {
  std::string id;
  std::string name;
  std::optional<std::string> reports_to_role_id;
  bool is_vacant = false;
  bool is_external = false;
  std::optional<std::string> agent_id;
  bool is_primary_for_unit = false;
  std::optional<std::string> unit_id;
  bool auto_suspend_on_vacancy = false;

  friend bool operator==(const RoleConfig&, const RoleConfig&) = default;
  static constexpr auto json_record() {
    namespace j = core::json;
    return j::record<RoleConfig>(
        "RoleConfig", j::required("id", &RoleConfig::id), j::required("name", &RoleConfig::name),
        j::optional("reports_to_role_id", &RoleConfig::reports_to_role_id),
        j::optional("is_vacant", &RoleConfig::is_vacant), j::optional("is_external", &RoleConfig::is_external),
        j::optional("agent_id", &RoleConfig::agent_id),
        j::optional("is_primary_for_unit", &RoleConfig::is_primary_for_unit),
        j::optional("unit_id", &RoleConfig::unit_id),
        j::optional("auto_suspend_on_vacancy", &RoleConfig::auto_suspend_on_vacancy));
  }
};

struct TeamConfig {
  std::string id;
  std::string name;
  std::string lead_role_id;
  std::vector<RoleConfig> roles;

  friend bool operator==(const TeamConfig&, const TeamConfig&) = default;
  static constexpr auto json_record() {
    namespace j = core::json;
    return j::record<TeamConfig>("TeamConfig", j::required("id", &TeamConfig::id),
                                 j::required("name", &TeamConfig::name),
                                 j::required("lead_role_id", &TeamConfig::lead_role_id),
                                 j::optional("roles", &TeamConfig::roles));
  }
};

struct DepartmentConfig {
  std::string id;
  std::string name;
  std::string head_role_id;
  std::vector<TeamConfig> teams;
  std::vector<RoleConfig> roles;
  std::vector<DepartmentConfig> departments;

  friend bool operator==(const DepartmentConfig&, const DepartmentConfig&) = default;
  static constexpr auto json_record() {
    namespace j = core::json;
    return j::record<DepartmentConfig>(
        "DepartmentConfig", j::required("id", &DepartmentConfig::id), j::required("name", &DepartmentConfig::name),
        j::required("head_role_id", &DepartmentConfig::head_role_id), j::optional("teams", &DepartmentConfig::teams),
        j::optional("roles", &DepartmentConfig::roles), j::optional("departments", &DepartmentConfig::departments));
  }
};

struct OrgDefinition {
  std::string org_id;
  std::string name;
  std::vector<DepartmentConfig> departments;

  friend bool operator==(const OrgDefinition&, const OrgDefinition&) = default;
  static constexpr auto json_record() {
    namespace j = core::json;
    return j::record<OrgDefinition>("OrgDefinition", j::required("org_id", &OrgDefinition::org_id),
                                    j::required("name", &OrgDefinition::name),
                                    j::required("departments", &OrgDefinition::departments));
  }

  // The JSON form (object or array), unknown members skipped; the JSON reader's error,
  // with its position, otherwise.
  static Result<OrgDefinition, core::json::Error> deserialize(std::string_view json);
};

}  // namespace verided::governance
