/*
 * Keeps a caller boundary per thread and checks it against an engine's binding. Each scope holds
 * the value it replaced and puts it back when destroyed, so scopes nest, and must end in reverse
 * order on the thread that opened them.
 */
#include "vantor/reservoir.hpp"

#include "core/digest.hpp"

namespace verided::vantor::reservoir {

namespace {
thread_local std::optional<std::string> t_boundary;

bool digests_equal(const std::string& a, const std::string& b) {
  // A length mismatch starts the result at 1, and later bits are only ORed in, so it can never
  // come out equal.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}
}  // namespace

std::optional<std::string> current_caller_boundary() { return t_boundary; }

CallerBoundaryScope::CallerBoundaryScope(std::optional<std::string> boundary) : previous_(std::move(t_boundary)) {
  t_boundary = std::move(boundary);
}

CallerBoundaryScope::~CallerBoundaryScope() { t_boundary = std::move(previous_); }

Result<void, VantorError> check_caller_boundary(const std::optional<std::string>& binding) {
  if (!binding) return {};
  // Hashing both sides gives digests of one length, so the comparison loop runs equally long
  // whatever the boundary's length.
  const std::string bound = core::sha256_hex(*binding);
  if (!t_boundary) return unexpected(VantorError::ReservoirDenied{});
  if (!digests_equal(bound, core::sha256_hex(*t_boundary))) return unexpected(VantorError::ReservoirDenied{});
  return {};
}

}  // namespace verided::vantor::reservoir
