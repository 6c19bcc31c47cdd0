/*
 * Turns CSS selector text into a tree and tests HTML elements against it. The parser reads the
 * text once from left to right, stops at the first error, and recurses only for the selector lists
 * inside :not(), :is() and :where(). The finished tree is not changed afterwards: a list matches
 * if one of its complex selectors does, and a complex selector is tried from the subject element
 * back through parents and previous siblings. Selecting from a document repeats that test for its
 * elements in index order.
 */
#include "formats/html/css_selector.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "core/utf8.hpp"

namespace verided::formats::html::css {

// The parsed form. Named rather than anonymous: SelectorList::Parsed holds it.
namespace detail {

// Declared ahead because the types are recursive: a pseudo-class points to a list of complex
// selectors, whose compounds hold pseudo-classes again.
struct Complex;
using List = std::vector<Complex>;

struct AttributeTest {
  enum class Op { Exists, Equals, Includes, DashMatch, Prefix, Suffix, Substring };
  std::string name;        // as written: matched exactly on foreign elements
  std::string lower_name;  // matched on HTML elements, whose attribute names are lower case
  // With Exists, the parser leaves value empty and ignore_case false, and matching looks at
  // neither.
  Op op = Op::Exists;
  std::string value;
  bool ignore_case = false;
};

// Positions a*n + b for n = 0, 1, 2, ...
struct Nth {
  // May be negative: "-n+3" is a = -1, b = 3 and selects positions 3, 2 and 1. With a = 0 only
  // position b is selected.
  std::int64_t a = 0;
  std::int64_t b = 0;
};

struct PseudoClass {
  enum class Kind {
    FirstChild,
    LastChild,
    OnlyChild,
    FirstOfType,
    LastOfType,
    OnlyOfType,
    NthChild,
    NthLastChild,
    NthOfType,
    NthLastOfType,
    Not,
    Is,
    Empty,
    Root
  };
  Kind kind;
  Nth nth;
  // Null for the other kinds. Matching dereferences it unchecked for Not and Is, so whoever builds
  // one of those must set it.
  std::shared_ptr<const List> list;  // Not and Is
};

// The tests on one element, all of which must hold. With no test at all, as parsed from `*`, it
// matches every element.
struct Compound {
  std::optional<std::string> type;  // absent for `*` or no type at all
  std::string lower_type;
  std::vector<std::string> ids;
  std::vector<std::string> classes;
  std::vector<AttributeTest> attributes;
  std::vector<PseudoClass> pseudo_classes;
};

enum class Combinator { Descendant, Child, NextSibling, LaterSibling };

// Compounds from the subject leftwards: combinators[k] joins compounds[k] to the
// compound on its left, compounds[k + 1].
struct Complex {
  // Never empty after parsing, and one longer than combinators. "a > b c" is stored as compounds
  // c, b, a with combinators Descendant, Child.
  std::vector<Compound> compounds;
  std::vector<Combinator> combinators;
};

}  // namespace detail

struct SelectorList::Parsed {
  detail::List list;
};

namespace {

using detail::AttributeTest;
using detail::Combinator;
using detail::Complex;
using detail::Compound;
using detail::List;
using detail::Nth;
using detail::PseudoClass;

// Nested :not() and :is() beyond this are refused rather than parsed and matched by
// ever deeper recursion.
constexpr int kMaxNesting = 32;
// An+B coefficients are clamped to this magnitude; no element list is longer.
constexpr std::int64_t kNthLimit = 2'147'483'647;

bool css_is_whitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}
bool css_is_newline(char c) { return c == '\n' || c == '\r' || c == '\f'; }
bool css_is_digit(char c) { return c >= '0' && c <= '9'; }
bool css_is_hex(char c) {
  return css_is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Bytes from 0x80 up count as name characters, so a multi-byte UTF-8 character passes through an
// identifier byte by byte. The cast matters because plain char may be signed, and such bytes would
// then compare as negative.
bool css_is_name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool css_is_name_char(char c) { return css_is_name_start(c) || css_is_digit(c) || c == '-'; }

// Folds ASCII only and ignores the locale, which leaves the bytes of multi-byte UTF-8 characters
// intact.
char css_ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string css_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), css_ascii_lower);
  return out;
}

