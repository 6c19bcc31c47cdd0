/*
 * Runs grid and randomized searches over a probe regressor whose fold scores can be worked out by
 * hand, then checks candidates, ranks, the refitted model and the errors. The usual path is a
 * parameter grid or seeded draws, scoring of each candidate over three folds, ranking by mean, and
 * a refit of the best on all rows. FoldErrorFixture must be cut into the same three folds as the
 * search, since its second column encodes the fold number. Copies of a probe share one fit
 * counter, which shows how much work a search did. The last test samples the distributions
 * directly.
 */
#include "ml/selection/search.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "probe_estimator.hpp"

namespace verided::ml::selection {
namespace {

using core::ParamMap;
using core::ParamValue;
using testing::FoldErrorFixture;
using testing::ThreadCount;
using testing::ProbeModel;
using testing::ProbeRegressor;

// Builds the std::string explicitly, so the text alternative of ParamValue is chosen by name and
// not by a conversion from a character pointer.
ParamValue str(const char* s) { return ParamValue(std::string(s)); }

// A probe whose fold j errs by j + 1 over three folds: offset -1 errs 0, 1, 2 (mean
// score -1), offset 0 gives -2, offset 2 gives -4; "mode" changes nothing.
GridSearchCV probe_grid(ParamGrid grid, std::string scoring = "neg_mean_absolute_error") {
  // The 3 is the number of folds and has to match the k of the fixture; the expected scores hold
  // only while the folds are contiguous blocks of rows.
  return GridSearchCV(std::make_unique<ProbeRegressor>(), std::move(grid), std::move(scoring), 3);
}

TEST(GridSearchTest, CandidatesRanksAndTheRefittedBest) {
  const FoldErrorFixture f(9, 3);
  // The Int 2 stands for the Float 2.0, as with_params takes it.
  const auto search = probe_grid({{"mode", {str("a"), str("b")}},
                                  {"offset", {ParamValue(-1.0), ParamValue(0.0),
                                              ParamValue(std::int64_t{2})}}});
  auto result = search.fit(f.xv(), f.yv());
  ASSERT_TRUE(result) << result.error().message();
  struct Expected {
    const char* mode;
    ParamValue offset;
    double mean;
    std::size_t rank;
  };
  // Candidates come out with the last name varying fastest: mode stays "a" while offset runs
  // through its three values. Equal means still get distinct ranks in candidate order, so offset
  // -1 ranks 1 under "a" and 2 under "b".
  const Expected expected[] = {
      {"a", -1.0, -1, 1}, {"a", 0.0, -2, 3}, {"a", std::int64_t{2}, -4, 5},
      {"b", -1.0, -1, 2}, {"b", 0.0, -2, 4}, {"b", std::int64_t{2}, -4, 6},
  };
  ASSERT_EQ(result->cv_results.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    const SearchCandidate& c = result->cv_results[i];
    // The reported parameters keep the type given in the grid: the Int 2 comes back as an Int,
    // although the probe reads it as a Float.
    EXPECT_EQ(c.params, (ParamMap{{"mode", str(expected[i].mode)}, {"offset", expected[i].offset}}))
        << i;
    EXPECT_DOUBLE_EQ(c.mean_test_score, expected[i].mean) << i;
    // An offset shifts the three fold errors together, for example 0, 1, 2 or 3, 4, 5, so the
    // deviation is the same for all six candidates.
    EXPECT_DOUBLE_EQ(c.std_test_score, std::sqrt(2.0 / 3.0)) << i;
    EXPECT_EQ(c.rank, expected[i].rank) << i;
  }
  // Equal means: the earlier candidate is the best.
  EXPECT_EQ(result->best_index, 0u);
  EXPECT_EQ(result->best_params, (ParamMap{{"mode", str("a")}, {"offset", -1.0}}));
  EXPECT_EQ(result->best_score, -1.0);
  ASSERT_NE(result->best_estimator, nullptr);
  // The offset read from the model shows that the refit used the winning parameters and not the
  // probe's default of 0. The cast to a reference throws if the model has another type.
  EXPECT_EQ(dynamic_cast<const ProbeModel&>(*result->best_estimator).offset(), -1.0);
}

TEST(GridSearchTest, EmptyGridsAndTheOrderOfChecks) {
  const FoldErrorFixture f(9, 3);
  // A grid without names has one candidate, the estimator as it stands, with offset 0 and mean -2.
  // A name with an empty value list is different: it leaves no combinations and is refused in the
  // cases below.
  auto one = probe_grid({}).fit(f.xv(), f.yv());
  ASSERT_TRUE(one);
  ASSERT_EQ(one->cv_results.size(), 1u);
  EXPECT_TRUE(one->cv_results[0].params.empty());
  EXPECT_DOUBLE_EQ(one->best_score, -2.0);

  struct Case {
    const char* what;
    ParamGrid grid;
    std::string scoring;
    std::size_t cv;
    std::size_t y_len;
    const char* message;
  };
  // Each case holds mistakes that belong to later steps too, so its message fixes the order: sizes
  // of x and y, scorer, parameter names, empty grid, splitter, and last the candidates' own
  // values.
  const Case cases[] = {
      {"x and y", {}, "nope", 1, 8, "dimension mismatch: expected X has 9 samples, got y has 8 samples"},
      {"scorer even for an empty grid", {{"offset", {}}}, "nope", 1, 9,
       "invalid input: unknown scorer: 'nope'"},
      {"empty grid before the splitter", {{"offset", {}}, {"mode", {str("a")}}}, "r2", 1, 9,
       "invalid input: param_grid is empty"},
      {"a key the estimator does not take, before the empty grid", {{"offset", {}}, {"ofset", {}}},
       "r2", 1, 9, "invalid parameter `ofset`: no such parameter; the estimator takes mode, offset, spare"},
      {"splitter before any candidate", {{"mode", {str("zzz")}}}, "r2", 1, 9,
       "n_splits must be >= 2, got 1"},
  };
  for (const Case& c : cases) {
    GridSearchCV search = probe_grid(c.grid, c.scoring);
    // Sets the splitter after construction. KFold accepts a count of 1 here, and the error appears
    // only when the search asks for folds.
    search.cv = std::make_unique<KFold>(c.cv);
    auto r = search.fit(f.xv(), core::VectorView(f.y.data(), c.y_len));
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message(), c.message) << c.what;
  }
}

TEST(GridSearchTest, FailingCandidateFailsTheSearchAfterAllHaveRun) {
  const FoldErrorFixture f(9, 3);
  for (std::size_t threads : {1, 4}) {
    ThreadCount count(threads);
    auto probe = std::make_unique<ProbeRegressor>();
    // The counter pointer is copied before the probe is moved into the search. Copies of the probe
    // made by with_params or clone_box share that pointer, so their fits are counted here as well.
    auto fits = probe->fits;
    GridSearchCV search(std::move(probe),
                        {{"mode", {str("a"), str("zzz"), str("b"), str("yyy")}}},
                        "neg_mean_absolute_error", 3);
    auto r = search.fit(f.xv(), f.yv());
    ASSERT_FALSE(r);
    // "zzz" stands before "yyy" in the grid, so its error is the one reported at either thread
    // count, whichever candidate finishes first.
    EXPECT_EQ(r.error().message(), "invalid parameter `mode`: unknown mode 'zzz'");
    // The two bad modes are refused in with_params, before any fit, and a failed search does no
    // refit, which would have been a seventh fit.
    EXPECT_EQ(fits->load(), 6);  // the two good candidates ran their three folds each
  }
}

TEST(GridSearchTest, WithoutRefitNoModelIsFitted) {
  const FoldErrorFixture f(9, 3);
  auto probe = std::make_unique<ProbeRegressor>();
  auto fits = probe->fits;
  // The final false turns off the refit; the best index, parameters and score are still filled in
  // from the candidates.
  GridSearchCV search(std::move(probe), {{"offset", {ParamValue(0.0), ParamValue(-1.0)}}},
                      "neg_mean_absolute_error", std::make_unique<KFold>(3), false);
  auto r = search.fit(f.xv(), f.yv());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->best_estimator, nullptr);
  EXPECT_EQ(r->best_index, 1u);
  EXPECT_EQ(r->best_params, (ParamMap{{"offset", -1.0}}));
  EXPECT_EQ(r->best_score, -1.0);
  // Two candidates on three folds make 6 fits; a refit would make 7.
  EXPECT_EQ(fits->load(), 6);
}

