/*
 * Turns the results of a classification or regression evaluation into JSON trees. The two public
 * overloads assemble the top-level object, and the small helpers build its parts from the bottom
 * up: single numbers, then lists, then arrays that carry their shape. An optional part that is
 * absent still gets its key, with null as the value, so readers find the same top-level keys in
 * each result of one kind.
 */
#include "ml/engine/evaluation_json.hpp"

#include <cmath>
#include <cstdint>
#include <vector>

namespace verided::ml::engine {

namespace {

using ::verided::core::json::Json;
using ::verided::core::json::JsonObject;

// JSON has no NaN or infinity, so both have to become null here.
Json number(double x) { return std::isfinite(x) ? Json(x) : Json(nullptr); }
Json count(std::uint64_t n) { return Json(n); }

// A non-finite element is replaced in place, not dropped, so positions still match the input: 1,
// NaN, 3 gives 1, null, 3.
Json numbers(const std::vector<double>& values) {
  Json::Array out;
  out.reserve(values.size());
  for (double v : values) out.push_back(number(v));
  return out;
}

// The shape is not compared with the data: the caller must pass dims whose product is the number
// of elements.
Json array_form(Json data, std::vector<std::uint64_t> dims) {
  Json::Array dim;
  for (auto d : dims) dim.push_back(count(d));
  return JsonObject{{"data", std::move(data)}, {"dim", std::move(dim)}, {"v", Json(1)}};
}

Json vector_form(const std::vector<double>& values) { return array_form(numbers(values), {values.size()}); }

// Absent importance gives null, while a present but empty list gives an empty array, so the two
// stay distinguishable.
Json serialize_feature_importance(const std::optional<std::vector<FeatureImportanceEntry>>& entries) {
  if (!entries) return nullptr;
  Json::Array out;
  for (const auto& e : *entries)
    out.push_back(JsonObject{{"importance", number(e.importance)}, {"name", Json(e.feature)}, {"rank", count(e.rank)}});
  return out;
}

// Flattens the rows one after another and takes both dimensions from the label count, so the
// matrix must be square with one row per label. Labels 0, 1 with rows (5, 1) and (2, 7) give data
// 5, 1, 2, 7 and dim 2, 2.
Json confusion_json(const ConfusionMatrix& cm) {
  Json::Array cells;
  for (const auto& row : cm.matrix)
    for (auto c : row) cells.push_back(count(c));
  const std::uint64_t n = cm.labels.size();
  return JsonObject{{"labels", numbers(cm.labels)}, {"matrix", array_form(std::move(cells), {n, n})}};
}

Json report_json(const ClassificationReport& r) {
  Json::Array classes;
  for (const auto& c : r.classes)
    classes.push_back(JsonObject{{"f1_score", number(c.f1_score)}, {"label", number(c.label)},
                                 {"precision", number(c.precision)}, {"recall", number(c.recall)},
                                 {"support", count(c.support)}});
  // The members are written here in ascending byte order; put a new key in its sorted place.
  return JsonObject::from_members({{"accuracy", number(r.accuracy)},
                                   {"classes", std::move(classes)},
                                   {"macro_f1", number(r.macro_f1)},
                                   {"macro_precision", number(r.macro_precision)},
                                   {"macro_recall", number(r.macro_recall)},
                                   {"total_support", count(r.total_support)},
                                   {"weighted_f1", number(r.weighted_f1)},
                                   {"weighted_precision", number(r.weighted_precision)},
                                   {"weighted_recall", number(r.weighted_recall)}});
}

}  // namespace

Json evaluation_to_json(const ClassificationEvaluation& e) {
  Json roc = nullptr;
  // Without a curve the key stays null. An infinite threshold becomes null but keeps its index, so
  // the three arrays still line up point by point.
  if (e.roc_curve)
    roc = JsonObject{{"fpr", vector_form(e.roc_curve->fpr)},
                     {"thresholds", vector_form(e.roc_curve->thresholds)},
                     {"tpr", vector_form(e.roc_curve->tpr)}};
  return JsonObject::from_members({{"auc", e.auc ? number(*e.auc) : Json(nullptr)},
                                   {"classification_report", report_json(e.classification_report)},
                                   {"confusion_matrix", confusion_json(e.confusion_matrix)},
                                   {"feature_importance", serialize_feature_importance(e.feature_importance)},
                                   {"roc_curve", std::move(roc)}});
}

Json evaluation_to_json(const RegressionEvaluation& e) {
  const auto& s = e.prediction_scatter;
  const auto& d = e.residual_distribution;
  Json::Array bins;
  for (const auto& b : d.bins)
    bins.push_back(JsonObject{{"count", count(b.count)}, {"left", number(b.left)}, {"right", number(b.right)}});
  return JsonObject::from_members(
      {{"feature_importance", serialize_feature_importance(e.feature_importance)},
       {"prediction_scatter", JsonObject{{"r_squared", number(s.r_squared)}, {"rmse", number(s.rmse)},
                                         {"y_pred", vector_form(s.y_pred)}, {"y_true", vector_form(s.y_true)}}},
       {"residual_distribution", JsonObject{{"bins", std::move(bins)}, {"max", number(d.max)}, {"mean", number(d.mean)},
                                            {"min", number(d.min)}, {"std_dev", number(d.std_dev)}}}});
}

}  // namespace verided::ml::engine
