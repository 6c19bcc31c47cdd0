// Filter expressions: a small boolean language over workflow values, written as an Object
// ("and", "or", "not", or a condition of "field", "op" and "value") and parsed once into a
// tree that is evaluated against one item at a time. Errors are NodeErrors a node returns
// unchanged. Parsed trees are immutable and may be evaluated from any thread at once.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.hpp"
#include "core/value.hpp"
#include "workflow/node_error.hpp"

namespace verided::nodes::filter {

enum class FilterOp { Equals, NotEquals, Contains, Gt, Gte, Lt, Lte, Regex, InList };

// Expressions come from workflow data; a deeper one is refused rather than risk the stack
// in parsing, copying, evaluating or freeing it.
inline constexpr std::size_t kMaxExpressionDepth = 128;

class FilterExpr {
 public:
  struct And {
    std::vector<FilterExpr> children;
  };
  struct Or {
    std::vector<FilterExpr> children;
  };
  struct Not {
    std::shared_ptr<const FilterExpr> child;  // never null; shared because the tree is immutable
  };
  struct Condition {
    std::string field;
    FilterOp op;
    core::Value operand;
  };

  // Reads "and", then "or", then "not", then a condition; the first key present decides.
  static Result<FilterExpr, workflow::NodeError> parse(const core::Value& expression);

  // Whether the item satisfies the expression; only "regex" conditions can fail.
  Result<bool, workflow::NodeError> evaluate(const core::Value& item) const;

  const std::variant<And, Or, Not, Condition>& form() const { return form_; }

 private:
  explicit FilterExpr(std::variant<And, Or, Not, Condition> form) : form_(std::move(form)) {}
  static Result<FilterExpr, workflow::NodeError> parse_at(const core::Value& expression, std::size_t depth);

  std::variant<And, Or, Not, Condition> form_;
};

}  // namespace verided::nodes::filter
