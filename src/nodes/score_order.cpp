/*
 * Orders values and ranks scored results so that NaN has a fixed place. `value_nan_last` walks two
 * values together, calling itself on nested arrays and objects until something differs. The
 * ranking reads a score from each result, sorts small keys and then moves the results into that
 * order.
 */
#include "nodes/score_order.hpp"

#include <algorithm>

namespace verided::nodes::score_order {

std::weak_ordering value_nan_last(const core::Value& a, const core::Value& b) {
  // Settles mixed kinds first, so the accessors below are called on two values of the same kind.
  // An Integer and a Float are ordered by kind, not by number.
  if (a.kind() != b.kind()) return a.kind() <=> b.kind();
  switch (a.kind()) {
    case core::Value::Kind::Float:
      return float_nan_last(a.as_float(), b.as_float());
    case core::Value::Kind::Array: {
      const core::Array& x = a.as_array();
      const core::Array& y = b.as_array();
      const std::size_t n = std::min(x.size(), y.size());
      for (std::size_t i = 0; i < n; ++i) {
        // The first difference decides: [1.0, NaN] comes after [1.0, 2.0]. If the common part is
        // equal, the shorter array goes first.
        if (const auto c = value_nan_last(x[i], y[i]); c != 0) return c;
      }
      return x.size() <=> y.size();
    }
    case core::Value::Kind::Object: {
      const auto& x = a.as_object().entries();
      const auto& y = b.as_object().entries();
      const std::size_t n = std::min(x.size(), y.size());
      for (std::size_t i = 0; i < n; ++i) {
        // Keys are compared before values at each position, so a value counts only once its keys
        // match.
        if (const auto c = x[i].first.view() <=> y[i].first.view(); c != 0) return c;
        if (const auto c = value_nan_last(x[i].second, y[i].second); c != 0) return c;
      }
      return x.size() <=> y.size();
    }
    default: {
      // No NaN can decide between the remaining kinds.
      const std::partial_ordering c = core::Value::compare(a, b);
      return c < 0 ? std::weak_ordering::less : c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent;
    }
  }
}

double result_score(const core::Value& result) {
  if (!result.is_object()) return 0.0;
  const core::Value* score = result.as_object().find("score");
  return score != nullptr && score->is_float() ? score->as_float() : 0.0;
}

void sort_by_score_descending(std::vector<core::Value>& results) {
  // Score each result once; the sort then moves whole values by the cached key.
  std::vector<std::pair<double, std::size_t>> keys;
  keys.reserve(results.size());
  for (std::size_t i = 0; i < results.size(); ++i) keys.emplace_back(result_score(results[i]), i);
  // Only the scores are compared, and stability keeps ties in input order: scores 0.2, 0.9, 0.9
  // give indexes 1, 2, 0.
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return score_before(a.first, b.first); });
  std::vector<core::Value> sorted;
  sorted.reserve(results.size());
  // Every index occurs once among the keys, so no result is moved from twice.
  for (const auto& [score, index] : keys) sorted.push_back(std::move(results[index]));
  results = std::move(sorted);
}

}  // namespace verided::nodes::score_order
