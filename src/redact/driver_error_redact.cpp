/*
 * Turns the text of a driver error into one without row values or password literals. The display
 * and debug entry points share one pipeline: URLs are masked, then values by error class, then
 * password literals, then the literals of an echoed statement, and last the paths when the error
 * is not a database error. Steps that return an optional leave the current text in place when they
 * give nullopt. Errors of other kinds take a shorter route without the class rules, and the walk
 * over a cause chain builds on both routes.
 */
#include "redact/driver_error_redact.hpp"

#include <array>
#include <vector>

#include "redact/internal/common.hpp"
#include "redact/sql_password_mask.hpp"
#include "redact/url_mask.hpp"
#include "regex/regex.hpp"

namespace verided::redact {
namespace driver_error_redact {
namespace {

struct RedactionPattern {
  regex::Regex pattern;
  regex::Template replacement;
};

// Key details and failing rows both close with ")", so when one of them is unclosed the other is
// too. Only an opening of a different family can therefore enclose an unclosed one.
enum class Family { Quote, Parenthesis };

struct UnclosedOpening {
  regex::Regex opening;
  std::string_view closing;
  Family family;
};

// In all three patterns the value runs greedily to the last closing delimiter, and the s flag lets
// it cross line breaks. A value that contains the delimiter thus goes whole: "Key (a)=(x)y)" keeps
// only "Key (a)=(" and the final ")".
constexpr std::string_view kDuplicateEntry = R"re((?is)(Duplicate entry ').*(' for key ))re";
constexpr std::string_view kKeyDetail = R"re((?is)(Key \([^)]*\)=\()(.*)(\)))re";
constexpr std::string_view kFailingRow = R"re((?is)(Failing row contains \()(.*)(\)))re";
// Pins the pattern lengths at compile time, so an edit to a pattern must also update its number
// here.
static_assert(kDuplicateEntry.size() == 38 && kKeyDetail.size() == 31 && kFailingRow.size() == 38);

regex::Regex compile_or_die(std::string_view pattern, std::string_view failure) {
  auto re = regex::Regex::compile(pattern);
  if (!re) detail::internal_fault(failure);
  return std::move(*re);
}

const std::vector<RedactionPattern>& redaction_patterns() {
  static const std::vector<RedactionPattern> REDACTION_PATTERNS = [] {
    constexpr std::string_view kFailure = "driver_error_redact: invalid static regex pattern";
    std::vector<RedactionPattern> list;
    // This pattern does not capture the value, so its tail is group 2; the two below capture it,
    // which makes their tail group 3.
    list.push_back({compile_or_die(kDuplicateEntry, kFailure),
                    regex::Template::parse("${1}<redacted-by-redact_driver_error>${2}")});
    list.push_back({compile_or_die(kKeyDetail, kFailure),
                    regex::Template::parse("${1}<redacted-by-redact_driver_error>${3}")});
    list.push_back({compile_or_die(kFailingRow, kFailure),
                    regex::Template::parse("${1}<redacted-by-redact_driver_error>${3}")});
    return list;
  }();
  return REDACTION_PATTERNS;
}

const std::vector<UnclosedOpening>& unclosed_openings() {
  static const std::vector<UnclosedOpening> UNCLOSED_BELT_OPENINGS = [] {
    constexpr std::string_view kFailure =
        "driver_error_redact: invalid static unclosed-belt opening pattern";
    std::vector<UnclosedOpening> list;
    list.push_back({compile_or_die(R"re((?is)Duplicate entry ')re", kFailure), "' for key ",
                    Family::Quote});
    list.push_back({compile_or_die(R"re((?is)Key \([^)]*\)=\()re", kFailure), ")",
                    Family::Parenthesis});
    list.push_back({compile_or_die(R"re((?is)Failing row contains \()re", kFailure), ")",
                    Family::Parenthesis});
    return list;
  }();
  return UNCLOSED_BELT_OPENINGS;
}

// These patterns run on RE2, whose matching cannot fail.
template <class T>
T must(Result<T, regex::MatchError> r) {
  if (!r) detail::internal_fault(regex::message(r.error()));
  return std::move(*r);
}

// An opening whose closing literal never follows loses everything after it,
// unless it lies inside the value of an opening of the other family.
void cut_unclosed_openings(std::string& text) {
  const auto& entries = unclosed_openings();
  for (const UnclosedOpening& entry : entries) {
    // Each match is tried from left to right until one is cut. An example of a match left alone is
    // "Duplicate entry 'Key (a)=(b' for key 'k'": the key opening has no ")" after it, but it lies
    // between a duplicate-entry opening and "' for key ", so replace_known_values can remove the
    // whole value and keep the key name.
    for (const regex::Match& m : must(entry.opening.find_all(text))) {
      const regex::Span span = m.span();
      if (text.find(entry.closing, span.end) != std::string::npos) continue;
      bool inside_other = false;
      for (const UnclosedOpening& other : entries) {
        if (other.family == entry.family) continue;
        std::string_view before = std::string_view(text).substr(0, span.start);
        if (must(other.opening.is_match(before)) &&
            text.find(other.closing, span.end) != std::string::npos) {
          inside_other = true;
          break;
        }
      }
      if (inside_other) continue;
      text.resize(span.end);
      text += REDACTION_MARKER;
      // The remaining matches were found in the text before the cut and their positions no longer
      // hold, so the loop must stop here. Everything to the right is gone anyway.
      break;
    }
  }
}

void replace_known_values(std::string& text) {
  for (const RedactionPattern& entry : redaction_patterns()) {
    if (auto replaced = must(entry.pattern.replace_all(text, entry.replacement))) {
      text = std::move(*replaced);
    }
  }
}

// A cheap test before any regex runs. It ignores case as the patterns do, and each literal must
// stay a part of what its pattern requires, or matching texts would pass unredacted.
bool passes_gate(std::string_view text) {
  return detail::ascii_icontains(text, "Duplicate entry ") || detail::ascii_icontains(text, "key (") ||
         detail::ascii_icontains(text, "Failing row contains (");
}

// Class 22 includes the message field because the value that could not be parsed is quoted there.
// The class 23 list leaves it out, which keeps constraint names in the message readable.
constexpr std::array<std::string_view, 5> kClass22DebugOpeners = {
    "message: \"", "detail: Some(\"", "hint: Some(\"", "where: Some(\"", "query: \""};
constexpr std::array<std::string_view, 4> kClass23DebugOpeners = {
    "detail: Some(\"", "hint: Some(\"", "where: Some(\"", "query: \""};

constexpr std::size_t kMaxPasses = 8;

}  // namespace

// Any code starting with "23" yields a kind, with Other for those not listed: "23000" gives Other,
// while "42601" gives nullopt.
std::optional<ConstraintKind> constraint_kind_from_sqlstate(std::string_view code) {
  if (code.size() < 2 || code.substr(0, 2) != "23") return std::nullopt;
  if (code.size() != 5) return ConstraintKind::Other;
  if (code == "23505") return ConstraintKind::Unique;
  if (code == "23503") return ConstraintKind::ForeignKey;
  if (code == "23502") return ConstraintKind::NotNull;
  if (code == "23514") return ConstraintKind::Check;
  if (code == "23P01") return ConstraintKind::Exclusion;
  if (code == "23001") return ConstraintKind::Restrict;
  return ConstraintKind::Other;
}

std::optional<DriverErrorParts> database_error_parts(const DriverError& error) {
  if (!error.is_database_error()) return std::nullopt;
  return DriverErrorParts{error.constraint_name(), error.table_name(), error.code()};
}

// Works on debug renderings, where a quote inside a value is escaped. For the opener `detail:
// Some("`, the text `detail: Some("a\"b")` becomes the same field with only the marker between its
// outer quotes. The result is set whenever an opener occurs, so a set result always holds the
// marker.
std::optional<std::string> redact_quoted_fields(std::string_view text,
                                                std::span<const std::string_view> openers) {
  bool any = false;
  for (std::string_view opener : openers) any = any || text.find(opener) != std::string_view::npos;
  if (!any) return std::nullopt;

  std::string out(text);
  for (std::string_view opener : openers) {
    std::size_t pos = 0;
    for (;;) {
      std::size_t at = out.find(opener, pos);
      if (at == std::string::npos) break;
      std::size_t value = at + opener.size();
      std::size_t i = value;
      std::optional<std::size_t> close;
      while (i < out.size()) {
        if (out[i] == '\\') {
          // Skips the backslash and the character it escapes, so an escaped quote does not end the
          // value. A backslash at the very end moves past the text and leaves the value
          // unterminated.
          i += 2;
        } else if (out[i] == '"') {
          close = i;
          break;
        } else {
          ++i;
        }
      }
      if (!close) {
        out.replace(value, std::string::npos, REDACTION_MARKER);
        break;
      }
      out.replace(value, *close - value, REDACTION_MARKER);
      // The search resumes at the marker, which contains none of the openers, so the loop moves on
      // to the next field.
      pos = value;
    }
  }
  return out;
}

// Going from the first to the last quote also covers values that contain the quote character
// themselves, at the price of losing any wording between two quoted parts. A lone quote is both
// first and last, and then nothing after it is kept.
std::optional<std::string> redact_quote_span(std::string_view text, char quote) {
  std::size_t first = text.find(quote);
  if (first == std::string_view::npos) return std::nullopt;
  std::size_t last = text.rfind(quote);
  std::string out(text.substr(0, first + 1));
  out += REDACTION_MARKER;
  if (last > first) {
    out += quote;
    out += text.substr(last + 1);
  }
  return out;
}

namespace {

// The content of every literal quoted by one of `quotes` replaced by the marker, the quotes
// kept; an unterminated literal loses the rest of the fragment.
std::string mask_literals(std::string_view fragment, std::string_view quotes) {
  std::string out;
  std::size_t i = 0;
  while (i < fragment.size()) {
    const std::size_t open = fragment.find_first_of(quotes, i);
    out += fragment.substr(i, open == std::string_view::npos ? std::string_view::npos : open - i);
    if (open == std::string_view::npos) break;
    // A literal ends at the same character that opened it. A doubled quote therefore reads as two
    // neighbouring literals: 'it''s' is masked as 'it' followed by 's', and neither part survives.
    const std::size_t close = fragment.find(fragment[open], open + 1);
    out += fragment[open];
    out += REDACTION_MARKER;
    if (close == std::string_view::npos) break;
    out += fragment[close];
    i = close + 1;
  }
  return out;
}

struct StatementEcho {
  std::string_view opening;
  std::string_view closing;  // searched from the end of the text
  std::string_view quotes;
};

// MySQL wraps the statement text in single quotes without escaping the ones inside it;
// PostgreSQL and SQLite quote one token in double quotes (escaped in a debug text), SQLite
// also the unterminated literal it could not read.
constexpr StatementEcho kStatementEchoes[] = {
    {"near '", "' at line ", "'\""},
    {"near \\\"", "\\\"", "'"},
    {"near \"", "\"", "'"},
    {"unrecognized token: \\\"", "\\\"", "'"},
    {"unrecognized token: \"", "\"", "'"},
};

}  // namespace

std::optional<std::string> redact_statement_echo(std::string_view text) {
  for (const StatementEcho& echo : kStatementEchoes) {
    const std::size_t at = text.find(echo.opening);
    if (at == std::string_view::npos) continue;
    const std::size_t start = at + echo.opening.size();
    // Searching from the end keeps quotes inside the statement from ending the fragment early. If
    // the closing is missing, or the only hit lies within the opening itself, the fragment runs to
    // the end of the text.
    std::size_t end = text.rfind(echo.closing);
    if (end == std::string_view::npos || end < start) end = text.size();
    const std::string_view fragment = text.substr(start, end - start);
    if (fragment.find_first_of(echo.quotes) == std::string_view::npos) return std::nullopt;
    std::string out(text.substr(0, start));
    out += mask_literals(fragment, echo.quotes);
    out += text.substr(end);
    return out;
  }
  return std::nullopt;
}

// Drops the closing parenthesis and all later wording too: "Key (id)=(5) already exists." becomes
// "Key (id)=(" plus the marker.
std::optional<std::string> truncate_after_key_opening(std::string_view text) {
  std::size_t at = text.find(")=(");
  if (at == std::string_view::npos) return std::nullopt;
  std::string out(text.substr(0, at + 3));
  out += REDACTION_MARKER;
  return out;
}

// Repeats the cut and the replacement until a pass changes nothing, since one replacement can
// alter what the next pass finds. Text that is already redacted comes out the same, so it counts
// as unchanged and gives nullopt. kMaxPasses bounds the loop.
std::optional<std::string> apply_redaction_patterns(std::string_view text) {
  if (!passes_gate(text)) return std::nullopt;
  std::string current(text);
  bool changed = false;
  for (std::size_t pass = 1; pass <= kMaxPasses; ++pass) {
    const std::string start = current;
    cut_unclosed_openings(current);
    replace_known_values(current);
    if (current == start) break;
    changed = true;
  }
  if (!changed) return std::nullopt;
  return current;
}

std::optional<std::string> redact_driver_message(std::string_view text,
                                                 std::optional<std::string_view> code,
                                                 bool debug_form) {
  // A missing code or one shorter than two characters leaves the class empty, which leads to the
  // pattern rules below.
  std::string_view cls = code && code->size() >= 2 ? code->substr(0, 2) : std::string_view();
  if (cls == "22") {
    if (debug_form) return redact_quoted_fields(text, kClass22DebugOpeners);
    return redact_quote_span(text, '"');
  }
  if (cls != "23") return apply_redaction_patterns(text);

  // Class 23 goes from precise to broad: debug fields, known patterns, single-quoted spans, then a
  // cut at the first "(". t1 and t3 are views into `fields` and `quoted`, which must stay alive
  // and unmodified while the views are used.
  std::optional<std::string> fields = redact_quoted_fields(text, kClass23DebugOpeners);
  std::string_view t1 = fields ? std::string_view(*fields) : text;
  std::optional<std::string> patterned = apply_redaction_patterns(t1);
  if (patterned && *patterned != t1) {
    if (auto cut = truncate_after_key_opening(*patterned)) return cut;
    return patterned;
  }
  // The marker shows that a field was already redacted, so the broad fallbacks are skipped; they
  // would cut the rest of the debug text at its first "(".
  if (t1.find(REDACTION_MARKER) != std::string_view::npos) {
    if (auto cut = truncate_after_key_opening(t1)) return cut;
    return fields;
  }
  std::optional<std::string> quoted = redact_quote_span(t1, '\'');
  std::string_view t3 = quoted ? std::string_view(*quoted) : t1;
  if (auto cut = truncate_after_key_opening(t3)) return cut;
  std::size_t paren = t3.find('(');
  if (paren != std::string_view::npos) {
    // A class-23 message of no known shape: whatever follows "(" may be a value.
    std::string out(t3.substr(0, paren + 1));
    out += REDACTION_MARKER;
    return out;
  }
  // A message such as `duplicate key value violates unique constraint "k"` gets here with nothing
  // to remove. `fields` is empty at this point, as a set one would have returned at the marker
  // test, so the caller sees "unchanged".
  if (quoted) return quoted;
  return fields;
}

std::string redact_error_text(const ErrorObject& error) {
  if (const DriverError* driver = error.as_driver_error()) return redact_driver_error(*driver);
  // Credentials first, for the reason given at redact_driver_error_from.
  std::string text = url_mask::mask_urls_in_text(error.display_text());
  if (auto redacted = apply_redaction_patterns(text)) text = std::move(*redacted);
  if (auto masked = mask_password_literals_if_any(text)) text = std::move(*masked);
  return text;
}

// For a plain error caused by B, itself caused by driver error D, the result is " -> B -> D" in
// redacted form, and causes below D are not visited. If `error` is itself a driver error, the
// result is empty.
std::string redact_error_sources(const ErrorObject& error) {
  std::string out;
  const ErrorObject* current = &error;
  while (current->as_driver_error() == nullptr) {
    const ErrorObject* cause = current->cause();
    if (cause == nullptr) break;
    out += " -> ";
    out += redact_error_text(*cause);
    current = cause;
  }
  return out;
}

}  // namespace driver_error_redact

namespace {

// `code` is a view into `parts`, so `parts` must outlive the call that uses it. Without database
// parts no class rule applies, and only the known patterns are tried on the message.
std::string redact_driver_error_from(const DriverError& error, std::string text, bool debug_form) {
  std::optional<DriverErrorParts> parts = driver_error_redact::database_error_parts(error);
  std::optional<std::string_view> code;
  if (parts && parts->code) code = *parts->code;
  // Credentials go first: a value span cut out below may end inside a password setting or
  // a URL, taking its key or scheme with it and leaving the password bare.
  text = url_mask::mask_urls_in_text(text);
  if (auto redacted = driver_error_redact::redact_driver_message(text, code, debug_form)) {
    text = std::move(*redacted);
  }
  // A server that echoes the statement echoes its literals, a password among them.
  if (auto masked = mask_password_literals_if_any(text)) text = std::move(*masked);
  if (auto echo = driver_error_redact::redact_statement_echo(text)) text = std::move(*echo);
  // Paths are masked last and only for the driver's own failures; the text of a database error
  // keeps them.
  if (!parts) text = url_mask::mask_paths(text);
  return text;
}

}  // namespace

std::string redact_driver_error(const DriverError& error) {
  return redact_driver_error_from(error, error.display_text(), false);
}

std::string redact_driver_error_debug(const DriverError& error) {
  return redact_driver_error_from(error, error.debug_text(), true);
}

}  // namespace verided::redact
