#include "formats/toml/toml_text.hpp"

// toml++ is compiled here, header-only, so that this file and not the packaged library
// decides how it is built: with exceptions, so that a fault unwinds the parser at once (its
// exception-free form carries on past a fault), and without its internal assertions, which
// hostile text trips on its way to a fault the parser then reports itself (our builds keep
// assertions, and an assumption taken from one would be undefined behaviour).
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 1
#include <toml++/impl/preprocessor.h>
#undef TOML_ASSERT
#define TOML_ASSERT(expr) static_assert(true)
#undef TOML_ASSERT_ASSUME
#define TOML_ASSERT_ASSUME(expr) static_assert(true)
#include <toml++/toml.h>

#include <fmt/format.h>

#include <array>
#include <bitset>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/text_forms.hpp"
#include "core/utf8.hpp"
#include "formats/toml/ordered_table.hpp"

namespace verided::formats::toml {

namespace {

using core::Value;

// ---- characters the parser misreads ----

// toml++ tells non-ASCII blanks from other characters with a generated table in which these
// blocks reach __builtin_unreachable for every character but the one blank each block holds
// (U+00A0, U+3000, U+FEFF, left out of the ranges). The parser asks that question of
// characters wherever white space may stand, in keys and after a line-ending backslash, so a
// text holding them could steer it into undefined behaviour. They are swapped for
// private-use stand-ins before the parse and swapped back in what comes out of it.
constexpr std::array<std::pair<char32_t, char32_t>, 4> kMisread{{
    {0x00A1, 0x0499},
    {0x2C5E, 0x2FFF},
    {0x3001, 0x3057},
    {0xFB26, 0xFEFE},
}};

constexpr char32_t misread_count() {
  char32_t count = 0;
  for (const auto& [first, last] : kMisread) count += last - first + 1;
  return count;
}

constexpr char32_t kMisreadCount = misread_count();

// The place of a character among the misread ones, in order, or nothing.
std::optional<char32_t> misread_index(char32_t c) {
  char32_t before = 0;
  for (const auto& [first, last] : kMisread) {
    if (c < first) return std::nullopt;
    if (c <= last) return before + (c - first);
    before += last - first + 1;
  }
  return std::nullopt;
}

char32_t misread_at(char32_t index) {
  for (const auto& [first, last] : kMisread) {
    if (index <= last - first) return first + index;
    index -= last - first + 1;
  }
  return 0xFFFD;  // not reached: indices come from misread_index
}

// The stand-ins are one window of kMisreadCount consecutive private-use characters of
// planes 15 and 16 that the text uses neither as a character nor in an escape: toml++ reads
// them as plain characters everywhere, and a window character in what the parse gives back
// can then only be a stand-in.
constexpr char32_t kPlaneSize = 0xFFFE;  // U+xFFFE and U+xFFFF are not characters
constexpr char32_t kWindowsPerPlane = kPlaneSize / kMisreadCount;
constexpr std::size_t kWindowCount = 2 * kWindowsPerPlane;

char32_t window_base(std::size_t window) {
  const char32_t plane = window < kWindowsPerPlane ? 0xF0000 : 0x100000;
  return plane + static_cast<char32_t>(window % kWindowsPerPlane) * kMisreadCount;
}

std::optional<std::size_t> window_of(char32_t c) {
  if (c < 0xF0000 || c > 0x10FFFF) return std::nullopt;
  const char32_t plane = c < 0x100000 ? 0xF0000 : 0x100000;
  const char32_t index = (c - plane) / kMisreadCount;
  if (index >= kWindowsPerPlane) return std::nullopt;
  return (plane == 0xF0000 ? 0 : kWindowsPerPlane) + index;
}

// The value of the `\uXXXX` or `\UXXXXXXXX` escape at text[i] (a backslash), if it is one.
std::optional<char32_t> escape_at(std::string_view text, std::size_t i) {
  if (i + 1 >= text.size() || (text[i + 1] != 'u' && text[i + 1] != 'U')) return std::nullopt;
  const std::size_t digits = text[i + 1] == 'u' ? 4 : 8;
  if (i + 2 + digits > text.size()) return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t k = i + 2; k < i + 2 + digits; ++k) {
    const int digit = core::utf8::hex_digit_value(text[k]);
    if (digit < 0) return std::nullopt;
    value = (value << 4) | static_cast<std::uint32_t>(digit);
  }
  return static_cast<char32_t>(value);
}

// ---- nesting ----

bool is_bare_key_char(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// An upper bound of the depth the parser reaches, kept while the text is lexed as far as
// strings, comments, brackets and dotted keys go. A run of segments joined by dots (a
// dotted key, or a float seen the same way) opens one table per segment; each open bracket
// adds one level plus the key it is assigned to; keys sit below the last table header.
class NestingBound {
 public:
  // False once the bound passes kTomlMaxNesting.
  bool take(char32_t c) {
    switch (lex_) {
      case Lex::Code: return code(c);
      case Lex::Comment:
        if (c == '\n') lex_ = Lex::Code, end_line();
        return true;
      case Lex::Basic:
      case Lex::MultiBasic:
      case Lex::Literal:
      case Lex::MultiLiteral: return in_string(c);
    }
    return true;
  }

 private:
  enum class Lex { Code, Comment, Basic, MultiBasic, Literal, MultiLiteral };

  bool code(char32_t c) {
    if (quotes_ > 0) return opening_quotes(c);
    if (c == ' ' || c == '\t') return in_bare_ = false, true;
    const bool line_start = std::exchange(line_start_, false);
    if (is_bare_key_char(c)) return in_bare_ || segment();
    in_bare_ = false;
    switch (c) {
      case '.': after_dot_ = true; return true;
      case '"':
      case '\'': quote_ = c, quotes_ = 1; return segment();
      case '#': lex_ = Lex::Comment; return true;
      case '=': key_run_ = run_, run_ = 0, after_dot_ = false; return true;
      case '[':
        if (line_start && open_.empty()) in_header_ = true, header_run_ = 0;
        return open();
      case '{': return open();
      case ']':
      case '}':
        if (!open_.empty()) open_sum_ -= open_.back(), open_.pop_back();
        if (open_.empty()) in_header_ = false;
        break;
      case '\n': end_line(); return true;
      default: break;
    }
    run_ = key_run_ = 0, after_dot_ = false;
    return true;
  }

  // A quote has opened a string: two more of the same right after it open a multi-line one.
  bool opening_quotes(char32_t c) {
    if (c == quote_ && quotes_ < 3) {
      ++quotes_;
      if (quotes_ < 3) return true;
      lex_ = quote_ == '"' ? Lex::MultiBasic : Lex::MultiLiteral;
      quotes_ = 0;
      return true;
    }
    const bool empty = quotes_ == 2;  // "" or '': an empty one-line string, already closed
    lex_ = empty ? Lex::Code : (quote_ == '"' ? Lex::Basic : Lex::Literal);
    quotes_ = 0;
    return take(c);
  }

  // Ends a one-line string at its quote or at the line's end, a multi-line one after a run
  // of three or more quotes (up to two of them still belong to the string). A backslash in
  // a basic string takes the character after it along.
  bool in_string(char32_t c) {
    const bool multi = lex_ == Lex::MultiBasic || lex_ == Lex::MultiLiteral;
    const bool basic = lex_ == Lex::Basic || lex_ == Lex::MultiBasic;
    const char32_t quote = basic ? '"' : '\'';
    if (multi && closing_ >= 3 && c != quote) {
      closing_ = 0;
      lex_ = Lex::Code;
      return take(c);
    }
    if (basic && (escaped_ || c == '\\')) {
      escaped_ = !escaped_;
      closing_ = 0;
      return true;
    }
    if (c == quote) {
      if (multi)
        ++closing_;
      else
        lex_ = Lex::Code;
      return true;
    }
    closing_ = 0;
    if (c == '\n' && !multi) lex_ = Lex::Code, end_line();
    return true;
  }

  bool segment() {
    in_bare_ = true;
    run_ = after_dot_ ? run_ + 1 : 1;
    after_dot_ = false;
    if (in_header_) header_run_ = std::max(header_run_, run_);
    return within();
  }

  bool open() {
    open_.push_back(1 + key_run_);
    open_sum_ += open_.back();
    run_ = key_run_ = 0, after_dot_ = false;
    return within();
  }

  void end_line() { run_ = key_run_ = 0, after_dot_ = false, in_bare_ = false, line_start_ = true; }

  // Inside a header its own run is the one being counted.
  bool within() const {
    return (in_header_ ? 0 : header_run_) + open_sum_ + run_ <= kTomlMaxNesting;
  }

  Lex lex_ = Lex::Code;
  char32_t quote_ = 0;
  int quotes_ = 0;   // quotes seen at the start of a string
  int closing_ = 0;  // quotes seen in a row inside a multi-line string
  bool escaped_ = false;
  bool in_bare_ = false;
  bool after_dot_ = false;
  bool line_start_ = true;  // nothing but blanks yet on this line
  bool in_header_ = false;
  std::size_t run_ = 0;
  std::size_t key_run_ = 0;
  std::size_t header_run_ = 0;  // the segments of the last table header
  std::size_t open_sum_ = 0;
  std::vector<std::size_t> open_;
};

// ---- the survey ----

// What one pass over the text finds before the parser sees it.
struct Survey {
  bool misread = false;
  std::bitset<kWindowCount> taken;
  std::optional<TomlFault> too_deep;
};

TomlFault too_deep(std::uint64_t line, std::uint64_t column) {
  return {fmt::format("tables, arrays and dotted keys nest deeper than {} levels", kTomlMaxNesting),
          line, column};
}

Survey survey(std::string_view text) {
  Survey found;
  NestingBound nesting;
  std::uint64_t line = 1, column = 1;
  auto take_window = [&](char32_t c) {
    if (auto window = window_of(c)) found.taken.set(*window);
  };
  for (std::size_t i = 0; i < text.size();) {
    const core::utf8::Sequence seq = core::utf8::next(text, i);
    if (seq.valid) {
      const char32_t c = seq.scalar;
      if (misread_index(c)) found.misread = true;
      take_window(c);
      if (c == '\\')
        if (auto escaped = escape_at(text, i)) take_window(*escaped);
      if (!nesting.take(c)) {
        found.too_deep = too_deep(line, column);
        return found;
      }
      if (c == '\n') ++line, column = 0;
    }
    // An ill-formed sequence is left for the parser, which stops there.
    ++column;
    i += seq.length;
  }
  return found;
}

// The text with each misread character replaced by its stand-in from the window at `base`.
std::string with_stand_ins(std::string_view text, char32_t base) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  for (std::size_t i = 0; i < text.size();) {
    const core::utf8::Sequence seq = core::utf8::next(text, i);
    const auto index = seq.valid ? misread_index(seq.scalar) : std::nullopt;
    if (index) {
      core::utf8::append(out, base + *index);
    } else {
      out.append(text.substr(i, seq.length));
    }
    i += seq.length;
  }
  return out;
}

// Gives texts from the parse back their misread characters; a no-op when none were swapped.
class StandIns {
 public:
  explicit StandIns(std::optional<char32_t> base) : base_(base) {}

