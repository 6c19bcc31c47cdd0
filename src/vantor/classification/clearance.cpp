/*
 * Turns one read of the thread's verdict into a level; a verified rank above 5 yields 0, like no
 * clearance.
 */
#include "vantor/classification/clearance.hpp"

namespace verided::vantor::classification {

ClearanceVerdict current_caller_clearance() { return async::current_clearance_verdict(); }

std::uint8_t current_clearance_level() {
  const ClearanceVerdict v = current_caller_clearance();
  return v.is_verified() && v.rank <= 5 ? v.rank : 0;
}

}  // namespace verided::vantor::classification
