#include "enterprise/policy/expression.hpp"

#include <charconv>
#include <memory>
#include <variant>
#include <vector>

#include "core/text_forms.hpp"
#include "core/utf8.hpp"
#include "enterprise/abac/abac.hpp"

namespace verided::enterprise::policy {

namespace {

using core::Value;

enum class Tok : std::uint8_t {
  Ident, StringLit, IntLit, FloatLit, True, False, Dot, Eq, Ne, Ge, Gt, Le, Lt, And, Or, Not, Eof
};

struct Token {
  Tok kind = Tok::Eof;
  std::string text;  // Ident, StringLit
  std::int64_t int_value = 0;
  double float_value = 0;
};

constexpr std::string_view kTokenNames[] = {"Ident", "StringLit", "IntLit", "FloatLit", "True", "False",
                                            "Dot",   "Eq",        "Ne",     "Ge",       "Gt",   "Le",
                                            "Lt",    "And",       "Or",     "Not",      "Eof"};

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
bool is_word_char(char32_t c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '_'; }

class ExpressionLexer {
 public:
  explicit ExpressionLexer(std::string_view text) : text_(text) {}

  Result<std::vector<Token>, EnterpriseError> tokenize() {
    std::vector<Token> out;
    for (;;) {
      skip_white_space();
      if (at_end()) break;
      auto token = next_token();
      if (!token) return std::unexpected(token.error());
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
    return std::unexpected(expression_error("unexpected character: " + core::text_forms::char_debug(peek(pos_).first)));
  }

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

  Result<Token, EnterpriseError> number() {
    const std::size_t start = pos_;
    std::size_t end = digits_end(pos_);
    if (ascii_at(end) == '.' && is_ascii_digit(static_cast<unsigned char>(ascii_at(end + 1)))) {
      end = digits_end(end + 1);
      Token t{Tok::FloatLit};
      std::from_chars(text_.data() + start, text_.data() + end, t.float_value);
      pos_ = end;
      return t;
    }
    Token t{Tok::IntLit};
    const auto [ptr, ec] = std::from_chars(text_.data() + start, text_.data() + end, t.int_value);
    if (ec != std::errc())
      return std::unexpected(expression_error("invalid integer literal: number too large to fit in target type"));
    pos_ = end;
    return t;
  }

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

struct VarExpr {
  std::string name;
  std::optional<std::string> field;
};
struct CompareExpr {
  ExprPtr left;
  Tok op;
  ExprPtr right;
};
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

class ExpressionParser {
 public:
  explicit ExpressionParser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  Result<ExprPtr, EnterpriseError> parse() {
    auto expr = or_chain();
    if (!expr) return expr;
    if (current().kind != Tok::Eof)
      return std::unexpected(expression_error("unexpected token after expression: " + token_debug(current())));
    return expr;
  }

 private:
  const Token& current() const {
    static const Token kEof{};
    return pos_ < tokens_.size() ? tokens_[pos_] : kEof;
  }
  Token take() {
    Token t = current();
    ++pos_;
    return t;
  }

  Result<ExprPtr, EnterpriseError> or_chain() {
    auto left = and_chain();
    if (!left) return left;
    while (current().kind == Tok::Or) {
      ++pos_;
      auto right = and_chain();
      if (!right) return right;
      left = make_expr(BinaryExpr{false, std::move(*left), std::move(*right)});
    }
    return left;
  }

  Result<ExprPtr, EnterpriseError> and_chain() {
    auto left = unary();
    if (!left) return left;
    while (current().kind == Tok::And) {
      ++pos_;
      auto right = unary();
      if (!right) return right;
      left = make_expr(BinaryExpr{true, std::move(*left), std::move(*right)});
    }
    return left;
  }

  Result<ExprPtr, EnterpriseError> unary() {
    if (current().kind != Tok::Not) return comparison();
    ++pos_;
    auto inner = unary();
    if (!inner) return inner;
    return make_expr(NotExpr{std::move(*inner)});
  }

  Result<ExprPtr, EnterpriseError> comparison() {
    auto left = value();
    if (!left) return left;
    if (!is_compare_op(current().kind)) return left;
    const Tok op = take().kind;
    auto right = value();
    if (!right) return right;
    return make_expr(CompareExpr{std::move(*left), op, std::move(*right)});
  }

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

  Result<ExprPtr, EnterpriseError> variable(std::string name) {
    if (current().kind != Tok::Dot) return make_expr(VarExpr{std::move(name), std::nullopt});
    ++pos_;
    if (current().kind != Tok::Ident) return std::unexpected(expression_error("expected identifier after '.'"));
    return make_expr(VarExpr{std::move(name), take().text});
  }

  std::vector<Token> tokens_;
  std::size_t pos_ = 0;
};

// ---- evaluation ----

Value resolve(const VarExpr& v, const EvaluationContext& ctx) {
  if (v.field) {
    if (v.name == "user") {
      if (*v.field == "user_id") return Value::from_str(ctx.user.user_id);
      const Value* found = ctx.user.attributes.find(*v.field);
      return found != nullptr ? *found : Value();
    }
    if (v.name == "env") {
      const Value* found = ctx.environment.find(*v.field);
      return found != nullptr ? *found : Value();
    }
    return Value();
  }
  if (v.name == "action") return Value::from_str(ctx.action);
  if (v.name == "resource") return Value::from_str(ctx.resource);
  return Value();
}

bool compare_values(const Value& a, Tok op, const Value& b) {
  using abac::AbacOperator;
  switch (op) {
    case Tok::Eq: return abac::abac_values_equal(a, b);
    case Tok::Ne: return !abac::abac_values_equal(a, b);
    case Tok::Gt: return abac::evaluate_operator(AbacOperator::GreaterThan, a, b);
    case Tok::Ge: return abac::evaluate_operator(AbacOperator::GreaterThanOrEqual, a, b);
    case Tok::Lt: return abac::evaluate_operator(AbacOperator::LessThan, a, b);
    case Tok::Le: return abac::evaluate_operator(AbacOperator::LessThanOrEqual, a, b);
    default: return false;
  }
}

Result<Value, EnterpriseError> evaluate_node(const PolicyExpr& expr, const EvaluationContext& ctx);

Result<Value, EnterpriseError> evaluate_compare(const CompareExpr& c, const EvaluationContext& ctx) {
  auto left = evaluate_node(*c.left, ctx);
  if (!left) return left;
  auto right = evaluate_node(*c.right, ctx);
  if (!right) return right;
  return Value(compare_values(*left, c.op, *right));
}

Result<Value, EnterpriseError> evaluate_binary(const BinaryExpr& b, const EvaluationContext& ctx) {
  auto left = evaluate_node(*b.left, ctx);
  if (!left) return left;
  auto right = evaluate_node(*b.right, ctx);
  if (!right) return right;
  if (!left->is_bool() || !right->is_bool())
    return std::unexpected(expression_error(b.is_and ? "AND requires boolean operands" : "OR requires boolean operands"));
  return Value(b.is_and ? left->as_bool() && right->as_bool() : left->as_bool() || right->as_bool());
}

Result<Value, EnterpriseError> evaluate_node(const PolicyExpr& expr, const EvaluationContext& ctx) {
  if (const auto* literal = std::get_if<Value>(&expr.node)) return *literal;
  if (const auto* var = std::get_if<VarExpr>(&expr.node)) return resolve(*var, ctx);
  if (const auto* cmp = std::get_if<CompareExpr>(&expr.node)) return evaluate_compare(*cmp, ctx);
  if (const auto* bin = std::get_if<BinaryExpr>(&expr.node)) return evaluate_binary(*bin, ctx);
  auto inner = evaluate_node(*std::get<NotExpr>(expr.node).inner, ctx);
  if (!inner) return inner;
  if (!inner->is_bool()) return std::unexpected(expression_error("NOT requires a boolean operand"));
  return Value(!inner->as_bool());
}

Result<void, EnterpriseError> check_length(std::string_view text) {
  if (text.empty()) return std::unexpected(expression_error("expression must not be empty"));
  if (text.size() > kMaxExpressionBytes)
    return std::unexpected(expression_error("expression exceeds maximum length of " +
                                            std::to_string(kMaxExpressionBytes) + " characters (got " +
                                            std::to_string(text.size()) + ")"));
  return {};
}

Result<ExprPtr, EnterpriseError> parse_text(std::string_view text) {
  if (auto ok = check_length(text); !ok) return std::unexpected(ok.error());
  auto tokens = ExpressionLexer(text).tokenize();
  if (!tokens) return std::unexpected(tokens.error());
  return ExpressionParser(std::move(*tokens)).parse();
}

}  // namespace

Result<void, EnterpriseError> validate_expression(std::string_view text) {
  auto tree = parse_text(text);
  if (!tree) return std::unexpected(tree.error());
  return {};
}

Result<bool, EnterpriseError> evaluate_expression(std::string_view text, const EvaluationContext& context) {
  auto tree = parse_text(text);
  if (!tree) return std::unexpected(tree.error());
  auto value = evaluate_node(**tree, context);
  if (!value) return std::unexpected(value.error());
  if (!value->is_bool())
    return std::unexpected(expression_error("expression must evaluate to a boolean, got " + value->debug()));
  return value->as_bool();
}

}  // namespace verided::enterprise::policy