  std::string restored(std::string_view text) const {
    if (!base_) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
      const core::utf8::Sequence seq = core::utf8::next(text, i);
      if (seq.valid && seq.scalar >= *base_ && seq.scalar - *base_ < kMisreadCount) {
        core::utf8::append(out, misread_at(seq.scalar - *base_));
      } else {
        out.append(text.substr(i, seq.length));
      }
      i += seq.length;
    }
    return out;
  }

 private:
  std::optional<char32_t> base_;
};

// ---- the parse tree as a value ----

std::string two_digits(unsigned v) { return fmt::format("{:02}", v); }

std::string date_text(const ::toml::date& d) {
  return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
}

std::string time_text(const ::toml::time& t) {
  std::string text =
      fmt::format("{}:{}:{}", two_digits(t.hour), two_digits(t.minute), two_digits(t.second));
  if (t.nanosecond != 0) {
    std::string fraction = fmt::format("{:09}", t.nanosecond);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    text += '.';
    text += fraction;
  }
  return text;
}

std::string date_time_text(const ::toml::date_time& dt) {
  std::string text = date_text(dt.date) + 'T' + time_text(dt.time);
  if (dt.offset) {
    const int minutes = dt.offset->minutes;
    if (minutes == 0) {
      text += 'Z';
    } else {
      const int magnitude = minutes < 0 ? -minutes : minutes;
      text += fmt::format("{}{:02}:{:02}", minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    }
  }
  return text;
}

Value node_value(const ::toml::node& node, const StandIns& stand_ins);

Value table_value(const ::toml::table& table, const StandIns& stand_ins) {
  core::ValueMap::Entries entries;
  entries.reserve(table.size());
  for (const auto& [key, member] : table) {
    entries.emplace_back(core::SharedText(stand_ins.restored(key.str())),
                         node_value(member, stand_ins));
  }
  return core::ValueMap::from_entries(std::move(entries));
}

Value node_value(const ::toml::node& node, const StandIns& stand_ins) {
  switch (node.type()) {
    case ::toml::node_type::table: return table_value(*node.as_table(), stand_ins);
    case ::toml::node_type::array: {
      core::Array items;
      items.reserve(node.as_array()->size());
      for (const ::toml::node& item : *node.as_array())
        items.push_back(node_value(item, stand_ins));
      return Value(std::move(items));
    }
    case ::toml::node_type::string:
      return Value::from_str(stand_ins.restored(node.as_string()->get()));
    case ::toml::node_type::integer: return Value(node.as_integer()->get());
    case ::toml::node_type::floating_point: return Value(node.as_floating_point()->get());
    case ::toml::node_type::boolean: return Value(node.as_boolean()->get());
    case ::toml::node_type::date: return Value::from_string(date_text(node.as_date()->get()));
    case ::toml::node_type::time: return Value::from_string(time_text(node.as_time()->get()));
    case ::toml::node_type::date_time:
      return Value::from_string(date_time_text(node.as_date_time()->get()));
    case ::toml::node_type::none: break;
  }
  return Value();
}

// The parse of a surveyed text; the fault's description gets its characters back.
Result<Value, TomlFault> parse(std::string_view text, const StandIns& stand_ins) {
  try {
    const ::toml::table table = ::toml::parse(text);
    return table_value(table, stand_ins);
  } catch (const ::toml::parse_error& error) {
    const auto& begin = error.source().begin;
    return std::unexpected(
        TomlFault{stand_ins.restored(error.description()), begin.line, begin.column});
  }
}

// ---- values as TOML ----

// The document is written here rather than by toml++'s formatter, which sizes each array
// for its line with a cast of log10 of every number to an unsigned width: undefined for a
// float below 0.1 in magnitude (0.05, say) and for the smallest integer.

constexpr std::string_view kNullRefused = "unsupported null value";

using Refused = std::unexpected<TomlRefusal>;

// An array written as `[[name]]` sections: one holding tables alone.
bool is_table_array(const Value& value) {
  const core::Array* items = value.if_array();
  if (items == nullptr || items->empty()) return false;
  for (const Value& item : *items)
    if (!item.is_object()) return false;
  return true;
}

Result<void, TomlRefusal> append_inline(std::string& out, const Value& value);

Result<void, TomlRefusal> append_inline_array(std::string& out, const core::Array& items) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    auto written = append_inline(out, items[i]);
    if (!written) return written;
  }
  out += ']';
  return {};
}

