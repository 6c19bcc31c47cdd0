/*
 * Turns categorical values into numbers: a block of 0/1 columns per input column, one code per
 * cell, or one code per label of a target vector. Fitting collects the distinct keys, and a key's
 * position among them becomes its code or decides its column within the block. The transforms look
 * each value up again; one without a position is an error unless a feature encoder was set to
 * tolerate it.
 */
#include "ml/preprocessing/encoders.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "core/saturating.hpp"
#include "core/text_forms.hpp"
#include "ml/preprocessing/internal/common.hpp"

namespace verided::ml::preprocessing {
namespace {

MlError unknown_category(double key, std::size_t feature) {
  return MlError::invalid_input(fmt::format("unknown category {} in feature {}",
                                            verided::core::text_forms::float_display(key), feature));
}

MlError unknown_label(double label) {
  return MlError::invalid_input(fmt::format("unknown label {} \u2014 was not seen during fit",
                                            verided::core::text_forms::float_display(label)));
}

core::ClassIndex positions_of(const std::vector<double>& keys) { return core::ClassIndex(keys); }

// Whether the column's first category is left out of its block.
bool drops_first(DropPolicy drop, std::size_t count) {
  // The count is taken after the frequency and size limits, so IfBinary can apply to a column that
  // had more than two values. First also answers true for a count of 0, so callers test for an
  // empty list before subtracting 1.
  return drop == DropPolicy::First || (drop == DropPolicy::IfBinary && count == 2);
}

}  // namespace

double category_key(double v) { return core::class_label(v); }

// --- OneHotEncoder ----------------------------------------------------------------------------

Result<FittedOneHotEncoder, MlError> OneHotEncoder::fit(MatrixView x) const {
  FittedOneHotEncoder fitted;
  fitted.categories.resize(x.cols);
  for (std::size_t j = 0; j < x.cols; ++j) {
    std::map<double, std::size_t, core::ClassOrder> counts;
    for (std::size_t i = 0; i < x.rows; ++i) {
      const double v = x(i, j);
      if (!std::isfinite(v)) {
        return std::unexpected(
            MlError::invalid_input("OneHotEncoder does not support NaN or Inf values"));
      }
      ++counts[category_key(v)];
    }
    std::vector<std::pair<double, std::size_t>> kept(counts.begin(), counts.end());
    if (min_frequency) {
      const double m = *min_frequency;
      // Below 1 the setting is a share of the rows, rounded up; from 1 on it is a row count, cut
      // to a whole number. With 10 rows, 0.25 gives 2.5 and so a threshold of 3, while 2.7 gives 2
      // and 1.0 means one row.
      const double threshold = m < 1.0 ? std::ceil(static_cast<double>(x.rows) * m) : std::trunc(m);
      const std::size_t t = verided::core::saturating_cast<std::size_t>(threshold);
      // A removed category is not pooled with others: transform treats it as unknown, even in the
      // rows used for fitting.
      std::erase_if(kept, [t](const auto& entry) { return entry.second < t; });
    }
    if (max_categories && kept.size() > *max_categories) {
      // Ranks by count, ties by ClassOrder, to choose what stays, then restores ClassOrder. With
      // counts 3, 5, 3 and a limit of 2 the ranking is second, first, third; the third goes and
      // the other two return to their old order.
      std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : core::ClassOrder{}(a.first, b.first);
      });
      kept.resize(*max_categories);
      std::sort(kept.begin(), kept.end(),
                [](const auto& a, const auto& b) { return core::ClassOrder{}(a.first, b.first); });
    }
    for (const auto& entry : kept) fitted.categories[j].push_back(entry.first);
  }
  fitted.n_features = x.cols;
  fitted.ignore_unknown = ignore_unknown;
  fitted.drop = drop;
  return fitted;
}

std::size_t FittedOneHotEncoder::output_width() const {
  std::size_t width = 0;
  for (const auto& keys : categories) width += drops_first(drop, keys.size()) && !keys.empty() ? keys.size() - 1 : keys.size();
  return width;
}