bool css_equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return css_ascii_lower(x) == css_ascii_lower(y);
         });
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "é", stored as C3 A9,
// counts as one character.
std::size_t css_character_count(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// A recursive-descent reader over the selector text; positions are byte offsets until
// an error is reported.
class SelectorParser {
 public:
  // Keeps a view, not a copy: the text must outlive the parser.
  explicit SelectorParser(std::string_view text) : text_(text) {}

  Result<List, SelectorError> parse_all() {
    auto list = parse_list(0);
    if (!list) return list;
    skip_whitespace();
    // The list parser stops quietly at whatever is not a comma, so leftovers show up only here:
    // "a)" fails on its ")".
    if (!at_end()) return fail_in("selector");
    return list;
  }

 private:
  using Failure = std::unexpected<SelectorError>;

  bool at_end() const { return pos_ >= text_.size(); }
  char peek(std::size_t ahead = 0) const {
    // Reading past the end gives a null character, which lets callers look ahead without bounds
    // checks. A null byte in the text looks the same, so use at_end() or has() where the
    // difference matters.
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
  }
  bool has(std::size_t ahead) const { return pos_ + ahead < text_.size(); }

  bool skip_whitespace() {
    const std::size_t start = pos_;
    while (!at_end() && css_is_whitespace(peek())) ++pos_;
    return pos_ != start;
  }

  Failure fail_at(std::size_t pos, std::string reason) const {
    // Converts the byte offset to a zero-based character offset, so the reported position stays
    // right after non-ASCII text.
    return Failure(SelectorError{std::move(reason), css_character_count(text_.substr(0, pos))});
  }

  // "unexpected end of input in {context}" or "unexpected character '{c}' in {context}".
  Failure fail_in(std::string_view context) const {
    if (at_end()) return fail_at(pos_, fmt::format("unexpected end of input in {}", context));
    // Takes the whole UTF-8 character, so the message does not quote just a part of one.
    const std::size_t length = core::utf8::next(text_, pos_).length;
    return fail_at(
        pos_, fmt::format("unexpected character '{}' in {}", text_.substr(pos_, length), context));
  }

  // A backslash starts an escape unless a newline follows it. One that ends the input also counts,
  // and read_escape() then yields U+FFFD.
  bool valid_escape_at(std::size_t pos) const {
    return pos < text_.size() && text_[pos] == '\\' &&
           (pos + 1 >= text_.size() || !css_is_newline(text_[pos + 1]));
  }

  bool starts_identifier() const {
    if (at_end()) return false;
    const char c = peek();
    // A leading hyphen needs more behind it: "-a" and "--x" start an identifier, while "-" and
    // "-1" do not.
    if (c == '-') {
      if (!has(1)) return false;
      return css_is_name_start(peek(1)) || peek(1) == '-' || valid_escape_at(pos_ + 1);
    }
    return css_is_name_start(c) || valid_escape_at(pos_);
  }

  // After the backslash: up to six hex digits and one optional white space, or the next
  // character itself. Null, surrogates and values past U+10FFFF read as U+FFFD.
  void read_escape(std::string& out) {
    if (at_end()) {
      core::utf8::append(out, U'\uFFFD');
      return;
    }
    if (!css_is_hex(peek())) {
      const std::size_t length = core::utf8::next(text_, pos_).length;
      out.append(text_.substr(pos_, length));
      pos_ += length;
      return;
    }
    char32_t value = 0;
    // Six hex digits give at most 0xFFFFFF, so the value cannot overflow. The white space that may
    // follow ends the escape early: "\31 23" reads as "123", because the space keeps 2 and 3 out
    // of the number.
    for (int digits = 0; digits < 6 && css_is_hex(peek()); ++digits, ++pos_) {
      const char c = css_ascii_lower(peek());
      value = value * 16 + static_cast<char32_t>(css_is_digit(c) ? c - '0' : c - 'a' + 10);
    }
    // CR LF counts as a single white space and must be tested first, or the LF would be left
    // behind and end the identifier.
    if (peek() == '\r' && peek(1) == '\n')
      pos_ += 2;
    else if (!at_end() && css_is_whitespace(peek()))
      ++pos_;
    if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) value = U'\uFFFD';
    core::utf8::append(out, value);
  }

  // REQUIRES: starts_identifier().
  std::string read_identifier() {
    // The first character is not checked here, so without the precondition a text such as "1a"
    // would be accepted as a name.
    std::string out;
    while (!at_end()) {
      if (css_is_name_char(peek())) {
        out += peek();
        ++pos_;
      } else if (valid_escape_at(pos_)) {
        ++pos_;
        read_escape(out);
      } else {
        break;
      }
    }
    return out;
  }

  // REQUIRES: the opening quote is at the current position; the same character must close the
  // string. Returns the content without quotes and with its escapes resolved.
  Result<std::string, SelectorError> read_string() {
    const char quote = peek();
    ++pos_;
    std::string out;
    while (true) {
      if (at_end()) return fail_in("string");
      const char c = peek();
      if (c == quote) {
        ++pos_;
        return out;
      }
      // A bare line break is an error rather than content; only one escaped by a backslash may
      // appear, and it adds nothing to the value.
      if (css_is_newline(c)) return fail_at(pos_, "unexpected newline in string");
      if (c != '\\') {
        out += c;
        ++pos_;
        continue;
      }
      ++pos_;
      if (at_end()) continue;  // reported as the unterminated string it is
      if (peek() == '\r' && peek(1) == '\n')
        pos_ += 2;  // an escaped line break continues the string
      else if (css_is_newline(peek()))
        ++pos_;
      else
        read_escape(out);
    }
  }

  // The nesting argument is the number of functional pseudo-classes around this list. Each comma
  // must be followed by a selector, so "a,,b" and "a," fail, and one bad entry fails the whole
  // list, inside :is() too.
  Result<List, SelectorError> parse_list(int nesting) {
    List list;
    while (true) {
      skip_whitespace();
      auto complex = parse_complex(nesting);
      if (!complex) return Failure(std::move(complex).error());
      list.push_back(std::move(*complex));
      skip_whitespace();
      // What follows the list is left for the caller to judge: the end of the input at the top
      // level, a closing parenthesis in a pseudo-class.
      if (peek() != ',') return list;
      ++pos_;
    }
  }

  Result<Complex, SelectorError> parse_complex(int nesting) {
    Complex complex;
    auto first = parse_compound(nesting);
    if (!first) return Failure(std::move(first).error());
    complex.compounds.push_back(std::move(*first));
    while (true) {
      // White space is remembered because on its own it is the descendant combinator. It means
      // nothing before an explicit combinator, or before the end, a comma or a closing
      // parenthesis, which is why those are tested next.
      const bool spaced = skip_whitespace();
      if (at_end() || peek() == ',' || peek() == ')') break;
      Combinator combinator = Combinator::Descendant;
      if (peek() == '>' || peek() == '+' || peek() == '~') {
        combinator = peek() == '>'   ? Combinator::Child
                     : peek() == '+' ? Combinator::NextSibling
                                     : Combinator::LaterSibling;
        ++pos_;
        skip_whitespace();
      } else if (!spaced) {
        // Two compounds touch with nothing between them, as in "[x]b" or "a*".
        return fail_in("selector");
      }
      auto next = parse_compound(nesting);
      // A dangling combinator as in "a >" fails here, since the compound after it is empty.
      if (!next) return Failure(std::move(next).error());
      complex.compounds.push_back(std::move(*next));
      complex.combinators.push_back(combinator);
    }
    // Both lists are reversed together to keep each combinator beside its compounds: "a > b c" is
    // read as a, b, c with Child, Descendant and becomes c, b, a with Descendant, Child.
    std::reverse(complex.compounds.begin(), complex.compounds.end());
    std::reverse(complex.combinators.begin(), complex.combinators.end());
    return complex;
  }

  Result<Compound, SelectorError> parse_compound(int nesting) {
    Compound compound;
    const std::size_t start = pos_;
    // The type stays unset for `*`; only the advanced position shows that something was written.
    if (peek() == '*') {
      ++pos_;
    } else if (starts_identifier()) {
      compound.type = read_identifier();
      compound.lower_type = css_lower(*compound.type);
    }
    // Catches "svg|a", "*|a" and "|a" alike, because the optional type name before the bar has
    // been read by now.
    if (peek() == '|') return fail_at(pos_, "namespace prefixes are not supported");
    while (!at_end()) {
      Result<void, SelectorError> part;
      switch (peek()) {
        case '#': part = parse_name_after_marker(compound.ids, "ID selector"); break;
        case '.': part = parse_name_after_marker(compound.classes, "class selector"); break;
        case '[': part = parse_attribute(compound); break;
        case ':': part = parse_pseudo_class(compound, nesting); break;
        // Any other character ends the compound; parse_complex() decides whether it may stand
        // there.
        default: return finish_compound(std::move(compound), start);
      }
      if (!part) return Failure(std::move(part).error());
    }
    return finish_compound(std::move(compound), start);
  }

  Result<Compound, SelectorError> finish_compound(Compound compound, std::size_t start) {
    // Tests the position, not the compound's fields, because `*` is valid and yet leaves every
    // field empty.
    if (pos_ == start) return fail_in("selector");
    return compound;
  }

  Result<void, SelectorError> parse_name_after_marker(std::vector<std::string>& into,
                                                      std::string_view context) {
    ++pos_;
    // A digit cannot start the name, so "#1a" is refused; it has to be written with an escape.
    if (!starts_identifier()) return fail_in(context);
    into.push_back(read_identifier());
    return {};
  }

  Result<void, SelectorError> parse_attribute(Compound& compound) {
    constexpr std::string_view kContext = "attribute selector";
    ++pos_;
    skip_whitespace();
    if (!starts_identifier()) return fail_in(kContext);
    AttributeTest test;
    test.name = read_identifier();
    test.lower_name = css_lower(test.name);
    skip_whitespace();
    if (peek() == ']') {
      ++pos_;
      compound.attributes.push_back(std::move(test));
      return {};
    }
    auto op = parse_attribute_operator();
    if (!op) return fail_in(kContext);
    test.op = *op;
    skip_whitespace();
    // The value is a quoted string or an identifier, so "[width=10]" is refused while
    // "[width='10']" is accepted.
    if (peek() == '"' || peek() == '\'') {
      auto value = read_string();
      if (!value) return Failure(std::move(value).error());
      test.value = std::move(*value);
    } else if (starts_identifier()) {
      test.value = read_identifier();
    } else {
      return fail_in(kContext);
    }
    skip_whitespace();
    // A flag may touch a quoted value, as in [a="b"i]. After an unquoted value it needs white
    // space, or it would have been read as part of the value.
    if (starts_identifier()) {
      const std::size_t flag_at = pos_;
      const std::string flag = read_identifier();
      if (!css_equal_ignoring_case(flag, "i") && !css_equal_ignoring_case(flag, "s"))
        return fail_at(flag_at, fmt::format("unknown attribute selector flag '{}'", flag));
      // The flag "s" asks for the exact comparison that is the default anyway, so only "i" changes
      // the test.
      test.ignore_case = css_equal_ignoring_case(flag, "i");
      skip_whitespace();
    }
    if (peek() != ']') return fail_in(kContext);
    ++pos_;
    compound.attributes.push_back(std::move(test));
    return {};
  }

  std::optional<AttributeTest::Op> parse_attribute_operator() {
    using Op = AttributeTest::Op;
    if (peek() == '=') {
      ++pos_;
      return Op::Equals;
    }
    // Nothing is consumed when no operator is found, so the caller's error points at the character
    // that stands in its place.
    if (peek(1) != '=') return std::nullopt;
    std::optional<Op> op;
    switch (peek()) {
      case '~': op = Op::Includes; break;
      case '|': op = Op::DashMatch; break;
      case '^': op = Op::Prefix; break;
      case '$': op = Op::Suffix; break;
      case '*': op = Op::Substring; break;
      default: return std::nullopt;
    }
    pos_ += 2;
    return op;
  }

  Result<void, SelectorError> parse_pseudo_class(Compound& compound, int nesting) {
    using Kind = PseudoClass::Kind;
    // Errors about the pseudo-class as a whole point at its colon, not at the place where reading
    // its name ended.
    const std::size_t colon = pos_;
    ++pos_;
    if (peek() == ':') return fail_at(colon, "pseudo-elements are not supported");
    if (!starts_identifier()) return fail_in("pseudo-class");
    const std::string name = css_lower(read_identifier());
    // The parenthesis must follow the name directly: ":not (a)" is looked up as a plain ":not" and
    // refused.
    if (peek() == '(') {
      ++pos_;
      return parse_functional_pseudo_class(compound, name, colon, nesting);
    }
    static constexpr std::pair<std::string_view, Kind> kPlain[] = {
        {"first-child", Kind::FirstChild},
        {"last-child", Kind::LastChild},
        {"only-child", Kind::OnlyChild},
        {"first-of-type", Kind::FirstOfType},
        {"last-of-type", Kind::LastOfType},
        {"only-of-type", Kind::OnlyOfType},
        {"empty", Kind::Empty},
        {"root", Kind::Root}};
    for (const auto& [known, kind] : kPlain) {
      if (name == known) {
        compound.pseudo_classes.push_back(PseudoClass{kind, {}, nullptr});
        return {};
      }
    }
    return fail_at(colon, fmt::format("unsupported pseudo-class ':{}'", name));
  }

  Result<void, SelectorError> parse_functional_pseudo_class(Compound& compound,
                                                            const std::string& name,
                                                            std::size_t colon, int nesting) {
    using Kind = PseudoClass::Kind;
    static constexpr std::pair<std::string_view, Kind> kNth[] = {
        {"nth-child", Kind::NthChild},
        {"nth-last-child", Kind::NthLastChild},
        {"nth-of-type", Kind::NthOfType},
        {"nth-last-of-type", Kind::NthLastOfType}};
    for (const auto& [known, kind] : kNth) {
      if (name != known) continue;
      // parse_nth() also consumes the closing parenthesis, unlike the list branch below, which
      // checks for it itself.
      auto nth = parse_nth();
      if (!nth) return Failure(std::move(nth).error());
      compound.pseudo_classes.push_back(PseudoClass{kind, *nth, nullptr});
      return {};
    }
    // Nothing here computes specificity, the one thing that sets :where() apart from :is(), so
    // both are stored as Is.
    if (name != "not" && name != "is" && name != "where")
      return fail_at(colon, fmt::format("unsupported pseudo-class ':{}()'", name));
    // Checked before recursing. The outermost list has nesting 0, so 32 levels are accepted and
    // the 33rd is refused.
    if (nesting + 1 > kMaxNesting) return fail_at(colon, "selector nesting too deep");
    auto list = parse_list(nesting + 1);
    if (!list) return Failure(std::move(list).error());
    skip_whitespace();
    if (peek() != ')') return fail_in(fmt::format(":{}() argument", name));
    ++pos_;
    compound.pseudo_classes.push_back(PseudoClass{
        name == "not" ? Kind::Not : Kind::Is, {}, std::make_shared<const List>(std::move(*list))});
    return {};
  }

  // Digits as a count, clamped to the An+B limit; nullopt when there are none.
  std::optional<std::int64_t> read_count() {
    if (at_end() || !css_is_digit(peek())) return std::nullopt;
    std::int64_t value = 0;
    // Clamping at each digit keeps the product far below the 64-bit limit however many digits
    // there are: 99999999999 reads as 2147483647.
    for (; !at_end() && css_is_digit(peek()); ++pos_)
      value = std::min(kNthLimit, value * 10 + (peek() - '0'));
    return value;
  }

  // Matches a whole word regardless of ASCII case. The position moves only on success, so "oddly"
  // is not taken for "odd" and the caller can try another form.
  bool read_keyword(std::string_view word) {
    if (!css_equal_ignoring_case(text_.substr(pos_, word.size()), word)) return false;
    const std::size_t after = pos_ + word.size();
    if (after < text_.size() && css_is_name_char(text_[after])) return false;
    pos_ = after;
    return true;
  }

  // An+B, odd or even, then the closing parenthesis.
  Result<Nth, SelectorError> parse_nth() {
    constexpr std::string_view kContext = "An+B expression";
    skip_whitespace();
    Nth nth;
    if (read_keyword("odd")) {
      nth = {2, 1};
    } else if (read_keyword("even")) {
      nth = {2, 0};
    } else {
      // The sign applies to the first number, whichever role it gets: "-n+3" gives a = -1 and b =
      // 3, "-2n" gives a = -2, and "5" leaves a at 0 with b = 5. No white space may follow this
      // sign.
      const std::int64_t sign = peek() == '-' ? -1 : 1;
      if ((peek() == '-' || peek() == '+')) ++pos_;
      const std::optional<std::int64_t> digits = read_count();
      if (css_ascii_lower(peek()) == 'n') {
        ++pos_;
        // A bare "n" has no digits and means 1n.
        nth.a = sign * digits.value_or(1);
        auto b = parse_nth_offset();
        if (!b) return Failure(std::move(b).error());
        nth.b = *b;
      } else if (digits) {
        nth.b = sign * *digits;
      } else {
        return fail_in(kContext);
      }
    }
    skip_whitespace();
    // Also refuses "2n 1", where the offset has no sign, and the "of" form as in "2n of a".
    if (peek() != ')') return fail_in(kContext);
    ++pos_;
    return nth;
  }

  // The "+ B" or "- B" after An, white space allowed around the sign; 0 when absent.
  Result<std::int64_t, SelectorError> parse_nth_offset() {
    skip_whitespace();
    if (peek() != '+' && peek() != '-') return 0;
    const std::int64_t sign = peek() == '-' ? -1 : 1;
    ++pos_;
    skip_whitespace();
    const std::optional<std::int64_t> digits = read_count();
    if (!digits) return fail_in("An+B expression");
    return sign * *digits;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// ---- matching ----

bool css_has_token(std::string_view list, std::string_view token) {
  // Compares whole white-space-separated tokens, case-sensitively: "btn" is found in "btn big" but
  // not in "btn-big" or "Btn".
  if (token.empty()) return false;
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && css_is_whitespace(list[i])) ++i;
    const std::size_t start = i;
    while (i < list.size() && !css_is_whitespace(list[i])) ++i;
    if (i > start && list.substr(start, i - start) == token) return true;
  }
  return false;
}

