/*
 * Glob patterns become regular-expression text, and a list of them becomes one anchored
 * alternation. translate walks a pattern left to right, hands a bracket class to char_class and
 * ordinary characters to literal, and stops at the first fault with a description.
 * GlobSet::compile tries each translation alone so that a fault can be pinned on its pattern, then
 * joins them; is_match runs the joined expression.
 */
#include "dravel/glob.hpp"

namespace verided::dravel {

namespace glob_ops {

// A character taken literally: every regex metacharacter is escaped, other bytes (UTF-8
// included) pass as they are.
void literal(std::string& out, char c) {
  static constexpr std::string_view kMeta = "\\.+*?()|[]{}^$";
  if (kMeta.find(c) != std::string_view::npos) out += '\\';
  out += c;
}

// Brackets have their own set of special characters, so '.' and '*' stay bare here, while '-'
// gains a backslash that keeps it from forming a range.
void class_literal(std::string& out, char c) {
  if (c == '\\' || c == ']' || c == '[' || c == '^' || c == '-') out += '\\';
  out += c;
}

// `[...]` starting at `i` (on the '['); leaves `i` after the closing ']'.
Result<void, std::string> char_class(std::string_view p, std::size_t& i, std::string& out) {
  std::size_t j = i + 1;
  out += '[';
  if (j < p.size() && p[j] == '!') {
    out += '^';
    ++j;
  }
  // A ']' in first place, also right after '!', is a member and not the end: "[]a]" holds ']' and
  // 'a', and "[]" is reported as unclosed.
  bool first = true;
  while (j < p.size() && (p[j] != ']' || first)) {
    first = false;
    const char c = p[j];
    // A '-' just before the closing bracket is an ordinary member: "[a-]" becomes [a\-], whereas
    // "[a-c]" takes this branch and consumes three characters.
    if (j + 2 < p.size() && p[j + 1] == '-' && p[j + 2] != ']') {
      if (static_cast<unsigned char>(p[j + 2]) < static_cast<unsigned char>(c)) {
        return unexpected(std::string("invalid range; '") + c + "' > '" + p[j + 2] + "'");
      }
      class_literal(out, c);
      out += '-';
      class_literal(out, p[j + 2]);
      j += 3;
      continue;
    }
    class_literal(out, c);
    ++j;
  }
  if (j >= p.size()) return unexpected(std::string("unclosed character class; missing ']'"));
  out += ']';
  i = j + 1;
  return {};
}

Result<void, std::string> translate(std::string_view p, std::string& out) {
  int depth = 0;
  for (std::size_t i = 0; i < p.size();) {
    const char c = p[i];
    if (c == '*' && i + 1 < p.size() && p[i + 1] == '*') {
      const bool at_start = i == 0;
      const bool after_slash = i > 0 && p[i - 1] == '/';
      const bool at_end = i + 2 == p.size();
      const bool before_slash = i + 2 < p.size() && p[i + 2] == '/';
      if (at_start && before_slash) {
        out += "(?:.*/)?";
        i += 3;
      } else if (after_slash && before_slash) {
        out += "(?:.*/)?";  // the '/' before is already written
        i += 3;
      } else if (after_slash && at_end) {
        out += ".+";  // below the directory, not the directory itself
        i += 2;
      } else {
        out += ".*";
        i += 2;
      }
      continue;
    }
    switch (c) {
      case '*': out += ".*"; ++i; break;
      case '?': out += '.'; ++i; break;
      case '[': {
        if (auto r = char_class(p, i, out); !r) return r;
        break;
      }
      case '{':
        if (depth > 0) return unexpected(std::string("nested alternate groups are not allowed"));
        ++depth;
        out += "(?:";
        ++i;
        break;
      case '}':
        if (depth == 0) return unexpected(std::string("unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)"));
        --depth;
        out += ')';
        ++i;
        break;
      case ',':
        if (depth > 0) {
          out += '|';
        } else {
          out += ',';
        }
        ++i;
        break;
      default: literal(out, c); ++i;
    }
  }
  if (depth > 0) return unexpected(std::string("unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)"));
  return {};
}

}  // namespace glob_ops

Result<std::string, std::string> glob_to_regex(std::string_view pattern) {
  using namespace glob_ops;
  std::string out;
  if (auto r = translate(pattern, out); !r) return unexpected(std::move(r.error()));
  return out;
}

Result<GlobSet, GlobSet::Failure> GlobSet::compile(const std::vector<std::string>& patterns) {
  GlobSet set;
  if (patterns.empty()) return set;
  // The outer group makes both anchors hold for every alternative; without it \A would bind to the
  // first pattern and \z to the last.
  std::string joined = "\\A(?:";
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    auto translated = glob_to_regex(patterns[i]);
    if (!translated) return unexpected(Failure{false, patterns[i], std::move(translated.error())});
    // Each pattern on its own must compile, so a fault names the pattern that has it.
    regex::Options options;
    options.dot_matches_new_line = true;
    if (auto one = regex::Regex::compile("\\A(?:" + *translated + ")\\z", options); !one) {
      return unexpected(Failure{false, patterns[i], std::move(one.error().reason)});
    }
    if (i) joined += '|';
    joined += "(?:" + *translated + ")";
  }
  joined += ")\\z";
  regex::Options options;
  options.dot_matches_new_line = true;
  auto compiled = regex::Regex::compile(joined, options);
  // Each part has compiled alone by now, so no single pattern is named.
  if (!compiled) return unexpected(Failure{true, {}, std::move(compiled.error().reason)});
  set.regex_ = std::move(*compiled);
  return set;
}

bool GlobSet::is_match(std::string_view text) const {
  // An empty set has no expression and matches nothing; an engine error also counts as no match.
  if (!regex_) return false;
  auto matched = regex_->is_match(text);
  return matched && *matched;
}

}  // namespace verided::dravel