TEST(GridSearchTest, RefitErrorsFailTheSearch) {
  // The folds train on 6 rows, the refit on all 9.
  const FoldErrorFixture f(9, 3);
  auto probe = std::make_unique<ProbeRegressor>();
  // A limit of 6 lets each fold's fit pass and stops the refit on 9 rows, so the error can come
  // only from the refit.
  probe->max_rows = 6;
  GridSearchCV search(std::move(probe), {}, "r2", 3);
  auto r = search.fit(f.xv(), f.yv());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid input: 9 rows");
}

TEST(GridSearchTest, NanMeansRankLast) {
  // An offset of NaN makes every prediction, and so the mean score, NaN.
  const FoldErrorFixture f(9, 3);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The NaN candidate is placed first, because a search that starts with the first candidate and
  // replaces it on a greater score would never leave NaN: comparisons with NaN are false.
  auto r = probe_grid({{"offset", {ParamValue(nan), ParamValue(0.0), ParamValue(-1.0)}}})
               .fit(f.xv(), f.yv());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->cv_results[0].rank, 3u);
  EXPECT_EQ(r->cv_results[1].rank, 2u);
  EXPECT_EQ(r->cv_results[2].rank, 1u);
  EXPECT_EQ(r->best_index, 2u);
}

RandomizedSearchCV probe_random(std::size_t n_iter, std::optional<std::uint64_t> seed) {
  RandomizedSearchCV search(std::make_unique<ProbeRegressor>(),
                            {{"mode", {str("a"), str("b")}},
                             {"offset", {ParamValue(-1.0), ParamValue(0.0), ParamValue(2.0)}}},
                            n_iter, "neg_mean_absolute_error", 3, seed);
  return search;
}