bool css_attribute_matches(const html::Element& element, const AttributeTest& test) {
  using Op = AttributeTest::Op;
  const bool html = element.name_space() == html::Namespace::Html;
  const std::optional<std::string_view> found =
      element.attribute(html ? test.lower_name : test.name);
  if (!found) return false;
  if (test.op == Op::Exists) return true;
  // Declared outside the branch below because value and wanted may end up as views into these
  // strings and are used until the function returns.
  std::string folded_value;
  std::string folded_test;
  std::string_view value = *found;
  std::string_view wanted = test.value;
  if (test.ignore_case) {
    folded_value = css_lower(value);
    folded_test = css_lower(wanted);
    value = folded_value;
    wanted = folded_test;
  }
  switch (test.op) {
    case Op::Equals: return value == wanted;
    case Op::Includes:
      // A wanted value containing white space can never equal a single token, so [class~="a b"]
      // matches nothing.
      return !wanted.empty() && std::none_of(wanted.begin(), wanted.end(), css_is_whitespace) &&
             css_has_token(value, wanted);
    case Op::DashMatch:
      // For "en" this accepts "en" and "en-US" but not "english". The size test guards the index
      // that follows it.
      return value == wanted || (value.starts_with(wanted) && value.size() > wanted.size() &&
                                 value[wanted.size()] == '-');
    // An empty operand matches nothing in this and the next two cases; the string functions alone
    // would find it in every value.
    case Op::Prefix: return !wanted.empty() && value.starts_with(wanted);
    case Op::Suffix: return !wanted.empty() && value.ends_with(wanted);
    case Op::Substring: return !wanted.empty() && value.find(wanted) != std::string_view::npos;
    case Op::Exists: return true;
  }
  return false;
}

