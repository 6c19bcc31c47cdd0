/*
 * Ranks verdicts by an explicit switch because Kind's own numbers put Denied below Held, which
 * would fold them wrongly.
 */
#include "vrix/verdict.hpp"

namespace verided::vrix {

int EvaluationVerdict::rank() const {
  switch (kind) {
    case Kind::Allowed: return 0;
    case Kind::Held: return 1;
    case Kind::Denied: return 2;
    case Kind::Blocked: return 3;
  }
  // Reached only for a number outside Kind, which then ranks with Blocked.
  return 3;
}

EvaluationVerdict EvaluationVerdict::most_restrictive(EvaluationVerdict current, EvaluationVerdict next) {
  return next.rank() > current.rank() ? std::move(next) : std::move(current);
}

}  // namespace verided::vrix
