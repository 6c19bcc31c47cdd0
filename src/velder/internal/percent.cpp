#include "velder/internal/percent.hpp"

#include <algorithm>

#include "url/percent_encoding.hpp"

namespace verided::velder::internal {

std::string percent_decode(std::string_view text) { return url::percent_decode(text); }

// "+" never stands inside an escape, so turning it into a space first leaves "%2B" a "+".
std::string form_decode(std::string_view text) {
  std::string spaced(text);
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  return url::percent_decode(spaced);
}

}  // namespace verided::velder::internal