bool css_nth_matches(const Nth& nth, std::size_t position) {
  const auto index = static_cast<std::int64_t>(position);
  // Handled first because the remainder and division below need a nonzero a.
  if (nth.a == 0) return index == nth.b;
  const std::int64_t steps = index - nth.b;
  // The position must be a whole, non-negative number of steps from b. For 2n+1, position 5 gives
  // 4 / 2 = 2 and matches; for -n+3, position 2 gives -1 / -1 = 1 and matches, while position 4
  // gives 1 / -1 = -1 and does not.
  return steps % nth.a == 0 && steps / nth.a >= 0;
}

// Declared ahead because :not() and :is() call back into list matching, which leads here again.
bool css_list_matches(const List& list, const html::Element& element);

bool css_pseudo_class_matches(const html::Element& e, const PseudoClass& pseudo) {
  using Kind = PseudoClass::Kind;
  switch (pseudo.kind) {
    case Kind::FirstChild: return e.position() == 1;
    case Kind::LastChild: return e.position() == e.sibling_count();
    case Kind::OnlyChild: return e.sibling_count() == 1;
    case Kind::FirstOfType: return e.position_of_type() == 1;
    case Kind::LastOfType: return e.position_of_type() == e.count_of_type();
    case Kind::OnlyOfType: return e.count_of_type() == 1;
    case Kind::NthChild: return css_nth_matches(pseudo.nth, e.position());
    case Kind::NthLastChild:
      // Counts from the end, starting at 1: of five siblings the fifth gives 5 - 5 + 1 = 1. The
      // arithmetic relies on the position never exceeding the count.
      return css_nth_matches(pseudo.nth, e.sibling_count() - e.position() + 1);
    case Kind::NthOfType: return css_nth_matches(pseudo.nth, e.position_of_type());
    case Kind::NthLastOfType:
      return css_nth_matches(pseudo.nth, e.count_of_type() - e.position_of_type() + 1);
    case Kind::Not: return !css_list_matches(*pseudo.list, e);
    case Kind::Is: return css_list_matches(*pseudo.list, e);
    case Kind::Empty: return !e.has_content();
    case Kind::Root: return e.is_root();
  }
  return false;
}

