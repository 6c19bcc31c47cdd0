// The role-by-action permission matrix of an organisation and its CSV and Markdown texts.
// Rows are role address texts, columns action names, each cell whether the role may take
// the action and in which zone. Pure; any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "governance/enums.hpp"

namespace verided::governance {

struct RbacCell {
  bool allowed = false;
  GradientZone zone = GradientZone::Blocked;
  std::map<std::string, std::string> constraints;
};

struct RbacMatrix {
  std::vector<std::string> roles;
  std::vector<std::string> actions;
  std::vector<std::vector<RbacCell>> cells;  // one row per role, in `roles` order
  std::string org_id;
  std::string exported_at;

  // "Role,<actions>" then one line per role; every line ends with a line feed. A role
  // without a row of cells is written with no cells.
  std::string to_csv() const;
  // A GitHub-flavoured table; a "|" inside a label is written "\|".
  std::string to_markdown() const;
  // The whole record indented by two spaces per level, keys "roles", "actions", "cells"
  // (each cell "allowed", "zone" as AutoApproved/Flagged/Held/Blocked, "constraints"),
  // "org_id", "exported_at"; empty containers as [] and {}.
  std::string to_json() const;
};

// Quoted (inner quotes doubled) when the text holds a comma, a double quote, a line feed or
// a carriage return; unchanged otherwise.
std::string csv_escape(std::string_view text);

}  // namespace verided::governance
