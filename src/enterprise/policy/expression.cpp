/*
 * Turns the text of a custom policy rule into tokens and then into a tree, which is checked only,
 * written back as canonical text, or evaluated against a request to a three-valued truth. Each
 * stage starts only when the one before it succeeded, and the first failure travels back to the
 * caller as a PolicyExpression error. The lexer and parser each keep a read position, the writer
 * an output buffer and the evaluator a step count, so an object of these classes serves a single
 * pass. The tree owns copies of its names and literals and is destroyed when the entry function
 * returns.
 */
#include "enterprise/policy/expression.hpp"

#include <charconv>
#include <compare>
#include <cmath>
#include <limits>
#include <memory>
#include <variant>
#include <vector>

#include "core/result_try.hpp"
#include "core/text_forms.hpp"
#include "core/utf8.hpp"
#include "enterprise/abac/abac.hpp"

namespace verided::enterprise::policy {

namespace {

using core::Value;

enum class Tok : std::uint8_t {
  Ident, StringLit, IntLit, FloatLit, True, False, Dot, Eq, Ne, Ge, Gt, Le, Lt, And, Or, Not, Eof
};

// Only the payload that belongs to kind has meaning; the others keep their defaults. A
// default-made token is Eof, which tokenize and ExpressionParser::current use as the end mark.
struct Token {
  Tok kind = Tok::Eof;
  std::string text;  // Ident, StringLit
  std::int64_t int_value = 0;
  double float_value = 0;
};

// Indexed by the numeric value of Tok, so order and length must follow the enum: a kind added
// there alone would make token_debug print a wrong name or read past the end.
constexpr std::string_view kTokenNames[] = {"Ident", "StringLit", "IntLit", "FloatLit", "True", "False",
                                            "Dot",   "Eq",        "Ne",     "Ge",       "Gt",   "Le",
                                            "Lt",    "And",       "Or",     "Not",      "Eof"};

// Adds the payload in parentheses for the kinds that carry one, so the integer 10 prints as
// IntLit(10) and a dot as plain Dot.
std::string token_debug(const Token& t) {
  std::string out(kTokenNames[static_cast<std::size_t>(t.kind)]);
  if (t.kind == Tok::Ident || t.kind == Tok::StringLit) out += "(" + core::text_forms::string_debug(t.text) + ")";
  if (t.kind == Tok::IntLit) out += "(" + std::to_string(t.int_value) + ")";
  if (t.kind == Tok::FloatLit) out += "(" + core::text_forms::float_debug(t.float_value) + ")";
  return out;
}

EnterpriseError expression_error(std::string text) { return {EnterpriseError::Kind::PolicyExpression, std::move(text)}; }

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Shared by the lexer, to find where a word ends, and by the writer, to decide where a space is
// needed. If the two disagreed, canonical text could split into other tokens than it was written
// from.
bool is_word_char(char32_t c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '_'; }

class ExpressionLexer {
 public:
  // Keeps a view, so the text must outlive the lexer. The tokens copy what they need and do not
  // refer back to it.
  explicit ExpressionLexer(std::string_view text) : text_(text) {}

