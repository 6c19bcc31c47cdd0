// The delegation depth of a supervisor run, carried by the executor the run's coroutine
// runs on. A coroutine may resume on any worker thread, so a thread-local value would be
// read by whatever run last used that thread; the executor instead travels with the
// coroutine, with everything it awaits directly and with the tasks it spawns on it.
//
// Pulls in Asio: only .cpp files include it.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>

namespace verided::pellix::agents::orchestration::internal {

// Runs every handler on the inner executor unchanged; only carries the depth.
class DepthExecutor {
 public:
  using Inner = boost::asio::any_io_executor;

  DepthExecutor(Inner inner, std::uint32_t depth) : inner_(std::move(inner)), depth_(depth) {}

  template <class F>
  void execute(F&& f) const {
    inner_.execute(std::forward<F>(f));
  }
  template <class Property>
  auto query(const Property& p) const -> decltype(boost::asio::query(std::declval<const Inner&>(), p)) {
    return boost::asio::query(inner_, p);
  }
  template <class Property>
  auto require(const Property& p) const
      -> std::conditional_t<true, DepthExecutor, decltype(Inner(boost::asio::require(std::declval<const Inner&>(), p)))> {
    return DepthExecutor(Inner(boost::asio::require(inner_, p)), depth_);
  }
  template <class Property>
  auto prefer(const Property& p) const
      -> std::conditional_t<true, DepthExecutor, decltype(Inner(boost::asio::prefer(std::declval<const Inner&>(), p)))> {
    return DepthExecutor(Inner(boost::asio::prefer(inner_, p)), depth_);
  }

  const Inner& inner() const { return inner_; }
  std::uint32_t depth() const { return depth_; }

  friend bool operator==(const DepthExecutor& a, const DepthExecutor& b) noexcept {
    return a.inner_ == b.inner_ && a.depth_ == b.depth_;
  }
  friend bool operator!=(const DepthExecutor& a, const DepthExecutor& b) noexcept { return !(a == b); }

 private:
  Inner inner_;
  std::uint32_t depth_;
};

// The depth the executor carries; 0 when it carries none.
inline std::uint32_t delegation_depth(const boost::asio::any_io_executor& ex) {
  const auto* carried = ex.target<DepthExecutor>();
  return carried == nullptr ? 0 : carried->depth();
}

// The executor that runs like `ex` and carries `depth` instead of any depth `ex` carries.
inline boost::asio::any_io_executor with_delegation_depth(const boost::asio::any_io_executor& ex, std::uint32_t depth) {
  const auto* carried = ex.target<DepthExecutor>();
  return DepthExecutor(carried == nullptr ? ex : carried->inner(), depth);
}

}  // namespace verided::pellix::agents::orchestration::internal
