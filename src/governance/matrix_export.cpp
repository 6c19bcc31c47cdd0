/*
 * Renders one role-by-action matrix as CSV, Markdown or indented JSON by appending to a single
 * growing string. The two table forms walk the role labels by index and fetch the matching row of
 * cells through a helper that tolerates a missing row, while the JSON form writes labels and rows
 * as separate lists exactly as stored. Text goes through the escaping rule of its own format
 * before it is appended. Nothing is kept between calls, and the matrix is only read.
 */
#include "governance/matrix_export.hpp"

#include <fmt/format.h>

#include "core/json/writer.hpp"

namespace verided::governance {

namespace {

std::string csv_cell(const RbacCell& cell) {
  return cell.allowed ? fmt::format("allowed({})", zone_name(cell.zone)) : "denied";
}

std::string markdown_cell(const RbacCell& cell) {
  return cell.allowed ? fmt::format("allowed ({})", zone_name(cell.zone)) : "denied";
}

// A bar would end the table cell early.
std::string markdown_label(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '|') out += "\\|";
    else out.push_back(c);
  }
  return out;
}

// Returns a reference either into the matrix or to one shared empty row, so the loops over cells
// need no check for a missing row. The result must not outlive the matrix.
const std::vector<RbacCell>& row_of(const RbacMatrix& m, std::size_t i) {
  static const std::vector<RbacCell> kNone;
  return i < m.cells.size() ? m.cells[i] : kNone;
}

// Starts a new line before indenting, so callers write any comma first and then call this. Level 2
// gives a line feed and four spaces; level 0 gives the line feed alone.
void json_indent(std::string& out, int level) {
  out.push_back('\n');
  out.append(static_cast<std::size_t>(2 * level), ' ');
}

// A list of texts at `level`: [] when empty, else one element per line.
void json_text_list(std::string& out, const std::vector<std::string>& items, int level) {
  if (items.empty()) {
    out += "[]";
    return;
  }
  out.push_back('[');
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(',');
    json_indent(out, level + 1);
    core::json::write_string(out, items[i]);
  }
  json_indent(out, level);
  out.push_back(']');
}

void json_cell(std::string& out, const RbacCell& cell, int level) {
  out.push_back('{');
  json_indent(out, level + 1);
  out += "\"allowed\": ";
  out += cell.allowed ? "true" : "false";
  out.push_back(',');
  json_indent(out, level + 1);
  out += "\"zone\": ";
  // The zone is written for a denied cell too, whereas the CSV and Markdown cells drop it and say
  // only "denied".
  core::json::write_string(out, gradient_zone_wire(cell.zone));
  out.push_back(',');
  json_indent(out, level + 1);
  out += "\"constraints\": ";
  if (cell.constraints.empty()) {
    out += "{}";
  } else {
    out.push_back('{');
    // A map has no index to test, so this flag decides where commas go. Iteration follows the
    // map's sorted keys, which keeps the output the same for equal constraints.
    bool first = true;
    for (const auto& [key, value] : cell.constraints) {
      if (!first) out.push_back(',');
      first = false;
      json_indent(out, level + 2);
      core::json::write_string(out, key);
      out += ": ";
      core::json::write_string(out, value);
    }
    json_indent(out, level + 1);
    out.push_back('}');
  }
  json_indent(out, level);
  out.push_back('}');
}

// Nests two lists. Called at level 1, it puts each row's bracket at four spaces, each cell's brace
// at six and the cell's keys at eight.
void json_cells(std::string& out, const std::vector<std::vector<RbacCell>>& rows, int level) {
  if (rows.empty()) {
    out += "[]";
    return;
  }
  out.push_back('[');
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (r > 0) out.push_back(',');
    json_indent(out, level + 1);
    // An empty row stays on one line as []. The comma before the next row is still written,
    // because it is added at the top of the following turn.
    if (rows[r].empty()) {
      out += "[]";
      continue;
    }
    out.push_back('[');
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      if (c > 0) out.push_back(',');
      json_indent(out, level + 2);
      json_cell(out, rows[r][c], level + 2);
    }
    json_indent(out, level + 1);
    out.push_back(']');
  }
  json_indent(out, level);
  out.push_back(']');
}

}  // namespace

// Works in one pass once quoting is known to be needed. For example, the text a,"b" becomes
// "a,""b""" with the outer quotes included.
std::string csv_escape(std::string_view text) {
  if (text.find_first_of(",\"\n\r") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += "\"\"";
    else out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string RbacMatrix::to_csv() const {
  std::string out = "Role";
  for (const std::string& action : actions) out += "," + csv_escape(action);
  out.push_back('\n');
  for (std::size_t i = 0; i < roles.size(); ++i) {
    out += csv_escape(roles[i]);
    for (const RbacCell& cell : row_of(*this, i)) out += "," + csv_cell(cell);
    out.push_back('\n');
  }
  return out;
}

std::string RbacMatrix::to_markdown() const {
  std::string out = "| Role |";
  for (const std::string& action : actions) out += fmt::format(" {} |", markdown_label(action));
  // The separator row needs one group of dashes for the role column and one per action, so two
  // actions give |------|------|------|.
  out += "\n|------|";
  for (std::size_t i = 0; i < actions.size(); ++i) out += "------|";
  out.push_back('\n');
  for (std::size_t i = 0; i < roles.size(); ++i) {
    out += fmt::format("| {} |", markdown_label(roles[i]));
    for (const RbacCell& cell : row_of(*this, i)) out += fmt::format(" {} |", markdown_cell(cell));
    out.push_back('\n');
  }
  return out;
}

std::string RbacMatrix::to_json() const {
  std::string out = "{";
  json_indent(out, 1);
  out += "\"roles\": ";
  json_text_list(out, roles, 1);
  out.push_back(',');
  json_indent(out, 1);
  out += "\"actions\": ";
  json_text_list(out, actions, 1);
  out.push_back(',');
  json_indent(out, 1);
  out += "\"cells\": ";
  json_cells(out, cells, 1);
  out.push_back(',');
  json_indent(out, 1);
  out += "\"org_id\": ";
  core::json::write_string(out, org_id);
  out.push_back(',');
  json_indent(out, 1);
  out += "\"exported_at\": ";
  core::json::write_string(out, exported_at);
  // Level 0 brings the closing brace back to the left margin, and no line feed follows it, unlike
  // the two table forms.
  json_indent(out, 0);
  out.push_back('}');
  return out;
}

}  // namespace verided::governance
