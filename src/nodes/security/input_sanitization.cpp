// InputSanitizationNode: cleans one untrusted text for an HTML fragment, a SQL string
// literal, a file name or a URL component, with notes on what changed. The "sql_safe"
// mode doubles apostrophes and escapes a few characters for embedding in a literal; it is
// no substitute for bound parameters, which remain the only safe way to pass a value.
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "core/utf8.hpp"
#include "nodes/security/internal/html_sanitizer.hpp"
#include "nodes/security/security_common.hpp"
#include "nodes/security/security_nodes.hpp"
#include "nodes/text_helpers.hpp"

namespace verided::nodes::security {

namespace {

using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using K = workflow::ParamType::Kind;

// Lower-case texts used only to word the notes of sanitize_html. What is removed is decided by the
// cleaner, so a new entry here changes the report and not the output.
constexpr std::array<std::string_view, 13> kDangerousHtml{
    "<script",  "javascript:", "onerror=", "onload=",    "onclick=",         "onmouseover=",   "<iframe",
    "<object",  "<embed",      "vbscript:", "<svg/onload", "<img/src/onerror", "data:text/html"};
// These too only produce notes: sanitize_sql reports a match but removes nothing because of it.
constexpr std::array<std::string_view, 10> kSqlPatterns{"union select", "drop table", "insert into", "delete from",
                                                        "update set",   "1=1",        "or 1=1",      "' or '",
                                                        "-- ",          "/*"};

// The order must match the words declared for sanitization_type, because run_sanitization casts
// the word's number to this type.
enum class Sanitization { Html, SqlSafe, Filename, Url };

const workflow::NodeSettings& sanitization_settings() {
  using settings::SettingKind;
  static const workflow::NodeSettings declared{{
      {.key = "input", .kind = SettingKind::Text, .description = "Raw input to sanitize", .required = true},
      {.key = "sanitization_type",
       .kind = SettingKind::Word,
       .description = "html, sql_safe, filename, or url",
       .required = true,
       .words = {"html", "sql_safe", "filename", "url"}},
      {.key = "allow_tags", .kind = SettingKind::Texts, .description = "HTML tags to allow (for html mode)"},
  }};
  return declared;
}

std::vector<workflow::ParamDef> sanitization_outputs(builtin::Describe d) {
  return builtin::make_params(
      {{"sanitized", K::String, false, std::nullopt, "Sanitized output"},
       {"changes_made", K::Boolean, false, std::nullopt, "Whether the input was modified"},
       {"removed_elements", workflow::ParamType::array_of(K::String), false, std::nullopt,
        "List of elements that were removed"}},
      d);
}

// What each mode hands back: the cleaned text and the notes that end up in the removed_elements
// output.
struct Cleaned {
  std::string text;
  std::vector<std::string> notes;