  // White space is skipped before the end test, because next_token reads the current byte without
  // a bound check and trailing blanks must not lead it past the end. Text made only of blanks
  // gives a lone Eof, which the parser then refuses as a missing value.
  Result<std::vector<Token>, EnterpriseError> tokenize() {
    std::vector<Token> out;
    for (;;) {
      skip_white_space();
      if (at_end()) break;
      VERIDED_TRY(token, next_token());
      out.push_back(std::move(*token));
    }
    out.push_back(Token{});
    return out;
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  // The character at the position (U+FFFD for an ill-formed byte) and its byte length.
  std::pair<char32_t, std::size_t> peek(std::size_t at) const {
    if (at >= text_.size()) return {0, 0};
    const core::utf8::Sequence s = core::utf8::next(text_, at);
    return {s.valid ? s.scalar : U'\uFFFD', s.length};
  }
  // The NUL returned past the end is neither '=' nor a digit, so the lookahead in next_token and
  // number needs no bound checks of its own.
  char ascii_at(std::size_t at) const { return at < text_.size() ? text_[at] : '\0'; }

  void skip_white_space() {
    while (!at_end()) {
      const auto [c, len] = peek(pos_);
      if (!core::utf8::is_white_space(c)) return;
      pos_ += len;
    }
  }

  Token simple(Tok kind, std::size_t len) {
    pos_ += len;
    return Token{kind};
  }

  // Needs pos_ to be before the end. The first byte picks the token, and a two-byte operator wins
  // over its one-byte prefix: "a>=1" gives Ge, not Gt followed by a stray '='.
  Result<Token, EnterpriseError> next_token() {
    const char c = text_[pos_];
    const bool eq_next = ascii_at(pos_ + 1) == '=';
    switch (c) {
      case '!':
        if (!eq_next) return std::unexpected(expression_error("expected '!=' but found single '!'"));
        return simple(Tok::Ne, 2);
      case '=':
        if (!eq_next) return std::unexpected(expression_error("expected '==' but found single '='"));
        return simple(Tok::Eq, 2);
      case '<': return eq_next ? simple(Tok::Le, 2) : simple(Tok::Lt, 1);
      case '>': return eq_next ? simple(Tok::Ge, 2) : simple(Tok::Gt, 1);
      case '.': return simple(Tok::Dot, 1);
      case '"': return string_literal();
      default: break;
    }
    if (is_ascii_digit(static_cast<unsigned char>(c))) return number();
    if (is_ascii_letter(static_cast<unsigned char>(c)) || c == '_') return word();
    // Decoded only for the message, so that a multi-byte character is reported whole. Apart from
    // white space, characters outside ASCII are accepted in string literals alone.
    return std::unexpected(expression_error("unexpected character: " + core::text_forms::char_debug(peek(pos_).first)));
  }

  // There are no escapes: the next quote closes the literal and a backslash is an ordinary
  // character. A literal therefore cannot hold a double quote, which is what lets the writer put
  // its text between quotes unchanged.
  Result<Token, EnterpriseError> string_literal() {
    const std::size_t close = text_.find('"', pos_ + 1);
    if (close == std::string_view::npos) return std::unexpected(expression_error("unterminated string literal"));
    Token t{Tok::StringLit, std::string(text_.substr(pos_ + 1, close - pos_ - 1))};
    pos_ = close + 1;
    return t;
  }

  std::size_t digits_end(std::size_t from) const {
    while (from < text_.size() && is_ascii_digit(static_cast<unsigned char>(text_[from]))) ++from;
    return from;
  }

  // The nearest double to digits "int.frac": a run too large for a double is infinity
  // and one too small is zero, as rounding to nearest gives, never the reader's untouched
  // output.
  static double nearest_double(std::string_view digits) {
    double value = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc::result_out_of_range) return value;
    // Out of range covers both directions, so the first character other than '0' decides. In a run
    // such as "1000...0.0" it lies before the dot, giving infinity; in "0.000...1" it is the dot
    // itself, so the test is false and the result is zero.
    const bool at_least_one = digits.find_first_not_of('0') < digits.find('.');
    return at_least_one ? std::numeric_limits<double>::infinity() : 0.0;
  }

  // A dot belongs to the number only when a digit follows: "1.5" is one FloatLit, while "1." is an
  // IntLit and a Dot, which the parser then refuses. There is no sign to read.
  Result<Token, EnterpriseError> number() {
    const std::size_t start = pos_;
    std::size_t end = digits_end(pos_);
    if (ascii_at(end) == '.' && is_ascii_digit(static_cast<unsigned char>(ascii_at(end + 1)))) {
      end = digits_end(end + 1);
      Token t{Tok::FloatLit, {}, 0, nearest_double(text_.substr(start, end - start))};
      pos_ = end;
      return t;
    }
    Token t{Tok::IntLit};
    // The run holds at least one digit and nothing else, so the only possible failure is overflow:
    // 9223372036854775807 is accepted and 9223372036854775808 is refused.
    const auto [ptr, ec] = std::from_chars(text_.data() + start, text_.data() + end, t.int_value);
    if (ec != std::errc())
      return std::unexpected(expression_error("invalid integer literal: number too large to fit in target type"));
    pos_ = end;
    return t;
  }