bool css_compound_matches(const html::Element& e, const Compound& compound) {
  if (compound.type) {
    const bool html = e.name_space() == html::Namespace::Html;
    // HTML elements are compared with the lowered name, so "DIV" and "div" select alike; elements
    // of other namespaces must match the spelling in the selector.
    if (e.name() != (html ? compound.lower_type : *compound.type)) return false;
  }
  // The comparison is between optionals, so an element without an id fails instead of being
  // treated as having an empty one.
  for (const std::string& id : compound.ids)
    if (e.attribute("id") != std::optional<std::string_view>(id)) return false;
  if (!compound.classes.empty()) {
    // A missing class attribute reads as an empty list, in which no token is found.
    const std::string_view classes = e.attribute("class").value_or(std::string_view());
    for (const std::string& name : compound.classes)
      if (!css_has_token(classes, name)) return false;
  }
  for (const AttributeTest& test : compound.attributes)
    if (!css_attribute_matches(e, test)) return false;
  for (const PseudoClass& pseudo : compound.pseudo_classes)
    if (!css_pseudo_class_matches(e, pseudo)) return false;
  return true;
}

// How a failed attempt narrows the search: the outcomes let a descendant or sibling
// combinator give up early instead of retrying every ancestor or sibling, which keeps
// matching close to linear in the depth of the document.
enum class Outcome { Matched, RetryLaterSibling, RetryDescendant, NoMatch };

