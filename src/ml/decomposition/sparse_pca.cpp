/*
 * Learns a dictionary of atoms from centred data and codes samples as sparse combinations of them.
 * A fit validates and centres its input, then alternates coding all samples with re-estimating the
 * atoms, and stores the atoms together with the column means. A transform subtracts those stored
 * means before coding, so new rows are measured from the same origin as the training rows. The two
 * models share the validation, learning and parameter code and part ways only in what they keep
 * for transform and which coder it runs. A requested interrupt ends the learning loop early, and
 * the fits then report it as an error.
 */
#include "ml/decomposition/sparse_pca.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/saturating.hpp"
#include "ml/core/checks.hpp"
#include "ml/core/interrupt.hpp"
#include "ml/core/rng.hpp"
#include "ml/decomposition/internal/dense.hpp"
#include "ml/decomposition/internal/params.hpp"

namespace verided::ml::decomposition {

namespace {

using internal::RowMajor;

// Data with its column means already subtracted, kept beside those means so that the fitted state
// can repeat the shift.
struct Centred {
  RowMajor values;
  std::vector<double> mean;
};

// The finite check comes first, so a NaN input is reported even when n_components is wrong as
// well. The row check must come before the means, which have no value for zero rows.
Result<Centred, MlError> checked_and_centred(const DecompositionModel& config, MatrixView x) {
  if (auto finite = core::check_finite(x); !finite) return unexpected(finite.error());
  if (config.n_components == 0) {
    return unexpected(MlError::invalid_parameter("n_components", "must be >= 1"));
  }
  if (config.n_components > x.cols) {
    return unexpected(MlError::invalid_parameter(
        "n_components",
        fmt::format("must be <= n_features ({}), got {}", x.cols, config.n_components)));
  }
  if (x.rows == 0) return unexpected(MlError::invalid_input("X has 0 samples"));
  Centred out{internal::to_row_major(x), {}};
  out.mean = internal::column_means(out.values);
  // The means are taken before this in-place shift; a column 1, 3 has mean 2 and becomes -1, 1.
  out.values.rowwise() -= internal::map_of(out.mean);
  return out;
}

// Uses the mean of the fit, not of x, so a row gets the same code whatever other rows come with
// it. The column check must pass first because the subtraction needs equal widths. Values are not
// checked for being finite here.
Result<RowMajor, MlError> centred_for_transform(const FittedSparsePCA& fitted, MatrixView x) {
  if (auto shape = internal::check_features(fitted.n_features, x.cols); !shape) {
    return unexpected(shape.error());
  }
  RowMajor centred = internal::to_row_major(x);
  centred.rowwise() -= internal::map_of(fitted.mean);
  return centred;
}

// Takes the centred data over by value: the atoms are learned from its values first, then its mean
// is moved into the result. The caller must test for an interrupt afterwards, since a stopped run
// returns its partial atoms like a finished one.
FittedSparsePCA fitted_from(const DecompositionModel& config, Centred centred,
                            std::size_t n_features) {
  auto dictionary =
      sparse_pca::learn_dictionary(internal::view_of(centred.values), config.n_components,
                                   config.alpha, config.max_iter, config.tol, config.random_state);
  FittedSparsePCA fitted;
  fitted.components = std::move(dictionary.atoms);
  fitted.mean = std::move(centred.mean);
  fitted.n_iter = dictionary.n_iter;
  fitted.n_features = n_features;
  fitted.n_components = config.n_components;
  return fitted;
}

// Gaussian elimination with partial pivoting on the q × (q + 1) system [A | b].
std::vector<double> solve_small(std::vector<std::vector<double>> a) {
  const std::size_t q = a.size();
  for (std::size_t p = 0; p < q; ++p) {
    std::size_t pivot = p;
    for (std::size_t r = p + 1; r < q; ++r) {
      if (std::abs(a[r][p]) > std::abs(a[pivot][p])) pivot = r;
    }
    // Swapping rows reorders equations, not unknowns, so out[i] still belongs to column i. For [2
    // 1 | 5] and [1 3 | 10] the factor is 0.5, the second row becomes [0 2.5 | 7.5], and back
    // substitution gives 3, then (5 - 3) / 2 = 1.
    std::swap(a[p], a[pivot]);
    // A column with no usable pivot is skipped to avoid dividing by nearly zero; dependent atoms
    // cause this, and back substitution gives such an unknown the value 0.
    if (std::abs(a[p][p]) < 1e-15) continue;
    for (std::size_t r = p + 1; r < q; ++r) {
      const double factor = a[r][p] / a[p][p];
      for (std::size_t c = p; c <= q; ++c) a[r][c] -= factor * a[p][c];
    }
  }
  std::vector<double> out(q, 0.0);
  for (std::size_t r = q; r-- > 0;) {
    double rhs = a[r][q];
    for (std::size_t c = r + 1; c < q; ++c) rhs -= a[r][c] * out[c];
    out[r] = std::abs(a[r][r]) > 1e-15 ? rhs / a[r][r] : 0.0;
  }
  return out;
}

}  // namespace

namespace sparse_pca {

void normalize_atoms(Matrix& atoms) {
  for (std::size_t i = 0; i < atoms.rows(); ++i) {
    double sum = 0.0;
    for (std::size_t j = 0; j < atoms.cols(); ++j) sum += atoms(i, j) * atoms(i, j);
    const double norm = std::sqrt(sum);
    // Negated so that a NaN norm is skipped along with a tiny one. An atom (3, 4) has norm 5 and
    // becomes (0.6, 0.8).
    if (!(norm > 1e-15)) continue;
    for (std::size_t j = 0; j < atoms.cols(); ++j) atoms(i, j) /= norm;
  }
}

Matrix sparse_encode(MatrixView centred_view, const Matrix& dictionary, double penalty) {
  const RowMajor centred = internal::to_row_major(centred_view);
  const auto d = internal::map_of(dictionary);
  // Both products are computed once for all samples, so the sweeps below work with k-sized sums
  // and never touch the features again.
  const RowMajor gram = d * d.transpose();
  const RowMajor corr = d * centred.transpose();
  const std::size_t n = centred_view.rows, k = dictionary.rows();
  Matrix codes(n, k);
  std::vector<double> c(k);
  for (std::size_t s = 0; s < n; ++s) {
    // Each sample starts from zero codes, so its result does not depend on the sample before it.
    std::fill(c.begin(), c.end(), 0.0);
    for (int sweep = 0; sweep < 100; ++sweep) {
      double change = 0.0;
      for (std::size_t j = 0; j < k; ++j) {
        const auto jj = static_cast<Eigen::Index>(j);
        double rho = corr(jj, static_cast<Eigen::Index>(s));
        for (std::size_t l = 0; l < k; ++l) {
          // Removes what the other atoms already explain. Codes updated earlier in this same sweep
          // are used at once, so the order of j matters.
          if (l != j) rho -= gram(jj, static_cast<Eigen::Index>(l)) * c[l];
        }
        // The floor keeps an all-zero atom from dividing by zero; its rho is 0 as well, so its
        // code stays 0.
        const double g = std::max(gram(jj, jj), 1e-15);
        const double z = rho / g, t = penalty / g;
        // Soft threshold: with rho 3, g 2 and penalty 1, z is 1.5 and t is 0.5, giving 1.0; with
        // rho 0.8, z is 0.4 and the code is 0. A NaN z fails both tests and also gives 0.
        const double next = z > t ? z - t : (z < -t ? z + t : 0.0);
        change = std::max(change, std::abs(next - c[j]));
        c[j] = next;
      }
      if (change < 1e-6) break;
    }
    for (std::size_t j = 0; j < k; ++j) codes(s, j) = c[j];
  }
  return codes;
}

Dictionary learn_dictionary(MatrixView centred_view, std::size_t k, double alpha,
                            std::size_t max_iter, double tol,
                            std::optional<std::uint64_t> random_state) {
  auto rng = core::make_rng(random_state);
  const std::size_t n = centred_view.rows, m = centred_view.cols;
  Dictionary out{Matrix(k, m), 0};
  for (double& v : out.atoms.values()) v = core::draws::standard_normal(rng);
  // The starting atoms need unit norm too, as the penalty weighs on codes and would press unevenly
  // on atoms of different length. With max_iter 0 these are the atoms returned.
  normalize_atoms(out.atoms);
  const RowMajor centred = internal::to_row_major(centred_view);
  // Infinity keeps the first pass from meeting the tolerance, since there is no earlier objective
  // to compare with.
  double previous = std::numeric_limits<double>::infinity();
  while (out.n_iter < max_iter) {
    // The fits below turn a stop here into their interrupted error.
    if (core::interrupt_requested()) break;
    const Matrix codes = sparse_encode(centred_view, out.atoms, alpha);
    const auto c = internal::map_of(codes);
    const RowMajor gram = c.transpose() * c;
    const RowMajor cross = c.transpose() * centred;
    RowMajor atoms(static_cast<Eigen::Index>(k), static_cast<Eigen::Index>(m));
    for (Eigen::Index a = 0; a < atoms.rows(); ++a) {
      // An atom that no sample uses has a zero cross row and a zero diagonal; the floor turns that
      // into a zero row instead of 0/0.
      atoms.row(a) = cross.row(a) / std::max(gram(a, a), 1e-15);
    }
    out.atoms = internal::to_matrix(atoms);
    normalize_atoms(out.atoms);
    // The objective pairs this pass's codes with the atoms just updated and normalised, not with
    // those the codes were computed from.
    const RowMajor residual = centred - c * internal::map_of(out.atoms);
    const double objective = residual.squaredNorm() / (2.0 * static_cast<double>(n)) +
                             alpha * c.cwiseAbs().sum() / static_cast<double>(n);
    ++out.n_iter;
    // The comparison is strict, so a tol of 0 never stops the loop and it runs to max_iter unless
    // interrupted.
    if (tol > std::abs(previous - objective)) break;
    previous = objective;
  }
  return out;
}

// Greedy coding: each step picks the unused atom that best matches the residual, then refits the
// coefficients of all picked atoms to the sample. A row ends at max_atoms, when no atom is left,
// or when the best match falls below 1e-10.
Matrix omp_encode(MatrixView centred, const Matrix& dictionary, std::size_t max_atoms) {
  const std::size_t n = centred.rows, m = centred.cols, k = dictionary.rows();
  Matrix codes(n, k);
  std::vector<double> x(m), residual(m);
  for (std::size_t s = 0; s < n; ++s) {
    for (std::size_t j = 0; j < m; ++j) x[j] = residual[j] = centred(s, j);
    std::vector<std::size_t> selected;
    std::vector<bool> taken(k, false);
    for (std::size_t step = 0; step < max_atoms; ++step) {
      // Strictly larger replaces, from a best value of 0: ties keep the lower index, and a
      // NaN correlation never wins.
      std::optional<std::size_t> chosen;
      double best_value = 0.0;
      for (std::size_t a = 0; a < k; ++a) {
        if (taken[a]) continue;
        double dot = 0.0;
        for (std::size_t j = 0; j < m; ++j) dot += dictionary(a, j) * residual[j];
        if (std::abs(dot) > best_value) {
          best_value = std::abs(dot);
          chosen = a;
        }
      }
      if (!chosen || best_value < 1e-10) break;
      const std::size_t best = *chosen;
      taken[best] = true;
      selected.push_back(best);
      const std::size_t q = selected.size();
      std::vector<double> coef;
      if (q == 1) {
        double sx = 0.0, ss = 0.0;
        for (std::size_t j = 0; j < m; ++j) {
          sx += dictionary(best, j) * x[j];
          ss += dictionary(best, j) * dictionary(best, j);
        }
        coef = {sx / std::max(ss, 1e-15)};
      } else {
        // Normal equations of the picked atoms, with their products against x, not the residual,
        // in the last column. For atoms (1, 0), (0.6, 0.8) and x = (1, 1), the second is picked
        // first with 1.4; solving for both then gives it 1.25 and the first 0.25.
        std::vector<std::vector<double>> system(q, std::vector<double>(q + 1, 0.0));
        for (std::size_t r = 0; r < q; ++r) {
          for (std::size_t c = 0; c < q; ++c) {
            for (std::size_t j = 0; j < m; ++j) {
              system[r][c] += dictionary(selected[r], j) * dictionary(selected[c], j);
            }
          }
          for (std::size_t j = 0; j < m; ++j) system[r][q] += dictionary(selected[r], j) * x[j];
        }
        coef = solve_small(std::move(system));
      }
      // Rebuilt from x because earlier coefficients may have changed; subtracting from the old
      // residual would count them twice. The codes of atoms picked earlier are overwritten for the
      // same reason.
      residual = x;
      for (std::size_t r = 0; r < q; ++r) {
        for (std::size_t j = 0; j < m; ++j) residual[j] -= coef[r] * dictionary(selected[r], j);
        codes(s, selected[r]) = coef[r];
      }
    }
  }
  return codes;
}

}  // namespace sparse_pca

// random_state and the transform algorithm have no key here, so a configuration rebuilt from this
// map alone does not carry them.
ParamMap DecompositionModel::params() const {
  using verided::core::saturating_narrow;
  return {{"alpha", alpha},
          {"max_iter", saturating_narrow<std::int64_t>(max_iter)},
          {"n_components", saturating_narrow<std::int64_t>(n_components)},
          {"tol", tol}};
}

// Values are written in place, key by key, so a failure can leave earlier keys applied.
// with_params therefore calls this on a copy and drops that copy on error.
Result<void, MlError> DecompositionModel::apply_params(const ParamMap& map) {
  if (auto r = internal::read_count(map, "n_components", n_components); !r) return r;
  if (auto r = core::read_param(map, "alpha", alpha); !r) return r;
  if (auto r = internal::read_count(map, "max_iter", max_iter); !r) return r;
  return core::read_param(map, "tol", tol);
}

Result<FittedSparsePCA, MlError> SparsePCA::fit(MatrixView x) const {
  auto centred = checked_and_centred(*this, x);
  if (!centred) return unexpected(centred.error());
  auto fitted = fitted_from(*this, std::move(*centred), x.cols);
  // Tests the request itself, not how the loop ended, so one that arrives after the last pass also
  // fails the fit. The error carries the number of completed passes.
  if (core::interrupt_requested()) return unexpected(core::interrupted_error(fitted.n_iter));
  return fitted;
}

Result<Matrix, MlError> SparsePCA::transform(const FittedSparsePCA& fitted, MatrixView x) {
  auto centred = centred_for_transform(fitted, x);
  if (!centred) return unexpected(centred.error());
  // The fitted state keeps no alpha: new data are coded with the unit penalty.
  return sparse_pca::sparse_encode(internal::view_of(*centred), fitted.components, 1.0);
}

Result<std::pair<FittedSparsePCA, DataSet>, MlError> SparsePCA::fit_transform_dataset(
    const SparsePCA& config, const DataSet& data) {
  return internal::fit_transform_dataset(config, data);
}

Result<SparsePCA, MlError> SparsePCA::with_params(const ParamMap& map) const {
  SparsePCA out = *this;
  if (auto r = out.apply_params(map); !r) return unexpected(r.error());
  return out;
}

Result<FittedDictionaryLearning, MlError> DictionaryLearning::fit(MatrixView x) const {
  auto centred = checked_and_centred(*this, x);
  if (!centred) return unexpected(centred.error());
  FittedDictionaryLearning fitted;
  // Fills only the shared base part; alpha and the algorithm must be set separately below, or
  // transform would run with their defaults.
  static_cast<FittedSparsePCA&>(fitted) = fitted_from(*this, std::move(*centred), x.cols);
  if (core::interrupt_requested()) return unexpected(core::interrupted_error(fitted.n_iter));
  fitted.alpha = alpha;
  fitted.transform_algorithm = transform_algorithm;
  return fitted;
}

Result<Matrix, MlError> DictionaryLearning::transform(const FittedDictionaryLearning& fitted,
                                                      MatrixView x) {
  auto centred = centred_for_transform(fitted, x);
  if (!centred) return unexpected(centred.error());
  if (fitted.transform_algorithm == DictionaryTransformAlgorithm::Omp) {
    // The limit is the number of atoms, so a sample may use the whole dictionary and usually stops
    // on the correlation test instead.
    return sparse_pca::omp_encode(internal::view_of(*centred), fitted.components,
                                  fitted.components.rows());
  }
  return sparse_pca::sparse_encode(internal::view_of(*centred), fitted.components, fitted.alpha);
}

Result<std::pair<FittedDictionaryLearning, DataSet>, MlError>
DictionaryLearning::fit_transform_dataset(const DictionaryLearning& config, const DataSet& data) {
  return internal::fit_transform_dataset(config, data);
}

Result<DictionaryLearning, MlError> DictionaryLearning::with_params(const ParamMap& map) const {
  DictionaryLearning out = *this;
  if (auto r = out.apply_params(map); !r) return unexpected(r.error());
  return out;
}

}  // namespace verided::ml::decomposition
