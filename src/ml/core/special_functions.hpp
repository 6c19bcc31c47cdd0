// Special functions behind the library's statistical tests and the normal output of the
// quantile transform: the log-gamma function, the regularised incomplete beta and gamma
// functions, the upper tails of the F and chi-square distributions built on them, and an
// approximate standard normal quantile. Their algorithms are fixed (approximations,
// tolerances and iteration limits), so results repeat bit for bit on every platform; they
// are accurate to about 1e-14 relative where the series and continued fractions converge,
// and the normal quantile to about 1.15e-9. Pure functions, safe from any thread.
#pragma once

namespace verided::ml::core {

// ln |Γ(x)| by the Lanczos approximation (g = 7, nine coefficients) for x >= 0.5 and the
// reflection formula below it. Poles (0, -1, ...) give +inf as the arithmetic does.
double ln_gamma(double x);

// The regularised incomplete beta function I_x(a, b) for a, b > 0 and 0 < x < 1, by the
// continued fraction (modified Lentz, at most 200 steps, tolerance 1e-14) evaluated at x as
// given: there is no switch to the symmetric form 1 - I_{1-x}(b, a), so convergence is
// slow where x is well above (a + 1) / (a + b + 2). x <= 0 gives 0 and x >= 1 gives 1;
// the result is clamped to [0, 1] and a NaN passes through.
double regularized_incomplete_beta(double x, double a, double b);

// The regularised incomplete gamma functions P(a, x) (lower) and Q(a, x) = 1 - P(a, x)
// (upper) for a > 0: the power series below x = a + 1, the continued fraction above it
// (200 steps at most, tolerance 1e-14). x <= 0 gives P = 0, Q = 1; x = +inf gives P = 1,
// Q = 0; the result is clamped to [0, 1].
double regularized_gamma_p(double a, double x);
double regularized_gamma_q(double a, double x);

// P(F' > f) for F' following the F distribution with d1 and d2 degrees of freedom:
// I_x(d2/2, d1/2) at x = d2 / (f·d1 + d2). f = ±inf gives 0; f NaN or <= 0 gives 1.
double f_distribution_sf(double f, double d1, double d2);

// P(Q > chi2) for Q following the chi-square distribution with `dof` degrees of freedom:
// Q(dof/2, chi2/2). chi2 = ±inf gives 0; chi2 NaN or <= 0 gives 1.
double chi2_sf(double chi2, double dof);

// The chi-square quantile: the x with P(Q <= x) = probability for `dof` > 0 degrees of
// freedom, by bisection on P(dof/2, x/2) to the last bits of x. probability 0 gives 0, 1
// gives +inf, outside [0, 1] or NaN gives NaN.
double chi2_quantile(double probability, double dof);

// The standard normal quantile of u in (0, 1) by Acklam's rational approximation (central
// region 0.02425 <= u <= 0.97575, rational tails outside it), without a refinement step:
// absolute error below about 1.15e-9. u outside (0, 1) gives ±inf or NaN.
double inverse_normal_cdf(double u);

}  // namespace verided::ml::core
