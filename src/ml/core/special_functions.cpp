/*
 * Computes tail probabilities and quantiles from series and fixed approximations. The F and
 * chi-square tails reduce to the regularised incomplete beta and gamma functions, which answer NaN
 * and the ends of the range first, then evaluate a power series or a continued fraction and scale
 * it by a front factor taken through ln_gamma. chi2_quantile inverts the gamma function by
 * bisection, while inverse_normal_cdf evaluates rational functions and uses none of these.
 */
#include "ml/core/special_functions.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

namespace verided::ml::core {
namespace {

constexpr double kTiny = 1e-30;
constexpr double kTolerance = 1e-14;
// Bounds each series and continued fraction; when it runs out, the value reached so far is
// returned.
constexpr int kMaxSteps = 200;

constexpr std::array<double, 9> kLanczos = {
    0.99999999999980993,  676.5203681218851,     -1259.1392167224028,
    771.32342877765313,   -176.61502916214059,   12.507343278686905,
    -0.13857109526572012, 9.9843695780195716e-6, 1.5056327351493116e-7};

// NaN comes out as 0, because max keeps its first argument when the comparison fails; a caller
// that has to pass NaN on tests for it before clamping.
double clamp_unit(double v) { return std::min(1.0, std::max(0.0, v)); }

// 1/v, with a magnitude below kTiny taken as kTiny first (the Lentz guard against a zero
// denominator).
double guarded_inverse(double v) { return std::fabs(v) < kTiny ? 1.0 / kTiny : 1.0 / v; }

// The continued fraction of I_x(a, b) without its front factor and the 1/a.
double beta_continued_fraction(double x, double a, double b) {
  // c and d carry the ratios of successive numerators and inverted denominators, and h is
  // multiplied by d·c after each half step. For x = 0.5, a = b = 1: d and h start at 2, the even
  // term is 0 and the odd one -0.25, so d·c = (4/3)·0.75 = 1 ends the loop with h = 2; the
  // caller's front factor 0.25 then gives 0.5.
  double c = 1.0;
  double d = guarded_inverse(1.0 - (a + b) * x / (a + 1.0));
  double h = d;
  for (int m = 1; m <= kMaxSteps; ++m) {
    const double dm = m;
    const double even = dm * (b - dm) * x / ((a + 2.0 * dm - 1.0) * (a + 2.0 * dm));
    d = guarded_inverse(1.0 + even * d);
    c = 1.0 + even / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    h *= d * c;
    const double odd = -(a + dm) * (a + b + dm) * x / ((a + 2.0 * dm) * (a + 2.0 * dm + 1.0));
    d = guarded_inverse(1.0 + odd * d);
    c = 1.0 + odd / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    h *= d * c;
    if (std::fabs(d * c - 1.0) < kTolerance) break;
  }
  return h;
}

// Σ xⁿ / (a (a+1) ... (a+n)) times the front factor: P(a, x) for x < a + 1.
double gamma_series(double a, double x) {
  // Since x < a + 1, each term is smaller than the one before. For a = x = 1 the terms 1, 1/2,
  // 1/6, ... add up to e - 1, and the front factor 1/e gives 0.632.
  double term = 1.0 / a;
  double sum = term;
  for (int n = 1; n <= kMaxSteps; ++n) {
    term = term * x / (a + n);
    sum += term;
    if (std::fabs(term) < std::fabs(sum) * kTolerance) break;
  }
  return clamp_unit(sum * std::exp(a * std::log(x) - x - ln_gamma(a)));
}

// Q(a, x) for x >= a + 1 by the continued fraction (modified Lentz).
double gamma_continued_fraction(double a, double x) {
  // x >= a + 1 makes b at least 2, so the first inverse needs no guard.
  double b = x + 1.0 - a;
  double c = 1.0 / kTiny;
  double d = 1.0 / b;
  double h = d;
  for (int i = 1; i <= kMaxSteps; ++i) {
    const double alpha = -i * (i - a);
    b = x + 1.0 - a + 2.0 * i;
    d = guarded_inverse(alpha * d + b);
    c = b + alpha / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    h *= d * c;
    if (std::fabs(d * c - 1.0) < kTolerance) break;
  }
  return clamp_unit(std::exp(a * std::log(x) - x - ln_gamma(a)) * h);
}

// Numerator and denominator coefficients of Acklam's approximation.
constexpr std::array<double, 6> kCentralA = {-3.969683028665376e+01, 2.209460984245205e+02,
                                             -2.759285104469687e+02, 1.383577518672690e+02,
                                             -3.066479806614716e+01, 2.506628277459239e+00};
constexpr std::array<double, 5> kCentralB = {-5.447609879822406e+01, 1.615858368580409e+02,
                                             -1.556989798598866e+02, 6.680131188771972e+01,
                                             -1.328068155288572e+01};
constexpr std::array<double, 6> kTailC = {-7.784894002430293e-03, -3.223964580411365e-01,
                                          -2.400758277161838e+00, -2.549732539343734e+00,
                                          4.374664141464968e+00,  2.938163982698783e+00};
constexpr std::array<double, 4> kTailD = {7.784695709041462e-03, 3.224671290700398e-01,
                                          2.445134137142996e+00, 3.754408661907416e+00};

// q is sqrt(-2 ln p) for the smaller tail probability p. The result is the negative quantile,
// about -1.97 at p = 0.02425, and the upper tail negates it.
double lower_tail(double q) {
  const auto& c = kTailC;
  const auto& d = kTailD;
  return (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
         ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1.0);
}

}  // namespace

double ln_gamma(double x) {
  if (x < 0.5) {
    // Reflection; |sin| so that negative arguments give ln|Γ(x)| rather than a NaN.
    return std::log(std::numbers::pi / std::fabs(std::sin(std::numbers::pi * x))) -
           ln_gamma(1.0 - x);
  }
  const double z = x - 1.0;
  // The 7.5 belongs to the same g = 7 as kLanczos, so they have to change together. z is at least
  // -0.5 here, which keeps the denominators below away from zero.
  const double t = z + 7.5;
  double series = kLanczos[0];
  for (std::size_t k = 1; k < kLanczos.size(); ++k) series += kLanczos[k] / (z + static_cast<double>(k));
  return std::log(series) + ((z + 0.5) * std::log(t) + 0.9189385332046727 - t);
}

double regularized_incomplete_beta(double x, double a, double b) {
  if (std::isnan(x) || std::isnan(a) || std::isnan(b)) return std::nan("");
  if (x <= 0.0) return 0.0;
  if (x >= 1.0) return 1.0;
  const double front =
      std::exp(b * std::log(1.0 - x) + a * std::log(x) - (ln_gamma(a) + ln_gamma(b) - ln_gamma(a + b)));
  const double value = front * beta_continued_fraction(x, a, b) / a;
  return std::isnan(value) ? value : clamp_unit(value);
}

double regularized_gamma_p(double a, double x) {
  if (std::isnan(x) || std::isnan(a)) return std::nan("");
  if (x <= 0.0) return 0.0;
  if (std::isinf(x)) return 1.0;
  return x < a + 1.0 ? gamma_series(a, x) : 1.0 - gamma_continued_fraction(a, x);
}

// The far tail comes straight from the fraction, since 1 - P would lose it: for a = 1, x = 50 it
// is about 1.9e-22, while P rounds to 1.
double regularized_gamma_q(double a, double x) {
  if (std::isnan(x) || std::isnan(a)) return std::nan("");
  if (x <= 0.0) return 1.0;
  if (std::isinf(x)) return 0.0;
  return x < a + 1.0 ? 1.0 - gamma_series(a, x) : gamma_continued_fraction(a, x);
}

double f_distribution_sf(double f, double d1, double d2) {
  if (std::isinf(f)) return 0.0;
  if (std::isnan(f) || f <= 0.0) return 1.0;
  // With f = 1 and d1 = d2 = 2 this evaluates I_0.5(1, 1) = 0.5.
  return regularized_incomplete_beta(d2 / (f * d1 + d2), d2 / 2.0, d1 / 2.0);
}

double chi2_sf(double chi2, double dof) {
  if (std::isinf(chi2)) return 0.0;
  if (std::isnan(chi2) || chi2 <= 0.0) return 1.0;
  return regularized_gamma_q(dof / 2.0, chi2 / 2.0);
}

double chi2_quantile(double probability, double dof) {
  if (std::isnan(probability) || std::isnan(dof) || probability < 0.0 || probability > 1.0)
    return std::nan("");
  if (probability == 0.0) return 0.0;
  if (probability == 1.0) return std::numeric_limits<double>::infinity();
  // The cumulative probability rises with x: widen the bracket until it holds the target.
  double low = 0.0, high = std::max(1.0, dof);
  while (regularized_gamma_p(dof / 2.0, high / 2.0) < probability && high < 1e300) high *= 2.0;
  for (int step = 0; step < 200 && high - low > 1e-15 * high; ++step) {
    const double middle = 0.5 * (low + high);
    // Once the bracket holds the target, P at low stays below it and P at high does not. For
    // probability 0.95 and dof 2, high doubles through 2, 4, 8 (P = 0.632, 0.865, 0.982) and the
    // halving closes in on 5.99.
    if (regularized_gamma_p(dof / 2.0, middle / 2.0) < probability) low = middle;
    else high = middle;
  }
  return 0.5 * (low + high);
}

double inverse_normal_cdf(double u) {
  constexpr double kLow = 0.02425, kHigh = 0.97575;
  if (std::isnan(u) || u < 0.0 || u > 1.0) return std::nan("");
  // The ends are answered here because the logarithm of 0 would turn the tail formula into
  // inf/inf.
  if (u == 0.0) return -std::numeric_limits<double>::infinity();
  if (u == 1.0) return std::numeric_limits<double>::infinity();
  if (u < kLow) return lower_tail(std::sqrt(-2.0 * std::log(u)));
  if (u > kHigh) return -lower_tail(std::sqrt(-2.0 * std::log(1.0 - u)));
  const double q = u - 0.5;
  const double r = q * q;
  const auto& a = kCentralA;
  const auto& b = kCentralB;
  return (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
         (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1.0);
}

}  // namespace verided::ml::core
