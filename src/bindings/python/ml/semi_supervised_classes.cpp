// LabelSpreading, PLSRegression and MultinomialNB: their rows (settings and documentation) on
// the shared estimator form.
#include "bindings/python/ml/estimator_classes.hpp"
#include "bindings/python/ml/estimator_row.hpp"
#include "bindings/python/ml/propagation_methods.hpp"
#include "ml/misc/estimators.hpp"

namespace verided::py {

namespace ml {
namespace semi_supervised_classes {

namespace misc = ::verided::ml::misc;
using form::setting;

// The name travels as a type because a std::string_view cannot be a template argument itself.
struct LabelSpreadingName {
  static constexpr std::string_view kName = "LabelSpreading";
};
// The warning about gamma follows from the weight formula. At squared distance 1 the default gives
// exp(-20), about 2e-9, so almost nothing spreads along that edge; gamma=0.1 gives exp(-0.1),
// about 0.9.
constexpr const char kLabelSpreadingDoc[] =
    "Semi-supervised label spreading (with clamping).\n"
    "\n"
    "Args:\n"
    "    n_neighbors: k-NN graph neighbors (default 7).\n"
    "    max_iter: Max iterations (default 30).\n"
    "    tol: Convergence tolerance (default 1e-3).\n"
    "    gamma: RBF bandwidth (default 20.0).\n"
    "    alpha: Clamping factor (default 0.2).\n"
    "\n"
    "Against scikit-learn's LabelSpreading: the graph is always the k-nearest-neighbour\n"
    "graph with RBF weights exp(-gamma * squared distance), neither its dense rbf kernel nor\n"
    "its unweighted knn one. With the default gamma=20 the weights vanish wherever neighbours\n"
    "lie more than about one unit apart (standardised data with several columns), and the\n"
    "unlabelled rows then keep uniform distributions; scale gamma to the data (for\n"
    "standardised columns 0.1 or less) to spread as scikit-learn's kernel=\"knn\" does.";
// The defaults named here are repeated in the signature and the settings of define(), so a change
// to one has to be made in all three.
constexpr const char kPlsRegressionDoc[] =
    "Partial Least Squares Regression.\n"
    "\n"
    "Args:\n"
    "    n_components: Number of components (default 2).\n"
    "    max_iter: Maximum NIPALS iterations (default 500).\n"
    "    tol: Convergence tolerance (default 1e-6).\n"
    "    scale: Whether to scale X and Y (default True).";

}  // namespace semi_supervised_classes
}  // namespace ml

// The outer with_methods call takes the finished class definition and adds to it, using
// LabelSpreadingName for the class name; the inner configured_class supplies the form shared with
// the other two estimators.
ClassDef<ml::PyLabelSpreading> PyClass<ml::PyLabelSpreading>::define() {
  using namespace ml::semi_supervised_classes;  // NOLINT: scoped to this definition
  using C = misc::LabelSpreadingConfig;
  // Each setting ties a Python keyword and its default to one member of the configuration, so
  // renaming a member breaks the build and not the keyword. They stand in the order of the
  // signature; tol is 0.001 here and 1e-3 there, the same value.
  return ml::propagation::with_methods<LabelSpreadingName>(ml::form::configured_class<ml::PyLabelSpreading, misc::LabelSpreading>(
      {kLabelSpreadingDoc, "LabelSpreading(n_neighbors=7, max_iter=30, tol=1e-3, gamma=20.0, alpha=0.2)"},
      setting<&C::n_neighbors>("n_neighbors", 7), setting<&C::max_iter>("max_iter", 30), setting<&C::tol>("tol", 0.001),
      setting<&C::gamma>("gamma", 20.0), setting<&C::alpha>("alpha", 0.2)));
}
// Uses the shared form alone, with no methods added on top.
ClassDef<ml::PyPLSRegression> PyClass<ml::PyPLSRegression>::define() {
  using namespace ml::semi_supervised_classes;  // NOLINT: scoped to this definition
  using C = misc::PlsConfig;
  // scale is the one flag among numeric settings; its default is a bool literal so that it matches
  // the True shown in the signature.
  return ml::form::configured_class<ml::PyPLSRegression, misc::PLSRegression>(
      {kPlsRegressionDoc, "PLSRegression(n_components=2, max_iter=500, tol=1e-6, scale=True)"},
      setting<&C::n_components>("n_components", 2), setting<&C::max_iter>("max_iter", 500),
      setting<&C::tol>("tol", 1e-6), setting<&C::scale>("scale", true));
}
// A single setting, with the documentation written in place instead of in a named constant.
ClassDef<ml::PyMultinomialNB> PyClass<ml::PyMultinomialNB>::define() {
  using namespace ml::semi_supervised_classes;  // NOLINT: scoped to this definition
  using C = misc::MultinomialNbConfig;
  // Additive smoothing keeps a feature unseen in a class from getting a share of zero. By the
  // usual formula, counts 3 and 0 with alpha 1 give (3+1)/(3+2) = 0.8 and (0+1)/(3+2) = 0.2.
  return ml::form::configured_class<ml::PyMultinomialNB, misc::MultinomialNB>({"Multinomial naive Bayes for count-like features (word counts, frequencies): each class\n"
                                                                              "keeps the smoothed share of each feature in its total count.\n"
                                                                              "\n"
                                                                              "Args:\n"
                                                                              "    alpha: Additive (Laplace) smoothing of the counts (default 1.0).",
                                                                              "MultinomialNB(alpha=1.0)"},
                                                                             setting<&C::alpha>("alpha", 1.0));
}

}  // namespace verided::py
