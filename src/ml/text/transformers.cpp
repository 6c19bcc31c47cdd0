/*
 * Wraps the text configurations as pipeline steps and registers a builder for four of them. A
 * builder starts from a default configuration, runs a non-empty parameter map through with_params
 * and boxes the result with transformer_box. Data in a DataSet flows only through the tf-idf
 * boxes: count_matrix_of turns it into a row-major sparse matrix, the unfitted box fits on that
 * and hands back a separate fitted box with the weighted matrix, and sparse_result repacks the
 * output. Vectorizer boxes carry a configuration but refuse data, so documents go through
 * text_fit_transform instead. Failures travel back as MlError values, and the boxes' methods are
 * const, so a fit leaves its box unchanged.
 */
#include "ml/text/transformers.hpp"

#include <array>

#include <fmt/format.h>

namespace verided::ml::text {

namespace {

using core::DataSet;
using core::ParamMap;
using pipeline::DynTransformer;
using FitTransformed = DynTransformer::FitTransformed;

// Passes an error on from a function whose own Result holds a configuration, where the
// Result<void> cannot be returned directly. It expands to a bare if, so an else written straight
// after it would attach to that hidden if.
#define VERIDED_TRY_PARAM(expr) \
  if (auto ok = (expr); !ok) return unexpected(ok.error())

// Stops at the first key that fails, with earlier fields already written into next. That is
// harmless here because callers pass a working copy and drop it on error. A TfidfVectorizer also
// binds to this reference, so both vectorizers share these keys.
Result<void, MlError> read_counting(const ParamMap& map, CountVectorizer& next) {
  if (auto ok = core::read_param(map, "lowercase", next.lowercase); !ok) return ok;
  if (auto ok = core::read_param(map, "binary", next.binary); !ok) return ok;
  if (auto ok = core::read_param(map, "ngram_range_min", next.min_n); !ok) return ok;
  if (auto ok = core::read_param(map, "ngram_range_max", next.max_n); !ok) return ok;
  return core::read_param(map, "max_features", next.max_features);
}

// Takes the three flags by reference rather than a configuration, because TfidfVectorizer and
// TfidfTransformer both call it with their own fields.
Result<void, MlError> read_weighting(const ParamMap& map, bool& use_idf, bool& smooth_idf,
                                     bool& sublinear_tf) {
  if (auto ok = core::read_param(map, "use_idf", use_idf); !ok) return ok;
  if (auto ok = core::read_param(map, "smooth_idf", smooth_idf); !ok) return ok;
  return core::read_param(map, "sublinear_tf", sublinear_tf);
}

std::string text_input_message(std::string_view type) {
  return fmt::format(
      "{} requires text input \u2014 pass a list of strings, not a numeric array",
      type);
}

// A vectorizer as a pipeline step: it needs documents, so both DataSet entries refuse
// without looking at the data.
template <class Config>
class VectorizerBox final : public DynTransformer {
 public:
  VectorizerBox(Config config, std::string_view name) : config_(std::move(config)), name_(name) {}

  Result<FitTransformed, MlError> dyn_fit_transform(
      const DataSet&, std::optional<core::VectorView>) const override {
    return unexpected(MlError::invalid_input(text_input_message(name_)));
  }
  // This entry reports not_fitted, while the fitting entry reports invalid_input, so a caller can
  // tell the two refusals apart by kind.
  Result<DataSet, MlError> dyn_transform(const DataSet&) const override {
    return unexpected(MlError::not_fitted(
        fmt::format("{} has not been fitted \u2014 call fit or fit_transform first", name_)));
  }
  std::unique_ptr<DynTransformer> clone_box() const override {
    return std::make_unique<VectorizerBox>(config_, name_);
  }

 private:
  Config config_;
  // A view, not a copy: the text must outlive the box and its clones. transformer_box meets this
  // by passing string literals.
  std::string_view name_;
};

// Names are carried over only from sparse input; a dense input yields a result without names, even
// though its columns are counted the same way.
DataSet sparse_result(SparseMatrix matrix, const DataSet& input) {
  core::FeatureNames names = input.is_dense() ? std::nullopt : input.feature_names();
  return DataSet(DataSet::Sparse{std::move(matrix), std::move(names)});
}

// Holds the result of a finished fit. dyn_transform only reads it, so it can be applied to one
// DataSet after another, while fitting again is refused.
class FittedTfidfBox final : public DynTransformer {
 public:
  explicit FittedTfidfBox(FittedTfidfTransformer fitted) : fitted_(std::move(fitted)) {}

