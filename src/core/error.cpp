/*
 * Renders an error with its causes as one string, and an exception as text. The overload taking an
 * error gathers its sources into a list and passes it to the overload that joins them.
 */
#include "core/error.hpp"

#include <vector>

namespace verided {

namespace {
constexpr std::size_t kMaxCauses = 16;
}  // namespace

std::string error_chain_text(std::string_view message, std::span<const std::string> causes) {
  std::string out(message);
  for (std::size_t i = 0; i < causes.size(); ++i) {
    if (i == kMaxCauses) {
      out += ": ...";
      break;
    }
    out += ": ";
    out += causes[i];
  }
  return out;
}

std::string error_chain_text(const ChainedError& error) {
  std::vector<std::string> causes;
  // Gathers up to 17 causes, one past the limit, so the joining overload sees the excess and ends
  // with ": ...".
  for (const ChainedError* c = error.source(); c != nullptr && causes.size() <= kMaxCauses; c = c->source())
    causes.push_back(c->message());
  return error_chain_text(error.message(), causes);
}

std::string exception_text(const std::exception_ptr& error, std::string_view fallback) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return std::string(fallback);
}

}  // namespace verided