std::optional<html::Element> css_step(const html::Element& e, Combinator combinator) {
  const bool upwards = combinator == Combinator::Descendant || combinator == Combinator::Child;
  return upwards ? e.parent() : e.previous_sibling();
}

// When a combinator runs out of candidates: no candidate further up can do better.
Outcome css_exhausted(Combinator combinator) {
  // Running out of siblings says nothing about other ancestors, so a descendant combinator nearer
  // the subject may still go on; running out of parents ends the whole attempt.
  const bool upwards = combinator == Combinator::Descendant || combinator == Combinator::Child;
  return upwards ? Outcome::NoMatch : Outcome::RetryDescendant;
}

// What a candidate's failure means for the compound to its right: nullopt to try the
// combinator's next candidate, else the outcome to hand on.
std::optional<Outcome> css_after_candidate(Outcome outcome, Combinator combinator) {
  if (outcome == Outcome::Matched || outcome == Outcome::NoMatch) return outcome;
  switch (combinator) {
    // There is just one previous sibling to try, so the failure is passed on as it is.
    case Combinator::NextSibling: return outcome;
    // An element has one parent, and its siblings share it, so trying those would fail the same
    // way. Only moving to another ancestor can help.
    case Combinator::Child: return Outcome::RetryDescendant;
    case Combinator::LaterSibling:
      // The failure lies above the shared parent, so the remaining siblings cannot do better.
      if (outcome == Outcome::RetryDescendant) return outcome;
      return std::nullopt;
    case Combinator::Descendant: return std::nullopt;
  }
  return outcome;
}