  Result<FitTransformed, MlError> dyn_fit_transform(
      const DataSet&, std::optional<core::VectorView>) const override {
    return unexpected(
        MlError::not_fitted("FittedTfidfTransformer is already fitted \u2014 use dyn_transform"));
  }
  Result<DataSet, MlError> dyn_transform(const DataSet& x) const override {
    auto counts = count_matrix_of(x);
    if (!counts) return unexpected(counts.error());
    auto weighted = fitted_.transform(*counts);
    if (!weighted) return unexpected(weighted.error());
    return sparse_result(std::move(*weighted), x);
  }
  std::unique_ptr<DynTransformer> clone_box() const override {
    return std::make_unique<FittedTfidfBox>(fitted_);
  }

 private:
  FittedTfidfTransformer fitted_;
};

class TfidfTransformerBox final : public DynTransformer {
 public:
  explicit TfidfTransformerBox(TfidfTransformer config) : config_(config) {}

  // Converts the input once and uses the same counts for both fit and transform. The fitted state
  // moves into a new FittedTfidfBox, so this box stays an unfitted configuration that can be
  // fitted again; the optional target is ignored.
  Result<FitTransformed, MlError> dyn_fit_transform(
      const DataSet& x, std::optional<core::VectorView>) const override {
    auto counts = count_matrix_of(x);
    if (!counts) return unexpected(counts.error());
    auto fitted = config_.fit(*counts);
    if (!fitted) return unexpected(fitted.error());
    auto weighted = fitted->transform(*counts);
    if (!weighted) return unexpected(weighted.error());
    // The weighted matrix was computed above from the fitted object, so moving that object into
    // its box here is too late to affect it.
    return FitTransformed{std::make_unique<FittedTfidfBox>(std::move(*fitted)),
                          sparse_result(std::move(*weighted), x)};
  }
  Result<DataSet, MlError> dyn_transform(const DataSet&) const override {
    return unexpected(pipeline::unfitted_transformer_error());
  }
  std::unique_ptr<DynTransformer> clone_box() const override {
    return std::make_unique<TfidfTransformerBox>(config_);
  }