  // Keeps one note per kind of change, so a text with fifty apostrophes does not give fifty equal
  // notes.
  void note_once(std::string note) {
    if (std::find(notes.begin(), notes.end(), note) == notes.end()) notes.push_back(std::move(note));
  }
};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

Result<Cleaned, NodeError> sanitize_html(std::string_view input, const std::vector<std::string>& allow_tags) {
  // The cleaner compares these with lower-case element names, so a tag has to be given in lower
  // case to take effect.
  std::set<std::string, std::less<>> allowed(allow_tags.begin(), allow_tags.end());
  // The cleaner removes these two with their content; allowing them would contradict that.
  for (std::string_view refused : {"script", "style"})
    if (allowed.contains(refused))
      return std::unexpected(NodeError::invalid_input("allow_tags", "element names other than script and style",
                                                      std::string(refused)));
  Cleaned out;
  // An empty tag list selects the default elements; it does not mean that no element is allowed.
  out.text = html_sanitizer::clean(input, allow_tags.empty() ? nullptr : &allowed);
  // Text that came through byte for byte has nothing to report, even if it contains one of the
  // patterns as plain words.
  if (out.text == input) return out;
  const std::string lower_input = lower_case(input);
  const std::string lower_output = lower_case(out.text);
  // A pattern is noted only if it was in the input and is gone from the output. Both sides are
  // lower-cased first, so "<SCRIPT" is found too.
  for (std::string_view pattern : kDangerousHtml)
    if (contains(lower_input, pattern) && !contains(lower_output, pattern))
      out.notes.push_back(fmt::format("removed dangerous pattern: {}", pattern));
  // Covers changes that match no pattern, such as an unwrapped font element or <B> written back as
  // <b>, so changed text does not go without a note.
  if (out.notes.empty()) out.notes.emplace_back("HTML tags stripped or modified");
  return out;
}

// Works through the text byte by byte: it's 5%; becomes it''s 5\%, with one note each for the
// quote, the percent sign and the semicolon. Bytes of multi-byte UTF-8 characters match no case
// and are copied as they are.
Cleaned sanitize_sql(std::string_view input) {
  Cleaned out;
  for (const char c : input) {
    switch (c) {
      case '"':
      case '%':
      case '*':
      case '/':
      case '\\':
      case '_':
        out.text.push_back('\\');
        out.text.push_back(c);
        out.note_once(fmt::format("'{}' escaped", c));
        break;
      case '\'':
        out.text.append("''");
        out.note_once("single quote escaped");
        break;
      case ';': out.note_once("semicolons removed"); break;
      default: out.text.push_back(c);
    }
  }
  const std::string lower = lower_case(input);
  for (std::string_view pattern : kSqlPatterns)
    if (contains(lower, pattern)) out.notes.push_back(fmt::format("SQL injection pattern detected: {}", pattern));
  return out;
}

// Removes every occurrence of `part`, left to right without overlap; whether any went.
bool remove_all(std::string& text, std::string_view part) {
  std::string kept;
  bool removed = false;
  std::size_t pos = 0;
  for (;;) {
    // The search goes on behind the last match in the original text, so what is left over is not
    // joined and searched again. Removing ".." from "a...b" takes the first two dots and keeps
    // "a.b".
    const std::size_t at = text.find(part, pos);
    if (at == std::string::npos) break;
    kept.append(text, pos, at - pos);
    pos = at + part.size();
    removed = true;
  }
  if (!removed) return false;
  kept.append(text, pos);
  text = std::move(kept);
  return true;
}

bool remove_chars(std::string& text, std::string_view chars) {
  const std::size_t before = text.size();
  std::erase_if(text, [&](char c) { return chars.find(c) != std::string_view::npos; });
  return text.size() != before;
}

Cleaned sanitize_filename(std::string_view input) {
  Cleaned out;
  out.text = std::string(input);
  if (remove_all(out.text, "..")) out.notes.emplace_back("path traversal sequences removed");
  if (remove_chars(out.text, "/\\")) out.notes.emplace_back("path separators removed");
  // The length is given explicitly because a view made from the bare literal would end at the null
  // byte and be empty.
  if (remove_chars(out.text, std::string_view("\0", 1))) out.notes.emplace_back("null bytes removed");
  if (remove_chars(out.text, "\"*:<>?|")) out.notes.emplace_back("illegal filename characters removed");
  // White space and then outer dots are trimmed without a note, so ".hidden." becomes "hidden"
  // while only changes_made shows it. A name made up of dots ends up empty, and that is returned
  // as a normal result.
  std::string_view trimmed = core::utf8::trim_white_space(out.text);
  while (!trimmed.empty() && trimmed.front() == '.') trimmed.remove_prefix(1);
  while (!trimmed.empty() && trimmed.back() == '.') trimmed.remove_suffix(1);
  out.text = std::string(trimmed);
  return out;
}

// A blocked scheme gives an empty text and a note, not an error. The comparison ignores case, but
// the note quotes the scheme as typed: "JavaScript:x" is reported as "JavaScript".
Cleaned sanitize_url(std::string_view input) {
  Cleaned out;
  const std::string lower = lower_case(input);
  for (std::string_view blocked : {"javascript:", "vbscript:", "data:text/html"})
    if (std::string_view(lower).starts_with(blocked)) {
      out.notes.push_back(fmt::format("dangerous URL scheme blocked: {}", input.substr(0, input.find(':'))));
      return out;
    }
  out.text = percent_encode_all(input);
  if (out.text != input) out.notes.emplace_back("unsafe URL characters encoded");
  return out;
}

// Only the HTML mode can fail, over a refused tag name, and only it reads the tags; the other
// modes always return a result.
Result<Cleaned, NodeError> sanitize(Sanitization type, std::string_view input, const std::vector<std::string>& tags) {
  switch (type) {
    case Sanitization::Html: return sanitize_html(input, tags);
    case Sanitization::SqlSafe: return sanitize_sql(input);
    case Sanitization::Filename: return sanitize_filename(input);
    case Sanitization::Url: return sanitize_url(input);
  }
  return sanitize_url(input);
}

async::Task<NodeResult> run_sanitization(const settings::Values&, settings::Values now, ValueMap) {
  const std::string input = now.text("input").str();
  const std::vector<std::string> tags = now.has("allow_tags") ? now.texts("allow_tags") : std::vector<std::string>{};
  Result<Cleaned, NodeError> cleaned = sanitize(static_cast<Sanitization>(now.word("sanitization_type")), input, tags);
  if (!cleaned) co_return std::unexpected(std::move(cleaned.error()));
  // Compares the texts and does not count notes: "drop table x" in SQL mode gets a pattern note
  // yet comes out unchanged, so changes_made is false.
  const bool changed = cleaned->text != input;
  core::Array notes;
  for (std::string& note : cleaned->notes) notes.push_back(Value::from_string(std::move(note)));
  co_return ValueMap{{"sanitized", Value::from_string(std::move(cleaned->text))},
                     {"changes_made", changed},
                     {"removed_elements", std::move(notes)}};
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> input_sanitization_factory() {
  return declared_factory("InputSanitizationNode", sanitization_settings(), &sanitization_outputs, &run_sanitization);
}

}  // namespace verided::nodes::security
