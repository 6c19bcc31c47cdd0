/*
 * Keeps one bearer token behind one mutex. The guard lives to the end of each coroutine, so apply
 * copies the token into the header before another caller can replace it.
 */
#include "pellix/llm/token_strategy.hpp"

#include <string>

namespace verided::pellix::llm {

async::Task<Result<http::Request, CredentialError>> TokenStrategy::apply(http::Request request) const {
  auto guard = co_await mutex_.lock();
  const WallTime at = now();
  // With 61 seconds left the token is reused; with exactly 60 it is minted anew.
  if (!token_ || expires_at_ <= at || expires_at_ - at <= kTokenReuseMargin) {
    auto minted = co_await mint();
    if (!minted) co_return unexpected(std::move(minted.error()));
    // Assigning a SecretText wipes the bytes of the token it replaces.
    token_ = std::move(minted->access_token);
    expires_at_ = minted->expires_at;
  }
  std::string header = "Bearer ";
  header += token_->view();
  request.headers.add("authorization", std::move(header));
  co_return request;
}

async::Task<Result<void, CredentialError>> TokenStrategy::invalidate() const {
  auto guard = co_await mutex_.lock();
  // With no token cached, apply mints anyway, so there is nothing to expire.
  if (token_) expires_at_ = WallTime{};
  co_return Result<void, CredentialError>{};
}

}  // namespace verided::pellix::llm
