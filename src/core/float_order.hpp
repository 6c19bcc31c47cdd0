// Orderings of doubles that stay strict weak orderings whatever NaN values appear, so a sort
// under them never loses or duplicates elements: ascending with NaN last, and the two
// descending rankings of scores (equal numbers tie, or numbers under the IEEE 754 total
// order), both with NaN last. Pure functions; any thread.
#pragma once

#include <compare>

namespace verided::core::float_order {

// Two doubles ordered ascending, every NaN equivalent to every other and after all numbers.
std::weak_ordering float_nan_last(double a, double b);

// Whether score a goes before score b in a descending ranking: higher first, NaN last;
// numbers that compare equal (+0.0 and -0.0 among them) tie.
bool score_before(double a, double b);

// The same with numbers under the IEEE 754 total order, so +0.0 goes before -0.0; only
// NaN values (of either sign) tie.
bool total_order_before(double a, double b);

}  // namespace verided::core::float_order