// Matches right to left, trying each compound's candidates in turn; the candidates
// being tried sit on an explicit stack, one per compound.
bool css_complex_matches(const Complex& complex, const html::Element& subject) {
  // Relies on at least one compound being present. Most elements are rejected here, before the
  // stack is allocated.
  if (!css_compound_matches(subject, complex.compounds[0])) return false;
  if (complex.compounds.size() == 1) return true;
  // The entry at index k is the element now standing for compounds[k]. For "a > b c", if the
  // nearest b around c has the wrong parent, Child turns the failure into RetryDescendant and the
  // b entry moves on to the next ancestor, while c stays in place.
  std::vector<html::Element> tried{subject};
  Outcome outcome = Outcome::Matched;
  bool compound_holds = true;  // the subject has just been checked
  while (true) {
    const std::size_t level = tried.size() - 1;
    const html::Element current = tried.back();
    if (!compound_holds && !css_compound_matches(current, complex.compounds[level])) {
      // The mildest failure: whichever combinator chose this element may go on to its next
      // candidate, if it has one.
      outcome = Outcome::RetryLaterSibling;
    } else if (level + 1 == complex.compounds.size()) {
      outcome = Outcome::Matched;
    } else if (auto next = css_step(current, complex.combinators[level])) {
      tried.push_back(*next);
      compound_holds = false;
      continue;
    } else {
      outcome = css_exhausted(complex.combinators[level]);
    }
    // Hand the outcome back towards the subject until a combinator has another
    // candidate to try.
    while (true) {
      // Only the subject is left, and it has no alternatives, so the outcome is final.
      if (tried.size() == 1) return outcome == Outcome::Matched;
      // Copied, because the next statement removes the entry and the search may still have to step
      // on from this element.
      const html::Element candidate = tried.back();
      tried.pop_back();
      // After the removal the last index belongs to the compound on the right, whose combinator
      // chose the failed candidate.
      const Combinator combinator = complex.combinators[tried.size() - 1];
      if (auto settled = css_after_candidate(outcome, combinator)) {
        outcome = *settled;
        continue;
      }
      // Steps on from the failed candidate, not from the element on its right, so successive tries
      // climb through the ancestors or back through the siblings one at a time.
      if (auto next = css_step(candidate, combinator)) {
        tried.push_back(*next);
        compound_holds = false;
        break;
      }
      outcome = css_exhausted(combinator);
    }
  }
}