Result<Matrix, MlError> FittedOneHotEncoder::transform(MatrixView x) const {
  if (auto ok = internal::check_columns(n_features, x); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // offsets[j] is the first output column of input column j, and the last element is the total
  // width. With 3, 2 and 4 categories, IfBinary gives widths 3, 1, 4 and offsets 0, 3, 4, 8.
  std::vector<std::size_t> offsets(n_features + 1, 0);
  for (std::size_t j = 0; j < n_features; ++j) {
    const std::size_t c = categories[j].size();
    const std::size_t width = drops_first(drop, c) ? (c == 0 ? 0 : c - 1) : c;
    offsets[j + 1] = offsets[j] + width;
  }
  Matrix out(x.rows, offsets[n_features]);
  for (std::size_t j = 0; j < n_features; ++j) {
    const auto lookup = positions_of(categories[j]);
    const bool dropped = drops_first(drop, categories[j].size());
    for (std::size_t i = 0; i < x.rows; ++i) {
      const double key = category_key(x(i, j));
      const auto found = lookup.find(key);
      if (!found) {
        // The row's block stays all zeros, which with a dropped first category is also how that
        // category is encoded.
        if (ignore_unknown) continue;
        return std::unexpected(unknown_category(key, j));
      }
      const std::size_t p = *found;
      if (dropped) {
        // Position 0 writes nothing and the rest move one column left, so position 2 lands in
        // column 1 of the block.
        if (p > 0) out(i, offsets[j] + p - 1) = 1.0;
      } else {
        out(i, offsets[j] + p) = 1.0;
      }
    }
  }
  return out;
}

// --- OrdinalEncoder ---------------------------------------------------------------------------

FittedOrdinalEncoder OrdinalEncoder::fit(MatrixView x) const {
  FittedOrdinalEncoder fitted;
  fitted.categories.resize(x.cols);
  fitted.lookup.resize(x.cols);
  for (std::size_t j = 0; j < x.cols; ++j) {
    // One index yields both the lookup and the category list, which ties the codes to
    // categories[j].
    fitted.lookup[j] = core::ClassIndex(x.col(j));
    fitted.categories[j] = fitted.lookup[j].labels();
  }
  fitted.n_features = x.cols;
  fitted.unknown_as_nan = unknown_as_nan;
  return fitted;
}

Result<Matrix, MlError> FittedOrdinalEncoder::transform(MatrixView x) const {
  if (auto ok = internal::check_columns(n_features, x); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  Matrix out(x.rows, n_features);
  for (std::size_t j = 0; j < n_features; ++j) {
    for (std::size_t i = 0; i < x.rows; ++i) {
      const double key = category_key(x(i, j));
      const auto found = lookup[j].find(key);
      if (found) {
        out(i, j) = static_cast<double>(*found);
      } else if (unknown_as_nan) {
        out(i, j) = std::nan("");
      } else {
        // Columns are walked one at a time, so an unknown value in column 0 is reported before one
        // in an earlier row of column 1.
        return std::unexpected(unknown_category(key, j));
      }
    }
  }
  return out;
}

// --- LabelEncoder -----------------------------------------------------------------------------

Result<FittedLabelEncoder, MlError> LabelEncoder::fit(VectorView y) {
  if (y.size == 0) return std::unexpected(MlError::invalid_input("y has 0 samples"));
  return FittedLabelEncoder{core::ClassIndex(y)};
}

Result<std::vector<double>, MlError> FittedLabelEncoder::transform(VectorView y) const {
  std::vector<double> out(y.size);
  for (std::size_t i = 0; i < y.size; ++i) {
    const auto found = classes.find(y[i]);
    if (!found) return std::unexpected(unknown_label(y[i]));
    out[i] = static_cast<double>(*found);
  }
  return out;
}

Result<std::vector<double>, MlError> FittedLabelEncoder::inverse_transform(VectorView codes) const {
  std::vector<double> out(codes.size);
  const double count = static_cast<double>(classes.size());
  for (std::size_t i = 0; i < codes.size; ++i) {
    const double code = codes[i];
    // Only whole codes below the class count name a class: a NaN, negative or fractional
    // code is refused rather than truncated onto some other class.
    if (!(code >= 0.0 && code < count && std::trunc(code) == code)) {
      return std::unexpected(MlError::invalid_input(
          fmt::format("encoded value {} out of range \u2014 only {} classes known",
                      verided::core::text_forms::float_display(code), classes.size())));
    }
    // The cast has to follow the range check, because converting a NaN or an out-of-range double
    // to an integer type is undefined.
    out[i] = classes.label(static_cast<std::size_t>(code));
  }
  return out;
}

Result<Matrix, MlError> FittedLabelEncoder::binarize(VectorView y) const {
  std::vector<std::size_t> positions(y.size);
  for (std::size_t i = 0; i < y.size; ++i) {
    const auto found = classes.find(y[i]);
    if (!found) return std::unexpected(unknown_label(y[i]));
    positions[i] = *found;
  }
  const std::size_t c = classes.size();
  if (c <= 2) {
    // Up to two classes share one column. With two, 1.0 marks the second class; with a single
    // class position 0 counts as positive, so each row becomes 1.0.
    const std::size_t positive = c == 2 ? 1 : 0;
    Matrix out(y.size, 1);
    for (std::size_t i = 0; i < y.size; ++i) out(i, 0) = positions[i] == positive ? 1.0 : 0.0;
    return out;
  }
  Matrix out(y.size, c);
  for (std::size_t i = 0; i < y.size; ++i) out(i, positions[i]) = 1.0;
  return out;
}

}  // namespace verided::ml::preprocessing
