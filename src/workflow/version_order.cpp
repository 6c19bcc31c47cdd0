/*
 * Orders two version texts by pulling one numeric component at a time from each, stopping at the
 * first pair that differs or at the end of either text. No list of components is built.
 */
#include "workflow/version_order.hpp"

#include <cstdint>
#include <limits>

namespace verided::workflow {

namespace {

std::uint64_t component_value(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned arithmetic wraps silently: for 18446744073709551616
    // the last step has value 1844674407370955161 and digit 6, the limit is 1844674407370955160,
    // and the result is 0.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

// Walks the components of one version text, including empty ones.
class Components {
 public:
  explicit Components(std::string_view text) : rest_(text) {}
  bool next(std::uint64_t& value) {
    if (done_) return false;
    const std::size_t dot = rest_.find('.');
    value = component_value(rest_.substr(0, dot));
    if (dot == std::string_view::npos) {
      done_ = true;
    } else {
      rest_.remove_prefix(dot + 1);
    }
    return true;
  }

 private:
  std::string_view rest_;
  bool done_ = false;
};

}  // namespace

bool version_precedes(std::string_view a, std::string_view b) {
  Components ca(a), cb(b);
  for (;;) {
    std::uint64_t va = 0, vb = 0;
    const bool ha = ca.next(va);
    const bool hb = cb.next(vb);
    // Both sides have advanced by now, so equal lists end together and give false, which keeps the
    // order strict.
    if (!ha || !hb) return !ha && hb;
    if (va != vb) return va < vb;
  }
}

}  // namespace verided::workflow