// Keeps only the drawn parameters, in candidate order, so runs can be compared by what was drawn
// and not by scores.
std::vector<ParamMap> params_of(const SearchResult& r) {
  std::vector<ParamMap> out;
  for (const auto& c : r.cv_results) out.push_back(c.params);
  return out;
}

TEST(RandomizedSearchTest, SeededCandidatesRepeatAndTheBestIsRefitted) {
  const FoldErrorFixture f(9, 3);
  auto a = probe_random(10, 42).fit(f.xv(), f.yv());
  auto b = probe_random(10, 42).fit(f.xv(), f.yv());
  auto c = probe_random(10, 43).fit(f.xv(), f.yv());
  ASSERT_TRUE(a && b && c);
  // There are only 2 × 3 = 6 combinations for 10 candidates, so repeated draws are kept and not
  // merged.
  ASSERT_EQ(a->cv_results.size(), 10u);
  EXPECT_EQ(params_of(*a), params_of(*b));
  EXPECT_NE(params_of(*a), params_of(*c));
  for (const auto& cand : a->cv_results) EXPECT_EQ(cand.params.size(), 2u);
  ASSERT_NE(a->best_estimator, nullptr);
  EXPECT_EQ(dynamic_cast<const ProbeModel&>(*a->best_estimator).offset(),
            std::get<double>(a->best_params.at("offset")));

  // A name without values is left out and takes no draw.
  RandomizedSearchCV with_empty = probe_random(10, 42);
  // "spare" is a parameter the probe takes, so it passes the name check, and the equal candidates
  // below show that the random stream was not shifted.
  with_empty.param_distributions["spare"] = {};
  auto d = with_empty.fit(f.xv(), f.yv());
  ASSERT_TRUE(d);
  EXPECT_EQ(params_of(*d), params_of(*a));

  // A name the estimator does not take is refused, values or not, lists or distributions.
  RandomizedSearchCV misspelt = probe_random(10, 42);
  misspelt.param_distributions["ofset"] = {};
  auto refused = misspelt.fit(f.xv(), f.yv());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "invalid parameter `ofset`: no such parameter; the estimator takes mode, offset, spare");
  RandomizedSearchCV drawn = probe_random(10, 42);
  // Differs from the probe's "offset" only in its capital letter: names are matched exactly.
  drawn.distributions = std::vector<std::pair<std::string, ParamDistribution>>{{"Offset", {Uniform{-1.0, 0.0}}}};
  auto refused_draw = drawn.fit(f.xv(), f.yv());
  ASSERT_FALSE(refused_draw);
  EXPECT_EQ(refused_draw.error().message(),
            "invalid parameter `Offset`: no such parameter; the estimator takes mode, offset, spare");

  // Zero iterations are an error, not a successful search with an empty result, since there would
  // be no best candidate to name.
  auto none = probe_random(0, 42).fit(f.xv(), f.yv());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "invalid input: param_distributions produced no samples");
}

