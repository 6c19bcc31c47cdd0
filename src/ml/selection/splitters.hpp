// The fold splitters: KFold, StratifiedKFold, GroupKFold and TimeSeriesSplit turn a sample
// count (and the labels or groups where they need them) into folds of row indices. The
// folds are fully determined by the inputs and, when shuffling, by random_state: the orders
// are fixed, so the same seed gives the same folds on every platform. A configuration the
// splitter cannot honour (too few folds, more folds than samples or than a class holds) is a
// SplitFault, not an MlError, reported before anything is divided or produced. The
// configurations are plain values; split only reads them, from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace verided::ml::selection {

// A violated precondition of a fold splitter, e.g. "n_splits must be >= 2, got 1".
struct SplitFault {
  std::string message;
  bool operator==(const SplitFault&) const = default;
};

// Row indices (0-based) to train on and to test on.
struct Fold {
  std::vector<std::size_t> train, test;
  bool operator==(const Fold&) const = default;
};
using Folds = std::vector<Fold>;
using SplitResult = Result<Folds, SplitFault>;

// How cross-validation and the searches get their folds.
class CvSplitter {
 public:
  virtual ~CvSplitter() = default;
  virtual std::size_t n_splits() const = 0;
  // The folds over n_samples rows; y holds the targets, one per row.
  virtual SplitResult split(std::size_t n_samples, std::span<const double> y) const = 0;
};

// Consecutive chunks of the (optionally shuffled) row order; the first n mod k chunks hold
// one row more. Faults: "n_splits must be >= 2, got {}", "n_splits ({}) > n_samples ({})".
class KFold final : public CvSplitter {
 public:
  explicit KFold(std::size_t n_splits = 5, bool shuffle = false,
                 std::optional<std::uint64_t> random_state = std::nullopt)
      : n_splits_(n_splits), shuffle_(shuffle), random_state_(random_state) {}

  bool shuffle() const { return shuffle_; }
  std::optional<std::uint64_t> random_state() const { return random_state_; }

  SplitResult split(std::size_t n_samples) const;

  std::size_t n_splits() const override { return n_splits_; }
  // y is not looked at.
  SplitResult split(std::size_t n_samples, std::span<const double> y) const override;

 private:
  std::size_t n_splits_;
  bool shuffle_;
  std::optional<std::uint64_t> random_state_;
};

// Every class (each distinct label, core/class_labels.hpp) is cut into n_splits chunks, chunk j
// going to test fold j. The chunk sizes are those of laying the classes out one after another, in
// the order of their first row, and giving position p to fold p mod n_splits, so that the
// folds differ by one row at most (the reference's allocation). A class with fewer rows than
// n_splits is then missing from some test folds (the reference warns, small_class_warning).
// Faults: "n_splits must be >= 2, got {}", "n_splits ({}) > n_samples ({})", and
// "n_splits={} cannot be greater than the number of members in each class." when no class
// has n_splits rows.
struct StratifiedKFold {
  std::size_t n_splits = 5;
  bool shuffle = false;
  std::optional<std::uint64_t> random_state;

  SplitResult split(std::span<const double> y) const;
};

// The unshuffled StratifiedKFold allocation where a class may hold fewer rows than n_splits:
// such a class is then missing from some test folds (as the reference's stacking accepts, with
// a warning), while every fold still gets its n / n_splits rows. For out-of-fold predictions
// that must cover every row without refusing a rare class. Faults: "n_splits must be >= 2,
// got {}", "n_splits ({}) > n_samples ({})".
SplitResult stratified_folds_allowing_small_classes(std::size_t n_splits, std::span<const double> y);

// The reference's warning for stratified folds over a class with fewer rows than n_splits:
// "The least populated class in y has only {} members, which is less than n_splits={}.";
// none when every class has n_splits rows.
std::optional<std::string> small_class_warning(std::size_t n_splits, std::span<const double> y);

// StratifiedKFold as a CvSplitter: the folds of the targets given to split.
class StratifiedFolds final : public CvSplitter {
 public:
  explicit StratifiedFolds(StratifiedKFold splitter) : splitter_(splitter) {}
  std::size_t n_splits() const override { return splitter_.n_splits; }
  SplitResult split(std::size_t n_samples, std::span<const double> y) const override;

 private:
  StratifiedKFold splitter_;
};

// The folds an integer `cv` stands for, as in the reference library: unshuffled stratified
// folds when the estimator is a classifier (so that every fold holds every class, and sorted
// labels still give usable folds), unshuffled KFold otherwise. Cross-validation and both
// searches take their integer cv through this, so the same data gives the same folds.
std::unique_ptr<CvSplitter> integer_cv_folds(bool classifier, std::size_t cv);

// Whole groups per fold, largest group first into the fold holding the fewest rows so far.
// Faults: "assertion `left == right` failed: n_samples != groups.len()" (then the lines
// "  left: {n_samples}" and " right: {groups}"), "n_splits must be >= 2,
// got {}", "n_splits ({}) > n_unique_groups ({})".
struct GroupKFold {
  std::size_t n_splits = 5;

  SplitResult split(std::size_t n_samples, std::span<const std::int64_t> groups) const;
};

// Growing (or, with max_train_size, sliding) training windows, each followed after `gap`
// rows by a test window; folds that do not fit are left out, so fewer than n_splits folds
// may come back. Faults: "n_splits must be >= 1, got {}", "test_size must be >= 1".
struct TimeSeriesSplit {
  std::size_t n_splits = 5;
  std::optional<std::size_t> max_train_size;
  std::optional<std::size_t> test_size;
  std::size_t gap = 0;

  SplitResult split(std::size_t n_samples) const;
};

}  // namespace verided::ml::selection