Result<void, TomlRefusal> append_inline_table(std::string& out, const core::ValueMap& members) {
  if (members.empty()) {
    out += "{}";
    return {};
  }
  out += "{ ";
  bool first = true;
  for (const auto& [key, member] : members) {
    if (!first) out += ", ";
    first = false;
    append_toml_key(out, key.view());
    out += " = ";
    auto written = append_inline(out, member);
    if (!written) return written;
  }
  out += " }";
  return {};
}

// TOML's own words for the floats JSON has none for; any other always with a fraction or an
// exponent, so that it reads back as a float.
void append_toml_float(std::string& out, double x) {
  if (std::isnan(x)) {
    out += "nan";
  } else if (std::isinf(x)) {
    out += x < 0 ? "-inf" : "inf";
  } else {
    core::text_forms::append_float_json(out, x);
  }
}

// One value on its line: TOML has no null, so a null refuses the whole document.
Result<void, TomlRefusal> append_inline(std::string& out, const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null: return Refused(TomlRefusal{std::string(kNullRefused)});
    case Value::Kind::Bool: out += value.as_bool() ? "true" : "false"; return {};
    case Value::Kind::Integer: out += fmt::format("{}", value.as_integer()); return {};
    case Value::Kind::Float: append_toml_float(out, value.as_float()); return {};
    case Value::Kind::String: append_toml_string(out, value.as_string().view()); return {};
    case Value::Kind::Bytes:
      append_toml_string(out, core::base64_encode(value.as_bytes().view()));
      return {};
    case Value::Kind::Array: return append_inline_array(out, value.as_array());
    case Value::Kind::Object: return append_inline_table(out, value.as_object());
  }
  return {};
}