TEST(RandomizedSearchTest, DistributionsAndTheirErrorsComeBeforeTheSplitter) {
  const FoldErrorFixture f(9, 3);
  RandomizedSearchCV search = probe_random(6, 7);
  // The value lists from probe_random are still set, with offsets up to 2 and mode "a". That all
  // six candidates stay within [-1, 0) and mode "b" shows that distributions take the place of the
  // lists.
  search.distributions = std::vector<std::pair<std::string, ParamDistribution>>{
      {"offset", {Uniform{-1.0, 0.0}}},
      {"mode", {Categorical{{str("b")}}}},
  };
  auto r = search.fit(f.xv(), f.yv());
  ASSERT_TRUE(r) << r.error().message();
  for (const auto& c : r->cv_results) {
    const double offset = std::get<double>(c.params.at("offset"));
    EXPECT_GE(offset, -1.0);
    EXPECT_LT(offset, 0.0);
    EXPECT_EQ(c.params.at("mode"), str("b"));
  }

  // Two mistakes at once: a lower bound of 0, which has no logarithm, and a splitter with one
  // fold. The message names the distribution, so sampling comes before splitting.
  search.distributions->push_back({"offset", {LogUniform{0.0, 1.0}}});
  search.cv = std::make_unique<KFold>(1);
  auto bad = search.fit(f.xv(), f.yv());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid parameter `LogUniform`: low and high must be positive");
  // A repeated name keeps the later value.
  search.distributions->back() = {"offset", {IntUniform{5, 5}}};
  search.cv = std::make_unique<KFold>(3);
  auto later = search.fit(f.xv(), f.yv());
  ASSERT_TRUE(later);
  // The first "offset" entry draws from [-1, 0) and the last can only give 5, so a 5 shows that
  // the later entry won. It is an Int, as IntUniform yields integers.
  EXPECT_EQ(later->cv_results[0].params.at("offset"), ParamValue(std::int64_t{5}));
}

TEST(SearchTest, SameResultsAtEveryThreadCount) {
  const FoldErrorFixture f(30, 3);
  std::vector<double> grid_means, random_means;
  for (std::size_t threads : {1, 2, 8}) {
    ThreadCount count(threads);
    ParamGrid grid = {{"offset", {}}};
    // The 25 offsets run from -4 to 4.88 in steps of 0.37. Such fractions are rounded in binary,
    // so the exact comparisons below would notice sums taken in another order.
    for (int i = 0; i < 25; ++i) grid["offset"].push_back(ParamValue(i * 0.37 - 4.0));
    auto g = probe_grid(grid).fit(f.xv(), f.yv());
    auto r = probe_random(25, 3).fit(f.xv(), f.yv());
    ASSERT_TRUE(g && r);
    std::vector<double> gm, rm;
    for (const auto& c : g->cv_results) gm.push_back(c.mean_test_score);
    for (const auto& c : r->cv_results) rm.push_back(c.mean_test_score);
    if (grid_means.empty()) {
      grid_means = gm;
      random_means = rm;
    }
    EXPECT_EQ(gm, grid_means) << threads;
    EXPECT_EQ(rm, random_means) << threads;
  }
}