 private:
  TfidfTransformer config_;
};

// Validates a compressed sparse matrix and returns a row-major copy whose indptr starts at 0. The
// checks build on each other: the length check makes front() and back() valid, the ordering check
// keeps the later unsigned subtractions from wrapping, and the bounds checks come before any index
// is used as a position.
Result<SparseMatrix, MlError> checked_row_major(const SparseMatrix& m) {
  const bool by_rows = m.order == SparseMatrix::Order::RowMajor;
  const std::size_t outer = by_rows ? m.rows : m.cols;
  const std::size_t inner = by_rows ? m.cols : m.rows;
  SparseMatrix out;
  out.rows = m.rows;
  out.cols = m.cols;
  // With all three arrays empty the matrix counts as all zeros, even though indptr lacks its usual
  // outer + 1 entries. Each row then gets an empty range.
  if (m.indptr.empty() && m.indices.empty() && m.data.empty()) {
    out.indptr.assign(m.rows + 1, 0);
    return out;
  }
  if (m.indptr.size() != outer + 1) {
    return unexpected(MlError::invalid_input(fmt::format(
        "sparse matrix indptr has {} entries, expected {}", m.indptr.size(), outer + 1)));
  }
  for (std::size_t i = 1; i < m.indptr.size(); ++i) {
    if (m.indptr[i] < m.indptr[i - 1]) {
      return unexpected(MlError::invalid_input("sparse matrix indptr decreases"));
    }
  }
  // indptr may start above 0; indices and data are still read from their own beginning. For
  // example, {4, 6, 7} gives base 4 and stored 3, and becomes {0, 2, 3}. Entries beyond stored are
  // left out of the copy.
  const std::size_t base = m.indptr.front();
  const std::size_t stored = m.indptr.back() - base;
  if (stored > m.indices.size() || stored > m.data.size()) {
    return unexpected(MlError::invalid_input(
        fmt::format("sparse matrix indptr ends at {}, past its {} stored values", stored,
                    std::min(m.indices.size(), m.data.size()))));
  }
  // For column-major input inner is the row count, so this check also keeps the bucketing below
  // from writing outside out.indptr.
  for (std::size_t k = 0; k < stored; ++k) {
    if (m.indices[k] >= inner) {
      return unexpected(MlError::invalid_input(fmt::format(
          "sparse matrix index {} out of range ({} inner positions)", m.indices[k], inner)));
    }
  }
  if (by_rows) {
    out.indptr.reserve(m.indptr.size());
    for (std::size_t p : m.indptr) out.indptr.push_back(p - base);
    // Row-major entries keep the order they came in; columns within a row are not sorted here.
    out.indices.assign(m.indices.begin(), m.indices.begin() + stored);
    out.data.assign(m.data.begin(), m.data.begin() + stored);
    return out;
  }
  // Column-major: bucket the values by row; scanning columns in order keeps each row's
  // columns ascending.
  out.indptr.assign(m.rows + 1, 0);
  // Counts go one slot late so that the running sum turns them into row starts. With 3 rows,
  // column indptr {0, 2, 3}, row indices {0, 2, 0} and data {5, 6, 7}, the counts {0, 2, 0, 1}
  // become {0, 2, 2, 3}.
  for (std::size_t k = 0; k < stored; ++k) ++out.indptr[m.indices[k] + 1];
  for (std::size_t r = 0; r < m.rows; ++r) out.indptr[r + 1] += out.indptr[r];
  out.indices.resize(stored);
  out.data.resize(stored);
  // One write cursor per row, starting at the row's first slot; the final end offset has no row
  // and is dropped. In the example the cursors start at {0, 2, 2}, and the loop produces columns
  // {0, 1, 0} with data {5, 7, 6}.
  std::vector<std::size_t> next(out.indptr.begin(), out.indptr.end() - 1);
  for (std::size_t c = 0; c < m.cols; ++c) {
    for (std::size_t k = m.indptr[c] - base; k < m.indptr[c + 1] - base; ++k) {
      const std::size_t at = next[m.indices[k]]++;
      out.indices[at] = c;
      out.data[at] = m.data[k];
    }
  }
  return out;
}

// The overloads of with_params and transformer_box are chosen by Config, so a new registered type
// needs both. Errors from with_params are returned before any box is made.
template <class Config>
Result<std::unique_ptr<DynTransformer>, MlError> build(const ParamMap& map) {
  Config config;
  if (map.empty()) return transformer_box(config);
  auto applied = with_params(config, map);
  if (!applied) return unexpected(applied.error());
  return transformer_box(*applied);
}

ParamMap no_params() { return {}; }

// Has static storage, so the span returned by transformer_registrations stays valid for the whole
// program.
constexpr std::array kRegistrations{
    pipeline::TransformerRegistration{"CountVectorizer", build<CountVectorizer>, no_params},
    pipeline::TransformerRegistration{"TfidfVectorizer", build<TfidfVectorizer>, no_params},
    pipeline::TransformerRegistration{"TfidfTransformer", build<TfidfTransformer>, no_params},
    pipeline::TransformerRegistration{"HashingVectorizer", build<HashingVectorizer>, no_params},
};

}  // namespace

// Like the other overloads, edits a copy: on an error the caller's configuration is untouched and
// no half-updated one escapes.
Result<CountVectorizer, MlError> with_params(const CountVectorizer& config, const ParamMap& map) {
  CountVectorizer next = config;
  VERIDED_TRY_PARAM(read_counting(map, next));
  return next;
}

Result<TfidfVectorizer, MlError> with_params(const TfidfVectorizer& config, const ParamMap& map) {
  TfidfVectorizer next = config;
  VERIDED_TRY_PARAM(read_counting(map, next));
  VERIDED_TRY_PARAM(read_weighting(map, next.use_idf, next.smooth_idf, next.sublinear_tf));
  return next;
}

Result<TfidfTransformer, MlError> with_params(const TfidfTransformer& config, const ParamMap& map) {
  TfidfTransformer next = config;
  VERIDED_TRY_PARAM(read_weighting(map, next.use_idf, next.smooth_idf, next.sublinear_tf));
  // Without this key the norm already in the configuration stays. The match is case-sensitive, so
  // "L2" is rejected as an invalid parameter.
  if (map.contains("norm")) {
    std::string text;
    VERIDED_TRY_PARAM(core::read_param(map, "norm", text));
    if (text == "l1") {
      next.norm = Norm::L1;
    } else if (text == "l2") {
      next.norm = Norm::L2;
    } else if (text == "none") {
      next.norm = Norm::None;
    } else {
      return unexpected(MlError::invalid_parameter(
          "norm", fmt::format("expected 'l1', 'l2', or 'none', got '{}'", text)));
    }
  }
  return next;
}

Result<HashingVectorizer, MlError> with_params(const HashingVectorizer& config,
                                               const ParamMap& map) {
  HashingVectorizer next = config;
  VERIDED_TRY_PARAM(core::read_param(map, "lowercase", next.lowercase));
  VERIDED_TRY_PARAM(core::read_param(map, "alternate_sign", next.alternate_sign));
  VERIDED_TRY_PARAM(core::read_param(map, "n_features", next.n_features));
  VERIDED_TRY_PARAM(core::read_param(map, "ngram_range_min", next.min_n));
  VERIDED_TRY_PARAM(core::read_param(map, "ngram_range_max", next.max_n));
  return next;
}

// Unlike the boxes, this returns the concrete fitted type next to the matrix, so the caller can
// keep it for later documents.
Result<std::pair<FittedCountVectorizer, SparseMatrix>, MlError> text_fit_transform(
    const CountVectorizer& config, std::span<const std::string> documents) {
  return config.fit_transform(documents);
}

Result<std::pair<FittedTfidfVectorizer, SparseMatrix>, MlError> text_fit_transform(
    const TfidfVectorizer& config, std::span<const std::string> documents) {
  return config.fit_transform(documents);
}

Result<std::pair<FittedHashingVectorizer, SparseMatrix>, MlError> text_fit_transform(
    const HashingVectorizer& config, std::span<const std::string> documents) {
  return config.fit_transform(documents);
}

std::unique_ptr<DynTransformer> transformer_box(const CountVectorizer& config) {
  return std::make_unique<VectorizerBox<CountVectorizer>>(config, "CountVectorizer");
}
std::unique_ptr<DynTransformer> transformer_box(const TfidfVectorizer& config) {
  return std::make_unique<VectorizerBox<TfidfVectorizer>>(config, "TfidfVectorizer");
}
std::unique_ptr<DynTransformer> transformer_box(const HashingVectorizer& config) {
  return std::make_unique<VectorizerBox<HashingVectorizer>>(config, "HashingVectorizer");
}
std::unique_ptr<DynTransformer> transformer_box(const TfidfTransformer& config) {
  return std::make_unique<TfidfTransformerBox>(config);
}
// Copies the fitted state into the box, so the caller keeps its own object.
std::unique_ptr<DynTransformer> transformer_box(const FittedTfidfTransformer& fitted) {
  return std::make_unique<FittedTfidfBox>(fitted);
}

// The dense branch builds the rows in order. For {{0, 2}, {3, 0}} it gives indptr {0, 1, 2},
// indices {1, 0} and data {2, 3}.
Result<SparseMatrix, MlError> count_matrix_of(const DataSet& data) {
  if (const core::Matrix* dense = data.dense_values()) {
    SparseMatrix out;
    out.rows = dense->rows();
    out.cols = dense->cols();
    out.indptr.reserve(out.rows + 1);
    out.indptr.push_back(0);
    for (std::size_t i = 0; i < out.rows; ++i) {
      for (std::size_t j = 0; j < out.cols; ++j) {
        const double v = (*dense)(i, j);
        // Negative zero compares equal to 0.0 and is skipped too.
        if (v == 0.0) continue;
        out.indices.push_back(j);
        out.data.push_back(v);
      }
      // Runs once per row even if nothing was stored, so an empty row repeats the previous offset
      // and indptr ends with rows + 1 entries.
      out.indptr.push_back(out.indices.size());
    }
    return out;
  }
  // Reached only when there are no dense values; the dereference relies on such a DataSet holding
  // a sparse matrix.
  return checked_row_major(*data.sparse_values());
}

std::span<const pipeline::TransformerRegistration> transformer_registrations() {
  return kRegistrations;
}

}  // namespace verided::ml::text

#undef VERIDED_TRY_PARAM
