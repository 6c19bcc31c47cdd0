// Wakeup's suspension: parks the waiter's completion handler and resumes it on its own
// executor when fired or cancelled.
#include "velder/events/broadcast_ring.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace verided::velder {

// Handlers are move-only; resuming posts the handler to its own executor, so the firing
// thread never runs it inline.
struct Wakeup::Parked {
  virtual ~Parked() = default;
  virtual void resume(boost::system::error_code ec) = 0;
};

template <class H>
struct Wakeup::ParkedWith final : Parked {
  explicit ParkedWith(H&& h) : handler(std::move(h)) {}
  void resume(boost::system::error_code ec) override {
    auto ex = boost::asio::get_associated_executor(handler);
    boost::asio::post(ex, [h = std::move(handler), ec]() mutable { std::move(h)(ec); });
  }
  H handler;
};

Wakeup::Wakeup() = default;
Wakeup::~Wakeup() = default;

async::Task<void> Wakeup::wait() {
  // Named locals: g++ 12 destroys a temporary that lives across the suspension twice,
  // and this one holds a reference count.
  auto self = shared_from_this();
  auto initiation = [self](auto handler) { self->park(std::move(handler)); };
  auto parked = boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(boost::system::error_code)>(
      std::move(initiation), boost::asio::use_awaitable);
  co_await std::move(parked);
}

template <class H>
void Wakeup::park(H handler) {
  auto slot = boost::asio::get_associated_cancellation_slot(handler);
  {
    std::unique_lock lock(mu_);
    if (!done_) {
      if (slot.is_connected()) {
        slot.assign([weak = weak_from_this()](boost::asio::cancellation_type) {
          if (auto self = weak.lock()) self->complete(true);
        });
      }
      waiter_ = std::make_unique<ParkedWith<H>>(std::move(handler));
      return;
    }
  }
  ParkedWith<H>(std::move(handler)).resume({});
}

void Wakeup::complete(bool aborted) {
  std::unique_ptr<Parked> waiter;
  {
    std::lock_guard lock(mu_);
    if (done_ && !waiter_) return;
    done_ = true;
    waiter.swap(waiter_);
  }
  if (!waiter) return;
  if (aborted) {
    waiter->resume(boost::asio::error::operation_aborted);
  } else {
    waiter->resume(boost::system::error_code{});
  }
}

}  // namespace verided::velder