  // Keywords are compared with the whole run and by case, so "and" and "ANDY" are identifiers. The
  // caller has seen a letter or underscore, so the run is not empty.
  Token word() {
    std::size_t end = pos_;
    while (end < text_.size() && is_word_char(static_cast<unsigned char>(text_[end]))) ++end;
    const std::string_view run = text_.substr(pos_, end - pos_);
    pos_ = end;
    if (run == "AND") return Token{Tok::And};
    if (run == "OR") return Token{Tok::Or};
    if (run == "NOT") return Token{Tok::Not};
    if (run == "true") return Token{Tok::True};
    if (run == "false") return Token{Tok::False};
    return Token{Tok::Ident, std::string(run)};
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// ---- tree ----

struct PolicyExpr;
using ExprPtr = std::unique_ptr<PolicyExpr>;

// At most one field: in "a.b.c" the second dot is left over and parse refuses it.
struct VarExpr {
  std::string name;
  std::optional<std::string> field;
};
// Both sides come from ExpressionParser::value, so each is a literal or a variable.
// Evaluator::operand depends on that and would throw on any other node.
struct CompareExpr {
  ExprPtr left;
  Tok op;
  ExprPtr right;
};
// Chains fold to the left, so "a OR b OR c" is (a OR b) OR c and the right side is never a node of
// the same operator. The writer can thus leave out grouping and still read back to the same tree.
struct BinaryExpr {
  bool is_and;
  ExprPtr left;
  ExprPtr right;
};
struct NotExpr {
  ExprPtr inner;
};

struct PolicyExpr {
  std::variant<Value, VarExpr, CompareExpr, BinaryExpr, NotExpr> node;
};

template <class T>
ExprPtr make_expr(T node) {
  return std::make_unique<PolicyExpr>(PolicyExpr{std::move(node)});
}

bool is_compare_op(Tok t) { return t == Tok::Eq || t == Tok::Ne || t == Tok::Ge || t == Tok::Gt || t == Tok::Le || t == Tok::Lt; }

// Recursive descent with one method per binding level, loosest first: or_chain, and_chain, unary,
// comparison, value. "a OR b AND NOT c > 1" becomes a OR (b AND (NOT (c > 1))).
class ExpressionParser {
 public:
  explicit ExpressionParser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  Result<ExprPtr, EnterpriseError> parse() {
    VERIDED_TRY(expr, or_chain());
    // Leftover tokens are an error and not ignored. Comparisons do not chain, so "a > 1 > 2" stops
    // here at the second '>'.
    if (current().kind != Tok::Eof)
      return std::unexpected(expression_error("unexpected token after expression: " + token_debug(current())));
    return expr;
  }

 private:
  // When text ends too early, value takes the final Eof and moves the position past the list; the
  // static token keeps later reads within bounds.
  const Token& current() const {
    static const Token kEof{};
    return pos_ < tokens_.size() ? tokens_[pos_] : kEof;
  }
  Token take() {
    Token t = current();
    ++pos_;
    return t;
  }

  // The loop avoids recursion while parsing, but a long chain still builds a tree that is deep on
  // the left. The writer and evaluator walk it recursively, and the length check in parse_text is
  // what bounds that depth.
  Result<ExprPtr, EnterpriseError> or_chain() {
    VERIDED_TRY(left, and_chain());
    while (current().kind == Tok::Or) {
      ++pos_;
      VERIDED_TRY(right, and_chain());
      left = make_expr(BinaryExpr{false, std::move(*left), std::move(*right)});
    }
    return left;
  }

  Result<ExprPtr, EnterpriseError> and_chain() {
    VERIDED_TRY(left, unary());
    while (current().kind == Tok::And) {
      ++pos_;
      VERIDED_TRY(right, unary());
      left = make_expr(BinaryExpr{true, std::move(*left), std::move(*right)});
    }
    return left;
  }

  // NOT binds looser than a comparison and tighter than AND, so "NOT a > 1 AND b" is (NOT (a > 1))
  // AND b. Calling itself allows repeated NOT.
  Result<ExprPtr, EnterpriseError> unary() {
    if (current().kind != Tok::Not) return comparison();
    ++pos_;
    VERIDED_TRY(inner, unary());
    return make_expr(NotExpr{std::move(*inner)});
  }

  Result<ExprPtr, EnterpriseError> comparison() {
    VERIDED_TRY(left, value());
    // Without an operator the value stands alone, so "true" or "user.active" is a complete
    // expression; whether it yields a boolean is decided at evaluation.
    if (!is_compare_op(current().kind)) return left;
    const Tok op = take().kind;
    VERIDED_TRY(right, value());
    return make_expr(CompareExpr{std::move(*left), op, std::move(*right)});
  }

  // A missing operand shows up here as whatever token comes next: "a AND" fails with a message
  // that names Eof.
  Result<ExprPtr, EnterpriseError> value() {
    Token t = take();
    switch (t.kind) {
      case Tok::Ident: return variable(std::move(t.text));
      case Tok::StringLit: return make_expr(Value::from_string(std::move(t.text)));
      case Tok::IntLit: return make_expr(Value(t.int_value));
      case Tok::FloatLit: return make_expr(Value(t.float_value));
      case Tok::True: return make_expr(Value(true));
      case Tok::False: return make_expr(Value(false));
      default: return std::unexpected(expression_error("unexpected token in value position: " + token_debug(t)));
    }
  }

  // Accepts every identifier, known or not; resolve decides at evaluation what a name reads. A
  // keyword after the dot, as in "user.true", is refused because it is not an Ident token.
  Result<ExprPtr, EnterpriseError> variable(std::string name) {
    if (current().kind != Tok::Dot) return make_expr(VarExpr{std::move(name), std::nullopt});
    ++pos_;
    if (current().kind != Tok::Ident) return std::unexpected(expression_error("expected identifier after '.'"));
    return make_expr(VarExpr{std::move(name), take().text});
  }

  std::vector<Token> tokens_;
  std::size_t pos_ = 0;
};

// ---- writing ----

// The tree as text that reads back to the same tree: a space only between two tokens that
// would otherwise run together, floats in the fewest fixed-notation digits that read back
// to them.
class ExpressionWriter {
 public:
  // Moves the buffer out, so a writer is good for one call.
  std::string write(const PolicyExpr& expr) {
    node(expr);
    return std::move(out_);
  }

 private:
  // Writes in reading order without parentheses, which is enough because the parser builds only
  // trees that precedence and left folding can express.
  void node(const PolicyExpr& expr) {
    if (const auto* literal = std::get_if<Value>(&expr.node)) return value(*literal);
    if (const auto* var = std::get_if<VarExpr>(&expr.node)) {
      word(var->name);
      // Appended directly and not through word, since the dot must follow the name without a
      // space. "user . risk" and "user.risk" give one tree and so one text.
      if (var->field) out_ += "." + *var->field;
      return;
    }
    if (const auto* cmp = std::get_if<CompareExpr>(&expr.node)) {
      node(*cmp->left);
      out_ += compare_text(cmp->op);
      return node(*cmp->right);
    }
    if (const auto* bin = std::get_if<BinaryExpr>(&expr.node)) {
      node(*bin->left);
      word(bin->is_and ? "AND" : "OR");
      return node(*bin->right);
    }
    word("NOT");
    node(*std::get<NotExpr>(expr.node).inner);
  }

  static std::string_view compare_text(Tok op) {
    switch (op) {
      case Tok::Eq: return "==";
      case Tok::Ne: return "!=";
      case Tok::Gt: return ">";
      case Tok::Ge: return ">=";
      case Tok::Lt: return "<";
      // Only Le is left here, as the parser stores no operator that is_compare_op rejects.
      default: return "<=";
    }
  }

  // Quotes bypass word, because a quote ends the preceding token by itself: "x" == action comes
  // out as "x"==action.
  void value(const Value& v) {
    if (v.is_bool()) return word(v.as_bool() ? "true" : "false");
    if (v.is_integer()) return word(std::to_string(v.as_integer()));
    if (v.is_float()) return word(float_text(v.as_float()));
    out_ += '"';
    out_ += v.as_string().view();
    out_ += '"';
  }

  // Literals are never negative or NaN; infinity is written as a run that overflows.
  static std::string float_text(double v) {
    // Ten to the power 309 is above the largest double, about 1.8 times ten to the power 308, so
    // nearest_double turns this run back into infinity.
    if (v == std::numeric_limits<double>::infinity()) return "1" + std::string(309, '0') + ".0";
    // Wide enough for fixed notation: the largest double has 309 integer digits, and the smallest
    // positive one takes 326 characters.
    char buf[400];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    std::string text(buf, end);
    // Fixed notation writes 2.0 as "2", which would read back as an integer literal and so as a
    // different tree.
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
  }

  // Words, numbers and keywords run together unless spaced; operators and quotes end them.
  void word(std::string_view text) {
    if (!out_.empty() && is_word_char(static_cast<unsigned char>(out_.back()))) out_ += ' ';
    out_ += text;
  }

  std::string out_;
};

// ---- evaluation ----

using abac::Truth;

// A value position: a literal, or a read of the request named as written ("user.risk").
struct Operand {
  // Holds a default value when missing is set, so missing must be tested before the value is used.
  // A missing operand has its attribute name set, which the messages rely on.
  Value value;
  std::optional<std::string> attribute;  // a read of the request
  bool missing = false;                  // the request has nothing under that name
};

// Evaluation counts the nodes it visits and stops past the bound, so the work per call is
// bounded by the caller and not only by the text's length.
class Evaluator {
 public:
  // The context is held by reference and must outlive the evaluator. The step count is not reset,
  // so each evaluation needs a new object.
  Evaluator(const EvaluationContext& ctx, std::size_t max_steps) : ctx_(ctx), max_steps_(max_steps) {}

  // Where a node stands when a boolean is needed of it: the text of the refusal when it is
  // a literal of another kind.
  enum class Position : std::uint8_t { Result, And, Or, Not };

  // Recurses over the tree, counting this node before anything else. The position has no effect on
  // the result; it only selects the wording when a literal that is not a boolean stands here.
  Result<Truth, EnterpriseError> truth(const PolicyExpr& expr, Position at) {
    if (auto ok = step(); !ok) return std::unexpected(ok.error());
    if (const auto* cmp = std::get_if<CompareExpr>(&expr.node)) return compare(*cmp);
    if (const auto* bin = std::get_if<BinaryExpr>(&expr.node)) return binary(*bin);
    if (const auto* neg = std::get_if<NotExpr>(&expr.node)) {
      VERIDED_TRY(inner, truth(*neg->inner, Position::Not));
      return abac::truth_not(std::move(*inner));
    }
    return operand_truth(operand(expr), at);
  }

 private:
  Result<void, EnterpriseError> step() {
    // Counts first and compares after, so exactly max_steps visits pass and a limit of zero
    // refuses the root.
    if (++steps_ <= max_steps_) return {};
    return std::unexpected(expression_error("expression evaluation exceeded " + std::to_string(max_steps_) + " steps"));
  }

  // Must be given a literal or variable node. The full name is built even when nothing is found,
  // so that the reason can say which read failed.
  Operand operand(const PolicyExpr& expr) const {
    if (const auto* literal = std::get_if<Value>(&expr.node)) return {*literal, std::nullopt, false};
    const auto& var = std::get<VarExpr>(expr.node);
    std::string name = var.field ? var.name + "." + *var.field : var.name;
    std::optional<Value> found = resolve(var);
    if (!found) return {Value(), std::move(name), true};
    return {std::move(*found), std::move(name), false};
  }

  // What the variable reads, or nothing when the request has nothing under the name: an
  // absent attribute or environment key, and every name the language does not define.
  std::optional<Value> resolve(const VarExpr& v) const {
    const Value* found = nullptr;
    if (v.field && v.name == "user") {
      // Tested before the attribute map, so an attribute that is itself called "user_id" cannot
      // stand in for the user's id. The roles list is not reachable: "user.roles" looks for an
      // attribute of that name.
      if (*v.field == "user_id") return Value::from_str(ctx_.user.user_id);
      found = ctx_.user.attributes.find(*v.field);
    } else if (v.field && v.name == "env") {
      found = ctx_.environment.find(*v.field);
    } else if (!v.field && v.name == "action") {
      return Value::from_str(ctx_.action);
    } else if (!v.field && v.name == "resource") {
      return Value::from_str(ctx_.resource);
    }
    if (found == nullptr) return std::nullopt;
    return *found;
  }

  static std::string attribute_text(const std::string& name) { return "attribute '" + name + "'"; }

  static std::string refusal(Position at, const Value& got) {
    switch (at) {
      case Position::And: return "AND requires boolean operands";
      case Position::Or: return "OR requires boolean operands";
      case Position::Not: return "NOT requires a boolean operand";
      case Position::Result: break;
    }
    return "expression must evaluate to a boolean, got " + got.debug();
  }

  // A literal of another kind is the policy's own error; a read of the request that is
  // missing or not a boolean leaves the answer open.
  static Result<Truth, EnterpriseError> operand_truth(const Operand& o, Position at) {
    // The missing test guards against judging the default value that stands in for an absent one.
    if (o.value.is_bool() && !o.missing) return Truth::of(o.value.as_bool());
    if (!o.attribute) return std::unexpected(expression_error(refusal(at, o.value)));
    if (o.missing) return Truth::indeterminate(attribute_text(*o.attribute) + " is missing");
    return Truth::indeterminate(attribute_text(*o.attribute) + " holds " + std::string(abac::kind_phrase(o.value)) +
                                ", not a boolean");
  }

  // Both sides are evaluated with no short cut, so a policy error on the right is reported
  // whatever the left gives: "false AND 1" is an error, not false. It also keeps the step count
  // independent of the request's values.
  Result<Truth, EnterpriseError> binary(const BinaryExpr& b) {
    const Position at = b.is_and ? Position::And : Position::Or;
    VERIDED_TRY(left, truth(*b.left, at));
    VERIDED_TRY(right, truth(*b.right, at));
    return b.is_and ? abac::truth_and(std::move(*left), std::move(*right))
                    : abac::truth_or(std::move(*left), std::move(*right));
  }

  Result<Truth, EnterpriseError> compare(const CompareExpr& c) {
    // One step for each operand, since operand does not count itself. With the step taken in
    // truth, "user.risk > 10" costs three.
    if (auto ok = step(); !ok) return std::unexpected(ok.error());
    if (auto ok = step(); !ok) return std::unexpected(ok.error());
    return compare_values(operand(*c.left), c.op, operand(*c.right));
  }

  static std::string_view op_text(Tok op) {
    switch (op) {
      case Tok::Eq: return "==";
      case Tok::Ne: return "!=";
      case Tok::Gt: return ">";
      case Tok::Ge: return ">=";
      case Tok::Lt: return "<";
      case Tok::Le: return "<=";
      default: return "?";
    }
  }

  // Why the two operands cannot be compared, naming a read of the request first. A NaN can
  // only come from the request: the language has no literal for it.
  static Truth not_compared(const Operand& a, Tok op, const Operand& b) {
    for (const Operand* side : {&a, &b})
      if (side->attribute && abac::is_nan(side->value))
        return Truth::indeterminate(attribute_text(*side->attribute) + " is NaN");
    const std::string how = "cannot compare by '" + std::string(op_text(op)) + "' with ";
    // When both sides are reads, the left one is named and the right one appears only by its kind.
    // Two literals are both described by kind.
    const Operand* named = a.attribute ? &a : b.attribute ? &b : nullptr;
    if (named == nullptr)
      return Truth::indeterminate(std::string(abac::kind_phrase(a.value)) + " " + how +
                                  std::string(abac::kind_phrase(b.value)));
    const Operand& other = named == &a ? b : a;
    return Truth::indeterminate(attribute_text(*named->attribute) + " holds " +
                                std::string(abac::kind_phrase(named->value)) + ", which " + how +
                                std::string(abac::kind_phrase(other.value)));
  }

  // Equality between comparable kinds, order between numbers; anything else is open.
  static Truth compare_values(const Operand& a, Tok op, const Operand& b) {
    for (const Operand* side : {&a, &b})
      if (side->missing) return Truth::indeterminate(attribute_text(*side->attribute) + " is missing");
    if (op == Tok::Eq || op == Tok::Ne) {
      if (!abac::abac_values_comparable(a.value, b.value)) return not_compared(a, op, b);
      // Comparing with (op == Eq) negates the result for Ne: for 1 != 2 equality is false and so
      // is the right side, which gives true.
      return Truth::of(abac::abac_values_equal(a.value, b.value) == (op == Tok::Eq));
    }
    // An infinite attribute would pass every bound on one side; its order is undecided.
    for (const Operand* side : {&a, &b}) {
      // Only reads of the request are tested, so a literal that overflowed to infinity is still
      // ordered. Equality has returned above and is not affected.
      const double* f = side->attribute ? side->value.if_float() : nullptr;
      if (f != nullptr && std::isinf(*f))
        return Truth::indeterminate(attribute_text(*side->attribute) + " is infinite");
    }
    const auto order = abac::abac_compare_numbers(a.value, b.value);
    // No order covers NaN as well as kinds that are not numbers; not_compared looks for NaN first,
    // so the reason names the right cause.
    if (!order) return not_compared(a, op, b);
    switch (op) {
      case Tok::Gt: return Truth::of(*order > 0);
      case Tok::Ge: return Truth::of(*order >= 0);
      case Tok::Lt: return Truth::of(*order < 0);
      default: return Truth::of(*order <= 0);
    }
  }

  const EvaluationContext& ctx_;
  std::size_t max_steps_;
  std::size_t steps_ = 0;
};

// Measures bytes, so a multi-byte character in a string literal counts more than once. A text of
// exactly kMaxExpressionBytes is accepted.
Result<void, EnterpriseError> check_length(std::string_view text) {
  if (text.empty()) return std::unexpected(expression_error("expression must not be empty"));
  if (text.size() > kMaxExpressionBytes)
    return std::unexpected(expression_error("expression exceeds maximum length of " +
                                            std::to_string(kMaxExpressionBytes) + " characters (got " +
                                            std::to_string(text.size()) + ")"));
  return {};
}

// The length check comes first because it limits the token count and the recursion depth of
// everything after it. The result holds no view into the text.
Result<ExprPtr, EnterpriseError> parse_text(std::string_view text) {
  if (auto ok = check_length(text); !ok) return std::unexpected(ok.error());
  VERIDED_TRY(tokens, ExpressionLexer(text).tokenize());
  return ExpressionParser(std::move(*tokens)).parse();
}

}  // namespace

// Checks syntax only. An unknown name passes, and so does a lone string literal, which
// evaluate_expression would then refuse as not boolean.
Result<void, EnterpriseError> validate_expression(std::string_view text) {
  VERIDED_TRY(tree, parse_text(text));
  return {};
}

// For example, "user . risk >= 1.50" becomes "user.risk>=1.5".
Result<std::string, EnterpriseError> canonical_expression(std::string_view text) {
  VERIDED_TRY(tree, parse_text(text));
  return ExpressionWriter().write(**tree);
}

// Parses anew and makes a new evaluator, so the step count starts at zero on each call.
Result<abac::Truth, EnterpriseError> evaluate_expression(std::string_view text, const EvaluationContext& context,
                                                        ExpressionLimits limits) {
  VERIDED_TRY(tree, parse_text(text));
  Evaluator evaluator(context, limits.max_steps);
  return evaluator.truth(**tree, Evaluator::Position::Result);
}

}  // namespace verided::enterprise::policy
