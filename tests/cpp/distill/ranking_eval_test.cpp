// The ranking evaluation at k: a k of 0 is an error, not an abort; the metric names.
#include "distill/eval/ranking_eval.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace verided::distill::eval {
namespace {

TEST(RankingEval, ZeroKIsAnErrorAndDuplicatesCount) {
  const std::vector<QueryEval> batch{{"q1", {"c1", "c1"}, {"c1"}, std::nullopt, std::nullopt, std::nullopt}};
  auto zero = evaluate_at_k(0, batch);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().to_string(),
            "ranking-metrics eval failed: ranking-metrics eval k must be >= 1 (recall@0/precision@0/ndcg@0 are "
            "undefined)");
  auto report = evaluate_at_k(5, batch);
  ASSERT_TRUE(report);
  EXPECT_DOUBLE_EQ(report->precision_at_k_mean, 0.4);
  EXPECT_DOUBLE_EQ(report->mrr, 1.0);
  EXPECT_TRUE(std::isnan(report->ndcg_at_k_mean));
  EXPECT_EQ(report->query_count, 1u);
  EXPECT_EQ(rag_metric_name(RagMetric::ContextRecall), "context-recall");
}

}  // namespace
}  // namespace verided::distill::eval
