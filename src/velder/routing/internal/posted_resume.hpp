// PostedResume: a suspended coroutine's completion handler, type-erased (handlers are
// move-only) so it can be stored under a lock and called later from any thread. Calling it
// posts the resumption to the handler's own executor, so the waking thread never runs the
// waiter inline.
#pragma once

#include <memory>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/post.hpp>

namespace verided::velder::internal {

struct PostedResume {
  virtual ~PostedResume() = default;
  virtual void operator()() = 0;
};

template <class Handler>
struct PostedResumeWith final : PostedResume {
  explicit PostedResumeWith(Handler&& h) : handler(std::move(h)) {}
  void operator()() override {
    auto ex = boost::asio::get_associated_executor(handler);
    boost::asio::post(ex, std::move(handler));
  }
  Handler handler;
};

template <class Handler>
std::unique_ptr<PostedResume> make_posted_resume(Handler handler) {
  return std::make_unique<PostedResumeWith<Handler>>(std::move(handler));
}

}  // namespace verided::velder::internal
