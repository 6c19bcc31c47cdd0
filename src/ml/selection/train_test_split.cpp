/*
 * Cuts X and y into training and test parts by building one list of row indices and gathering both
 * inputs through it, so each row keeps its target. The arguments are checked first, then the test
 * size is fixed, the indices are optionally shuffled, and the list is split with the test rows at
 * its tail.
 */
#include "ml/selection/train_test_split.hpp"

#include <fmt/format.h>

#include <cmath>
#include <numeric>
#include <span>

#include "core/saturating.hpp"
#include "core/text_forms.hpp"
#include "ml/core/rng.hpp"
#include "ml/selection/internal/draws.hpp"
#include "ml/selection/internal/gather.hpp"

namespace verided::ml::selection {

Result<TrainTestSplit, core::MlError> train_test_split(core::MatrixView x, core::VectorView y,
                                                       double test_size,
                                                       std::optional<std::uint64_t> random_state,
                                                       bool shuffle) {
  if (!(test_size > 0.0 && test_size < 1.0)) {
    return unexpected(core::MlError::invalid_parameter(
        "test_size",
        fmt::format("must be in (0, 1), got {}", verided::core::text_forms::float_display(test_size))));
  }
  if (x.rows != y.size) {
    return unexpected(core::MlError::shape_mismatch(fmt::format("{} samples in X", x.rows),
                                                    fmt::format("{} samples in y", y.size)));
  }
  const std::size_t n = x.rows;
  if (n == 0) return unexpected(core::MlError::invalid_input("X has 0 samples"));

  // With test_size 0.25 and 10 rows the product 2.5 rounds to 3 test rows, leaving 7 to train on.
  std::size_t n_test =
      verided::core::saturating_cast<std::size_t>(std::round(test_size * static_cast<double>(n)));
  if (n_test == 0) n_test = 1;
  // This bound runs last and so wins for a single row: n_test is raised to 1, then cut to 0, and
  // the test part is empty.
  if (n_test > n - 1) n_test = n - 1;
  const std::size_t n_train = n - n_test;

  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (shuffle) {
    core::ChaChaRng rng = core::make_rng(random_state);
    bounded_shuffle(order, rng);
  }
  const std::span<const std::size_t> train(order.data(), n_train);
  const std::span<const std::size_t> test(order.data() + n_train, n_test);
  return TrainTestSplit{gather_rows(x, train), gather_rows(x, test), gather(y, train),
                        gather(y, test)};
}

}  // namespace verided::ml::selection