TEST(ParamDistributionTest, SamplesAndRefusals) {
  core::ChaChaRng rng = core::make_rng(1);
  for (int i = 0; i < 200; ++i) {
    // Both bounds are inclusive, so equal bounds are valid and always give that value; Uniform
    // refuses them below because its upper bound is excluded.
    EXPECT_EQ(*(ParamDistribution{IntUniform{3, 3}}.sample(rng)), ParamValue(std::int64_t{3}));
    const auto v = std::get<std::int64_t>(*ParamDistribution{IntUniform{-2, 2}}.sample(rng));
    EXPECT_TRUE(v >= -2 && v <= 2);
    // The full range has 2^64 values, a count that wraps to 0 in 64 bits, so a sampler computing
    // high - low + 1 needs a special case here.
    const auto full = ParamDistribution{IntUniform{std::numeric_limits<std::int64_t>::min(),
                                                   std::numeric_limits<std::int64_t>::max()}}
                          .sample(rng);
    EXPECT_TRUE(full && std::holds_alternative<std::int64_t>(*full));
    // The choices may mix types, and the one picked keeps its own.
    const auto pick = *ParamDistribution{Categorical{{str("x"), ParamValue(true)}}}.sample(rng);
    EXPECT_TRUE(pick == str("x") || pick == ParamValue(true));
  }
  // Log-uniform over six decades: the base-10 logarithms spread evenly over [-3, 3].
  double sum = 0, below_zero = 0;
  const int n = 4000;
  for (int i = 0; i < n; ++i) {
    const double v = std::get<double>(*ParamDistribution{LogUniform{0.001, 1000}}.sample(rng));
    ASSERT_TRUE(v >= 0.001 && v < 1000);
    sum += std::log10(v);
    // A plain uniform draw would fall below 1 about once in a thousand times; drawn evenly by
    // logarithm, half the values do, as 1 is the middle of the six decades.
    below_zero += v < 1 ? 1 : 0;
  }
  // The logarithms have a deviation of 6/√12, about 1.73, so the mean of 4000 has a standard error
  // near 0.027. The tolerance is over five times that, and the fixed seed makes the outcome
  // repeatable.
  EXPECT_NEAR(sum / n, 0.0, 0.15);
  EXPECT_NEAR(below_zero / n, 0.5, 0.05);

  struct Refusal {
    ParamDistribution d;
    const char* message;
  };
  // LogUniform{1, -1} breaks both of its rules and reports the sign, so positivity is checked
  // before order. IntUniform is refused only when low exceeds high.
  const Refusal refusals[] = {
      {{Uniform{1, 1}}, "invalid parameter `Uniform`: low must be < high"},
      {{LogUniform{0, 1}}, "invalid parameter `LogUniform`: low and high must be positive"},
      {{LogUniform{1, -1}}, "invalid parameter `LogUniform`: low and high must be positive"},
      {{LogUniform{2, 1}}, "invalid parameter `LogUniform`: low must be < high"},
      {{IntUniform{5, 4}}, "invalid parameter `IntUniform`: low must be <= high"},
      {{Categorical{}}, "invalid parameter `Categorical`: choices must not be empty"},
  };
  for (const Refusal& r : refusals) {
    core::ChaChaRng fresh = core::make_rng(9);
    auto s = r.d.sample(fresh);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), r.message);
    // A refusal takes no draw.
    EXPECT_EQ(fresh.next_u64(), core::make_rng(9).next_u64());
  }
  // One draw per successful sample.
  core::ChaChaRng once = core::make_rng(9);
  (void)ParamDistribution{Uniform{0, 1}}.sample(once);
  core::ChaChaRng skipped = core::make_rng(9);
  (void)skipped.next_u64();
  // Equal next values mean that the sample moved the generator on by exactly one 64-bit draw,
  // which keeps later candidates of a seeded search in step.
  EXPECT_EQ(once.next_u64(), skipped.next_u64());
}

}  // namespace
}  // namespace verided::ml::selection