std::string sub_path(std::string_view path, std::string_view key) {
  std::string out(path);
  if (!out.empty()) out += '.';
  append_toml_key(out, key);
  return out;
}

// A table's plain members as `key = value` lines, then each sub-table under its `[path]`
// header and each array of tables as `[[path]]` sections, so that no line belongs to a
// header it does not follow.
Result<void, TomlRefusal> append_table(std::string& out, std::string_view path,
                                       const core::ValueMap& members) {
  for (const auto& [key, member] : members) {
    if (member.is_object() || is_table_array(member)) continue;
    append_toml_key(out, key.view());
    out += " = ";
    auto written = append_inline(out, member);
    if (!written) return written;
    out += '\n';
  }
  for (const auto& [key, member] : members) {
    if (!member.is_object()) continue;
    const std::string header = sub_path(path, key.view());
    if (!out.empty()) out += '\n';
    out += '[' + header + "]\n";
    auto written = append_table(out, header, member.as_object());
    if (!written) return written;
  }
  for (const auto& [key, member] : members) {
    if (!is_table_array(member)) continue;
    const std::string header = sub_path(path, key.view());
    for (const Value& item : member.as_array()) {
      if (!out.empty()) out += '\n';
      out += "[[" + header + "]]\n";
      auto written = append_table(out, header, item.as_object());
      if (!written) return written;
    }
  }
  return {};
}

}  // namespace

Result<Value, TomlFault> read_toml(std::string_view text) {
  Survey found = survey(text);
  if (found.too_deep) return std::unexpected(std::move(*found.too_deep));
  if (!found.misread) return parse(text, StandIns(std::nullopt));
  std::size_t window = 0;
  while (window < kWindowCount && found.taken.test(window)) ++window;
  if (window == kWindowCount)
    return std::unexpected(TomlFault{"too many private-use characters to be read safely", 0, 0});
  const char32_t base = window_base(window);
  return parse(with_stand_ins(text, base), StandIns(base));
}

Result<std::string, TomlRefusal> write_toml(const core::ValueMap& document) {
  std::string text;
  auto written = append_table(text, {}, document);
  if (!written) return std::unexpected(std::move(written.error()));
  return text;
}

}  // namespace verided::formats::toml
