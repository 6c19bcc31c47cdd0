#include "ml/selection/splitters.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <numeric>

#include "ml/core/class_labels.hpp"
#include "ml/core/rng.hpp"
#include "ml/selection/internal/draws.hpp"

namespace verided::ml::selection {

namespace {

unexpected<SplitFault> fault(std::string message) { return unexpected(SplitFault{std::move(message)}); }

std::optional<SplitFault> too_few_splits(std::size_t n_splits, std::size_t minimum) {
  if (n_splits >= minimum) return std::nullopt;
  return SplitFault{fmt::format("n_splits must be >= {}, got {}", minimum, n_splits)};
}

// The length of chunk j when n items are cut into k consecutive chunks.
std::size_t chunk_size(std::size_t n, std::size_t k, std::size_t j) {
  return n / k + (j < n % k ? 1 : 0);
}

// The rows 0..n-1 that are not in `test`, ascending.
std::vector<std::size_t> complement(std::size_t n, const std::vector<std::size_t>& test) {
  std::vector<char> in_test(n, 0);
  for (std::size_t i : test) in_test[i] = 1;
  std::vector<std::size_t> train;
  train.reserve(n - test.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (!in_test[i]) train.push_back(i);
  }
  return train;
}

}  // namespace

SplitResult KFold::split(std::size_t n_samples) const {
  if (auto f = too_few_splits(n_splits_, 2)) return unexpected(*f);
  if (n_splits_ > n_samples) {
    return fault(fmt::format("n_splits ({}) > n_samples ({})", n_splits_, n_samples));
  }
  std::vector<std::size_t> order(n_samples);
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (shuffle_) {
    core::ChaChaRng rng = core::make_rng(random_state_);
    bounded_shuffle(order, rng);
  }
  Folds folds;
  folds.reserve(n_splits_);
  std::size_t start = 0;
  for (std::size_t j = 0; j < n_splits_; ++j) {
    const std::size_t end = start + chunk_size(n_samples, n_splits_, j);
    Fold fold;
    fold.test.assign(order.begin() + start, order.begin() + end);
    fold.train.reserve(n_samples - fold.test.size());
    fold.train.insert(fold.train.end(), order.begin(), order.begin() + start);
    fold.train.insert(fold.train.end(), order.begin() + end, order.end());
    folds.push_back(std::move(fold));
    start = end;
  }
  return folds;
}

SplitResult KFold::split(std::size_t n_samples, std::span<const double>) const {
  return split(n_samples);
}

namespace {

// How many of a class's members go to each test fold: the classes laid out one after another,
// position p goes to fold p mod n_splits, and the class holds the positions [first, first + count). Every fold
// gets its share of every class, and the folds' sizes differ by one at most, as in the
// reference's allocation.
std::vector<std::size_t> class_share_per_fold(std::size_t first, std::size_t count, std::size_t n_splits) {
  std::vector<std::size_t> sizes(n_splits, 0);
  for (std::size_t p = first; p < first + count; ++p) ++sizes[p % n_splits];
  return sizes;
}

// Where each class (in label order) starts when the classes are laid out in the order in
// which they first appear in y: that layout decides which folds take a class's extra rows.
std::vector<std::size_t> positions_by_appearance(const core::ClassGroups& classes) {
  std::vector<std::pair<std::size_t, std::size_t>> first_row;  // (first row, label order)
  std::size_t c = 0;
  for (const auto& [key, members] : classes)
    first_row.emplace_back(*std::min_element(members.begin(), members.end()), c++);
  std::sort(first_row.begin(), first_row.end());
  std::vector<std::size_t> sizes;
  for (const auto& [key, members] : classes) sizes.push_back(members.size());
  std::vector<std::size_t> starts(sizes.size());
  std::size_t next = 0;
  for (const auto& [row, order] : first_row) {
    starts[order] = next;
    next += sizes[order];
  }
  return starts;
}

// The test folds of the classes, each cut by class_share_per_fold; train is the rest, ascending.
Folds stratified_allocation(const core::ClassGroups& classes, std::size_t n_samples, std::size_t n_splits) {
  std::vector<std::vector<std::size_t>> tests(n_splits);
  const std::vector<std::size_t> first_positions = positions_by_appearance(classes);
  std::size_t c = 0;
  for (const auto& [key, members] : classes) {
    const std::vector<std::size_t> sizes = class_share_per_fold(first_positions[c++], members.size(), n_splits);
    std::size_t start = 0;
    for (std::size_t j = 0; j < n_splits; ++j) {
      const std::size_t end = start + sizes[j];
      tests[j].insert(tests[j].end(), members.begin() + start, members.begin() + end);
      start = end;
    }
  }
  Folds folds;
  folds.reserve(n_splits);
  for (auto& test : tests) {
    Fold fold;
    fold.train = complement(n_samples, test);
    fold.test = std::move(test);
    folds.push_back(std::move(fold));
  }
  return folds;
}

// More folds than rows, or than every class holds. A class smaller than n_splits alone is
// missing from some test folds, as the reference allows with a warning (small_class_warning).
// No rows give empty folds.
std::optional<SplitFault> unfillable(const core::ClassGroups& classes, std::size_t n_samples,
                                     std::size_t n_splits) {
  if (n_samples == 0) return std::nullopt;
  if (n_splits > n_samples)
    return SplitFault{fmt::format("n_splits ({}) > n_samples ({})", n_splits, n_samples)};
  const bool any_large = std::any_of(classes.begin(), classes.end(), [&](const auto& entry) {
    return entry.second.size() >= n_splits;
  });
  if (any_large) return std::nullopt;
  return SplitFault{fmt::format(
      "n_splits={} cannot be greater than the number of members in each class.", n_splits)};
}

}  // namespace

SplitResult StratifiedKFold::split(std::span<const double> y) const {
  if (auto f = too_few_splits(n_splits, 2)) return unexpected(*f);
  core::ClassGroups classes = core::group_by_class(core::VectorView(y.data(), y.size()));
  if (shuffle) {
    core::ChaChaRng rng = core::make_rng(random_state);
    for (auto& [key, members] : classes) float_shuffle(members, rng);
  }
  if (auto f = unfillable(classes, y.size(), n_splits)) return unexpected(*f);
  return stratified_allocation(classes, y.size(), n_splits);
}

std::optional<std::string> small_class_warning(std::size_t n_splits, std::span<const double> y) {
  if (y.empty()) return std::nullopt;
  const core::ClassGroups classes = core::group_by_class(core::VectorView(y.data(), y.size()));
  if (n_splits < 2 || unfillable(classes, y.size(), n_splits))
    return std::nullopt;  // refused, not warned
  std::size_t smallest = y.size();
  for (const auto& [key, members] : classes) smallest = std::min(smallest, members.size());
  if (smallest >= n_splits) return std::nullopt;
  return fmt::format(
      "The least populated class in y has only {} members, which is less than n_splits={}.",
      smallest, n_splits);
}

SplitResult stratified_folds_allowing_small_classes(std::size_t n_splits, std::span<const double> y) {
  if (auto f = too_few_splits(n_splits, 2)) return unexpected(*f);
  if (n_splits > y.size()) return fault(fmt::format("n_splits ({}) > n_samples ({})", n_splits, y.size()));
  return stratified_allocation(core::group_by_class(core::VectorView(y.data(), y.size())), y.size(), n_splits);
}

SplitResult StratifiedFolds::split(std::size_t n_samples, std::span<const double> y) const {
  if (y.size() != n_samples) {
    return fault(fmt::format("stratified folds need one label per row: {} rows, {} labels", n_samples, y.size()));
  }
  return splitter_.split(y);
}

std::unique_ptr<CvSplitter> integer_cv_folds(bool classifier, std::size_t cv) {
  if (classifier) return std::make_unique<StratifiedFolds>(StratifiedKFold{cv, false, std::nullopt});
  return std::make_unique<KFold>(cv);
}

SplitResult GroupKFold::split(std::size_t n_samples, std::span<const std::int64_t> groups) const {
  if (n_samples != groups.size()) {
    return fault(fmt::format("assertion `left == right` failed: n_samples != groups.len()\n  left: {}\n right: {}",
                             n_samples, groups.size()));
  }
  if (auto f = too_few_splits(n_splits, 2)) return unexpected(*f);
  std::map<std::int64_t, std::size_t> sizes;
  for (std::int64_t g : groups) ++sizes[g];
  if (sizes.size() < n_splits) {
    return fault(fmt::format("n_splits ({}) > n_unique_groups ({})", n_splits, sizes.size()));
  }

  std::vector<std::pair<std::int64_t, std::size_t>> by_size(sizes.begin(), sizes.end());
  std::stable_sort(by_size.begin(), by_size.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::size_t> totals(n_splits, 0);
  std::map<std::int64_t, std::size_t> fold_of_group;
  for (const auto& [group, size] : by_size) {
    const auto lightest = static_cast<std::size_t>(
        std::min_element(totals.begin(), totals.end()) - totals.begin());
    fold_of_group[group] = lightest;
    totals[lightest] += size;
  }
  std::vector<std::size_t> fold_of_sample(n_samples);
  for (std::size_t i = 0; i < n_samples; ++i) fold_of_sample[i] = fold_of_group[groups[i]];

  Folds folds(n_splits);
  for (std::size_t j = 0; j < n_splits; ++j) {
    for (std::size_t i = 0; i < n_samples; ++i) {
      (fold_of_sample[i] == j ? folds[j].test : folds[j].train).push_back(i);
    }
  }
  return folds;
}

SplitResult TimeSeriesSplit::split(std::size_t n_samples) const {
  if (auto f = too_few_splits(n_splits, 1)) return unexpected(*f);
  // n_splits + 1 wraps to 0 at the top of the range, where the quotient is 0 anyway.
  const std::size_t default_test_size =
      n_splits == SIZE_MAX ? 0 : n_samples / (n_splits + 1);
  const std::size_t t = test_size ? *test_size : default_test_size;
  if (t == 0) return fault("test_size must be >= 1");
  // Signed and wide: the early folds' starts fall below zero when the test windows do not
  // all fit, and (k − i) × t may exceed 64 bits for absurd sizes.
  using Wide = __int128;
  const Wide n = n_samples;
  // Only the last n / t windows can start at or after row 0; the loop starts at the first
  // of them, so a huge n_splits costs nothing.
  const std::size_t fitting = n_samples / t;
  Folds folds;
  for (std::size_t i = n_splits > fitting ? n_splits - fitting : 0; i < n_splits; ++i) {
    const Wide start = n - static_cast<Wide>(n_splits - i) * static_cast<Wide>(t);
    if (start < 0 || start + static_cast<Wide>(t) > n) continue;
    const auto s = static_cast<std::size_t>(start);
    const std::size_t train_end = s > gap ? s - gap : s;
    const std::size_t train_start =
        max_train_size && train_end >= *max_train_size ? train_end - *max_train_size : 0;
    if (train_start >= train_end) continue;
    Fold fold;
    fold.train.resize(train_end - train_start);
    std::iota(fold.train.begin(), fold.train.end(), train_start);
    fold.test.resize(t);
    std::iota(fold.test.begin(), fold.test.end(), s);
    folds.push_back(std::move(fold));
  }
  return folds;
}

}  // namespace verided::ml::selection
