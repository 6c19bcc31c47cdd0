#include "governance/matrix_export.hpp"

#include <fmt/format.h>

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

const std::vector<RbacCell>& row_of(const RbacMatrix& m, std::size_t i) {
  static const std::vector<RbacCell> kNone;
  return i < m.cells.size() ? m.cells[i] : kNone;
}

}  // namespace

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

}  // namespace verided::governance