bool css_list_matches(const List& list, const html::Element& element) {
  return std::any_of(list.begin(), list.end(),
                     [&](const Complex& complex) { return css_complex_matches(complex, element); });
}

}  // namespace

std::string SelectorError::message() const {
  return fmt::format("{} at position {}", reason, position);
}

// Gives either the complete selector list or the first error; a valid part of a faulty text is not
// kept.
Result<SelectorList, SelectorError> SelectorList::parse(std::string_view text) {
  SelectorParser parser(text);
  auto list = parser.parse_all();
  if (!list) return std::unexpected(std::move(list).error());
  auto parsed = std::make_unique<Parsed>();
  parsed->list = std::move(*list);
  return SelectorList(std::move(parsed));
}

// The constructor, moves and destructor are defined here because destroying the pointer needs the
// full definition of Parsed.
SelectorList::SelectorList(std::unique_ptr<const Parsed> parsed) : parsed_(std::move(parsed)) {}
SelectorList::SelectorList(SelectorList&&) noexcept = default;
SelectorList& SelectorList::operator=(SelectorList&&) noexcept = default;
SelectorList::~SelectorList() = default;

// REQUIRES: this object has not been moved from, since moving leaves the pointer null.
bool SelectorList::matches(const html::Element& element) const {
  return css_list_matches(parsed_->list, element);
}

// A limit of 0 means no limit. Otherwise the scan stops as soon as that many elements are found,
// so a limit of 1 ends at the first match.
std::vector<html::Element> SelectorList::select(const html::Document& document,
                                                std::size_t limit) const {
  std::vector<html::Element> found;
  for (std::size_t i = 0; i < document.size(); ++i) {
    const html::Element element = document.element(i);
    if (!matches(element)) continue;
    found.push_back(element);
    if (limit != 0 && found.size() == limit) break;
  }
  return found;
}

}  // namespace verided::formats::html::css
