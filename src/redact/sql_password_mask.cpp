#include "redact/sql_password_mask.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "regex/regex.hpp"

namespace verided::redact {

namespace {

// Group 1 is the keyword with the white space after it, group 2 the literal to hide.
constexpr std::array<std::string_view, 5> kPatterns = {
    R"((?i)(\bPASSWORD\s+)('(?:''|[^'])*'|"(?:""|[^"])*"))",
    R"((?i)(\bIDENTIFIED\s+BY\s+)('(?:''|[^'])*'|"(?:""|[^"])*"))",
    R"((?i)(\bIDENTIFIED\s+WITH\s+\w+\s+BY\s+)('(?:''|[^'])*'|"(?:""|[^"])*"))",
    // A dollar-quote tag is read as a name is: letters of any script ("$ä$").
    R"((?is)(\bPASSWORD\s+)(\$\w*\$.*?\$\w*\$))",
    R"((?i)(\bPASSWORD\s+)(E'(?:\\.|[^'\\])*'))",
};

struct PatternTable {
  std::vector<regex::Regex> patterns;
  regex::Template replacement;
};

const PatternTable& pattern_table() {
  static const PatternTable table = [] {
    PatternTable t{{}, regex::Template::parse("${1}" + std::string(kPasswordMarker))};
    for (std::string_view p : kPatterns) {
      auto re = regex::Regex::compile(p);
      if (!re) {
        std::fputs("sql_password_mask: invalid static regex pattern\n", stderr);
        std::abort();
      }
      t.patterns.push_back(std::move(*re));
    }
    return t;
  }();
  return table;
}

constexpr std::string_view kWithheld = "<sql withheld: password masking did not finish>";

bool contains_ascii_ci(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
    std::size_t j = 0;
    while (j < word.size() && (text[i + j] | 0x20) == word[j]) ++j;
    if (j == word.size()) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> mask_password_literals_if_any(std::string_view sql) {
  if (!contains_ascii_ci(sql, "password") && !contains_ascii_ci(sql, "identified")) return std::nullopt;
  const PatternTable& table = pattern_table();
  std::optional<std::string> working;
  for (const auto& re : table.patterns) {
    std::string_view current = working ? std::string_view(*working) : sql;
    auto replaced = re.replace_all(current, table.replacement);
    // A search the engine could not finish might hide a password: the text is withheld.
    if (!replaced) return std::string(kWithheld);
    if (*replaced) working = std::move(**replaced);
  }
  return working;
}

std::string mask_password_literals(std::string_view sql) {
  auto masked = mask_password_literals_if_any(sql);
  return masked ? std::move(*masked) : std::string(sql);
}

}  // namespace verided::redact
