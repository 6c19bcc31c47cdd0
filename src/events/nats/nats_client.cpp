#include "events/nats/nats_client.hpp"

#include <nats/nats.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <queue>
#include <thread>
#include <unordered_map>
#include <vector>

#include <functional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/json/reader.hpp"
#include "events/nats/internal/far_future.hpp"
#include "redact/url_mask.hpp"

namespace verided::events::nats {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kConnectionName = "verided-events-nats";
constexpr std::int64_t kConsumerAckWaitNs = 30'000'000'000;

// The client's text for a failed call: its last error on this thread when that belongs to
// this status, else the status text. A server URL it names loses its credentials.
std::string client_error(natsStatus s) {
  natsStatus last = NATS_OK;
  const char* text = nats_GetLastError(&last);
  if (text == nullptr || *text == '\0' || last != s) return natsStatus_GetText(s);
  // The client prefixes where in its sources the error was raised: "(jsm.c:1033): ...".
  std::string_view t = text;
  if (t.starts_with('(')) {
    if (const auto end = t.find("): "); end != std::string_view::npos) t.remove_prefix(end + 3);
  }
  return redact::url_mask::mask_urls_in_text(t);
}

std::int64_t to_millis_saturated(std::chrono::nanoseconds d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return std::max<std::int64_t>(ms, 1);
}

// A waiting task's continuation with its outcome, to be run on the task's executor.
struct Resumption {
  asio::any_io_executor executor;
  std::move_only_function<void(AckOutcome)> handler;
  AckOutcome outcome;
};

// Posts the continuations to their executors, one handler per executor for the whole batch:
// a burst of acknowledgements costs one worker wake-up rather than one each.
void post_batch(std::vector<Resumption> batch) {
  while (!batch.empty()) {
    auto executor = batch.front().executor;
    auto other = std::stable_partition(batch.begin(), batch.end(),
                                       [&](const Resumption& r) { return r.executor == executor; });
    std::vector<Resumption> same(std::make_move_iterator(batch.begin()), std::make_move_iterator(other));
    batch.erase(batch.begin(), other);
    asio::post(executor, [same = std::move(same)]() mutable {
      for (auto& r : same) r.handler(std::move(r.outcome));
    });
  }
}

// The acknowledgement of one publish awaited by a task: filled by whichever comes first, the
// broker's answer (on a client thread) or the deadline sweep. The task resumes on its own
// executor.
class AckSlot {
 public:
  explicit AckSlot(asio::any_io_executor executor) : executor_(std::move(executor)) {}

  // Records the outcome. When the task is already waiting, its continuation is appended to
  // `resume` for the caller to post; the first outcome wins.
  void settle(AckOutcome outcome, std::vector<Resumption>& resume) {
    std::lock_guard lock(mu_);
    if (done_) return;
    done_ = true;
    if (handler_) {
      resume.push_back(Resumption{executor_, std::move(handler_), std::move(outcome)});
      return;
    }
    result_ = std::move(outcome);
  }

  async::Task<AckOutcome> wait() {
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(AckOutcome)>(
        [this](auto handler) {
          std::unique_lock lock(mu_);
          if (result_) {
            AckOutcome r = std::move(*result_);
            result_.reset();
            lock.unlock();
            std::vector<Resumption> now;
            now.push_back(Resumption{executor_, Handler(std::move(handler)), std::move(r)});
            post_batch(std::move(now));
            return;
          }
          handler_ = Handler(std::move(handler));
        },
        asio::use_awaitable);
  }

 private:
  using Handler = std::move_only_function<void(AckOutcome)>;

  asio::any_io_executor executor_;
  std::mutex mu_;
  bool done_ = false;
  std::optional<AckOutcome> result_;
  Handler handler_;
};

using Clock = std::chrono::steady_clock;

// How long the deadline sweep keeps a planned wake-up after its last deadline went: while
// publishes keep coming, their adds need not wake it.
constexpr auto kSweepLinger = std::chrono::seconds(1);
// Acknowledgements resumed by one posted handler at most, so that a long burst still
// spreads over the runtime's workers.
constexpr std::size_t kMaxBatch = 32;

// Publishes awaiting their acknowledgement on "<inbox>.<n>", and their deadlines. One sweep
// thread completes expired ones with AckTimedOut; it sleeps until the earliest deadline, and
// an add wakes it only when its deadline comes before the planned wake-up. Shared by the
// client, its sweep thread and the acknowledgement subscription (whose reference is dropped
// by the subscription's completion callback).
struct AckTable {
  struct Deadline {
    Clock::time_point at;
    std::uint64_t id;
    bool operator>(const Deadline& o) const { return at > o.at; }
  };

  std::string prefix;  // "<inbox>."
  std::mutex mu;
  std::condition_variable sweep_cv;
  std::unordered_map<std::uint64_t, std::shared_ptr<AckSlot>> pending;
  std::priority_queue<Deadline, std::vector<Deadline>, std::greater<>> deadlines;
  std::uint64_t next = 1;
  std::uint64_t adds = 0;
  Clock::time_point sweep_wakes = Clock::time_point::max();
  bool stopping = false;

  // Read and written by the subscription's delivery thread only.
  std::vector<Resumption> batch;

  std::uint64_t add(std::shared_ptr<AckSlot> slot, Clock::time_point deadline) {
    bool wake = false;
    std::uint64_t id = 0;
    {
      std::lock_guard lock(mu);
      id = next++;
      pending.emplace(id, std::move(slot));
      drop_answered();
      deadlines.push(Deadline{deadline, id});
      ++adds;
      if (deadline < sweep_wakes) {
        sweep_wakes = deadline;
        wake = true;
      }
    }
    if (wake) sweep_cv.notify_one();
    return id;
  }
  void remove(std::uint64_t id) {
    std::lock_guard lock(mu);
    pending.erase(id);
  }
  std::shared_ptr<AckSlot> take(std::uint64_t id) {
    std::lock_guard lock(mu);
    auto it = pending.find(id);
    if (it == pending.end()) return nullptr;
    auto slot = std::move(it->second);
    pending.erase(it);
    return slot;
  }

  // Pops deadlines whose publish has been answered. Acknowledgements come mostly in order,
  // so this keeps the heap near the number of publishes in flight.
  void drop_answered() {
    while (!deadlines.empty() && !pending.contains(deadlines.top().id)) deadlines.pop();
  }

  void sweep() {
    std::unique_lock lock(mu);
    bool lingering = false;
    std::uint64_t adds_seen = adds;
    while (!stopping) {
      drop_answered();
      const auto now = Clock::now();
      std::vector<std::shared_ptr<AckSlot>> expired;
      while (!deadlines.empty() && deadlines.top().at <= now) {
        if (auto it = pending.find(deadlines.top().id); it != pending.end()) {
          expired.push_back(std::move(it->second));
          pending.erase(it);
        }
        deadlines.pop();
        drop_answered();
      }
      if (!expired.empty()) {
        lock.unlock();
        std::vector<Resumption> resume;
        for (auto& slot : expired) slot->settle(AckTimedOut{}, resume);
        post_batch(std::move(resume));
        lock.lock();
        continue;
      }
      if (!deadlines.empty()) {
        lingering = false;
        sweep_wakes = deadlines.top().at;
      } else if (!lingering || adds_seen != adds) {
        lingering = true;
        adds_seen = adds;
        sweep_wakes = now + kSweepLinger;
      } else {
        sweep_wakes = Clock::time_point::max();
      }
      if (sweep_wakes == Clock::time_point::max())
        sweep_cv.wait(lock);
      else
        sweep_cv.wait_until(lock, sweep_wakes);
    }
  }

  void stop() {
    {
      std::lock_guard lock(mu);
      stopping = true;
    }
    sweep_cv.notify_one();
  }
};

AckOutcome read_ack(natsMsg* msg) {
  if (natsMsg_IsNoResponders(msg)) return AckFailed{natsStatus_GetText(NATS_NO_RESPONDERS)};
  const char* data = natsMsg_GetData(msg);
  const int len = natsMsg_GetDataLength(msg);
  auto doc = core::json::parse(std::string_view(data != nullptr ? data : "", static_cast<std::size_t>(len)));
  if (!doc || !doc->is_object()) return AckFailed{"invalid JetStream publish response"};
  if (const auto* err = doc->find("error")) {
    std::string text = "JetStream error";
    if (const auto* d = err->find("description"); d != nullptr && d->is_string()) text = d->as_string();
    if (const auto* c = err->find("err_code"); c != nullptr && c->if_int() != nullptr)
      text += fmt::format(" (err_code {})", *c->if_int());
    return AckFailed{std::move(text)};
  }
  if (doc->find("stream") == nullptr) return AckFailed{"invalid JetStream publish response"};
  return AckOk{};
}

// Runs on the acknowledgement subscription's delivery thread, one message at a time.
// Continuations are gathered while more acknowledgements wait in the subscription's queue
// and posted together when it runs dry (or the batch is full).
void on_ack(natsConnection*, natsSubscription* sub, natsMsg* msg, void* closure) {
  auto& table = **static_cast<std::shared_ptr<AckTable>*>(closure);
  std::string_view subject = natsMsg_GetSubject(msg);
  std::shared_ptr<AckSlot> slot;
  if (subject.size() > table.prefix.size()) {
    std::uint64_t id = 0;
    const auto tail = subject.substr(table.prefix.size());
    if (std::from_chars(tail.data(), tail.data() + tail.size(), id).ec == std::errc()) slot = table.take(id);
  }
  if (slot) slot->settle(read_ack(msg), table.batch);
  natsMsg_Destroy(msg);
  if (table.batch.empty()) return;
  int queued = 0;
  if (table.batch.size() < kMaxBatch && natsSubscription_GetPending(sub, &queued, nullptr) == NATS_OK && queued > 0)
    return;
  post_batch(std::exchange(table.batch, {}));
}

void on_ack_subscription_complete(void* closure) {
  auto* table = static_cast<std::shared_ptr<AckTable>*>(closure);
  // A batch still held (the subscription ended between two messages of a burst) goes out.
  if (!(*table)->batch.empty()) post_batch(std::exchange((*table)->batch, {}));
  delete table;
}

// A synchronous subscription on an inbox of its own, lent to one blocking publish at a time:
// the waiting thread reads its acknowledgement itself, woken by the client's reader thread,
// rather than through the acknowledgement subscription's delivery thread, one thread hop
// fewer on every publish. Only the publish holding the inbox has a request out on it, so
// whatever arrives there is that publish's answer; an inbox whose publish went unanswered
// is retired rather than lent again, so that a late answer can never meet a later publish.
//
// The answer read is released only once the next request has gone out: releasing a message
// wakes the client's collector thread, which would otherwise be paid for between the answer
// and the caller's return, and often the caller's processor too.
class ReplyInbox {
 public:
  ReplyInbox(natsSubscription* sub, std::string prefix) : sub_(sub), prefix_(std::move(prefix)) {}
  ~ReplyInbox() {
    release_spent();
    natsSubscription_Unsubscribe(sub_);
    natsSubscription_Destroy(sub_);
  }
  ReplyInbox(const ReplyInbox&) = delete;
  ReplyInbox& operator=(const ReplyInbox&) = delete;

  // The reply subject of the next request: "<inbox>.<n>".
  std::string next_reply() { return prefix_ + std::to_string(++sent_); }

  // Waits up to `timeout` for the answer to the request sent on `reply`. Nullopt when none
  // came in time (or the subscription ended): the inbox must then not be lent again.
  std::optional<AckOutcome> await_answer(const std::string& reply, std::chrono::nanoseconds timeout) {
    const auto end = Clock::now() + timeout;
    release_spent();  // the request is out: this overlaps the broker's work
    for (;;) {
      const auto left = end - Clock::now();
      if (left <= std::chrono::nanoseconds::zero()) return std::nullopt;
      natsMsg* msg = nullptr;
      const natsStatus s = natsSubscription_NextMsg(&msg, sub_, ceil_millis(left));
      // The client answers a request nobody serves with this status and no message.
      if (s == NATS_NO_RESPONDERS) return AckOutcome(AckFailed{natsStatus_GetText(NATS_NO_RESPONDERS)});
      if (s == NATS_TIMEOUT) continue;  // the loop head decides: the wait may end a little early
      if (s != NATS_OK) {
        // The connection is closed for good: no answer can come, and one that does not come
        // ends as a publish without acknowledgement ends, at its deadline.
        std::this_thread::sleep_until(end);
        return std::nullopt;
      }
      if (reply != natsMsg_GetSubject(msg)) {
        natsMsg_Destroy(msg);
        continue;
      }
      spent_ = msg;
      return read_ack(msg);
    }
  }

 private:
  static std::int64_t ceil_millis(std::chrono::nanoseconds d) {
    return std::max<std::int64_t>(std::chrono::ceil<std::chrono::milliseconds>(d).count(), 1);
  }

  void release_spent() {
    if (spent_ != nullptr) natsMsg_Destroy(std::exchange(spent_, nullptr));
  }

  natsSubscription* sub_;
  std::string prefix_;  // "<inbox>."
  std::uint64_t sent_ = 0;
  natsMsg* spent_ = nullptr;  // the last answer read, released after the next request
};

// The client's reply inboxes not lent at the moment; as many exist as blocking publishes
// have ever waited at once.
class ReplyInboxPool {
 public:
  explicit ReplyInboxPool(natsConnection* nc) : nc_(nc) {}

  // An inbox to lend, made when none is free; the error is the client's text.
  Result<std::unique_ptr<ReplyInbox>, std::string> take() {
    {
      std::lock_guard lock(mu_);
      if (!free_.empty()) {
        auto inbox = std::move(free_.back());
        free_.pop_back();
        return inbox;
      }
    }
    natsInbox* name = nullptr;
    natsStatus s = natsInbox_Create(&name);
    if (s != NATS_OK) return unexpected(client_error(s));
    std::string prefix = std::string(name) + ".";
    natsInbox_Destroy(name);
    natsSubscription* sub = nullptr;
    s = natsConnection_SubscribeSync(&sub, nc_, (prefix + "*").c_str());
    if (s != NATS_OK) return unexpected(client_error(s));
    // The server learns of the interest before any request that names the inbox: both go
    // out on this one connection, in order.
    return std::make_unique<ReplyInbox>(sub, std::move(prefix));
  }

  void give_back(std::unique_ptr<ReplyInbox> inbox) {
    std::lock_guard lock(mu_);
    free_.push_back(std::move(inbox));
  }

  // Ends every free inbox's subscription; before the connection goes.
  void clear() {
    std::lock_guard lock(mu_);
    free_.clear();
  }

 private:
  natsConnection* nc_;
  std::mutex mu_;
  std::vector<std::unique_ptr<ReplyInbox>> free_;
};

class NatsPullSubscription final : public PullSubscription {
 public:
  NatsPullSubscription(natsConnection* nc, natsSubscription* sub, std::string inbox, std::string next_subject)
      : nc_(nc), sub_(sub), inbox_(std::move(inbox)), next_subject_(std::move(next_subject)) {}
  ~NatsPullSubscription() override {
    std::lock_guard lock(mu_);
    natsSubscription_Destroy(sub_);
  }

  Result<void, std::string> request(int batch, std::chrono::nanoseconds expires,
                                    std::chrono::nanoseconds heartbeat) override {
    const std::string body = fmt::format("{{\"batch\":{},\"expires\":{},\"idle_heartbeat\":{}}}", batch,
                                         expires.count(), heartbeat.count());
    natsStatus s = natsConnection_PublishRequest(nc_, next_subject_.c_str(), inbox_.c_str(), body.data(),
                                                 static_cast<int>(body.size()));
    if (s != NATS_OK) return unexpected(client_error(s));
    return {};
  }

  PullItem next(std::chrono::milliseconds wait) override {
    natsMsg* msg = nullptr;
    natsStatus s = natsSubscription_NextMsg(&msg, sub_, std::max<std::int64_t>(wait.count(), 1));
    if (s == NATS_TIMEOUT) return PullIdle{};
    if (s == NATS_INVALID_SUBSCRIPTION || s == NATS_CONNECTION_CLOSED) return PullClosed{};
    if (s != NATS_OK) return PullError{client_error(s)};
    PullItem item;
    const char* reply = natsMsg_GetReply(msg);
    if (reply != nullptr && *reply != '\0') {
      const char* data = natsMsg_GetData(msg);
      item = PulledMessage{natsMsg_GetSubject(msg), reply,
                           std::string(data != nullptr ? data : "", static_cast<std::size_t>(natsMsg_GetDataLength(msg)))};
    } else {
      const char* status = nullptr;
      const char* description = nullptr;
      if (natsMsgHeader_Get(msg, "Status", &status) == NATS_OK && status != nullptr) {
        PullStatus st;
        st.code = std::atoi(status);
        if (natsMsgHeader_Get(msg, "Description", &description) == NATS_OK && description != nullptr)
          st.description = description;
        item = std::move(st);
      } else {
        item = PullError{fmt::format("unexpected message without reply subject on {}", natsMsg_GetSubject(msg))};
      }
    }
    natsMsg_Destroy(msg);
    return item;
  }

  void close() override {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    natsSubscription_Unsubscribe(sub_);
  }

 private:
  natsConnection* nc_;
  std::mutex mu_;
  natsSubscription* sub_;
  bool closed_ = false;
  std::string inbox_;
  std::string next_subject_;
};

class NatsClientImpl final : public NatsClient {
 public:
  NatsClientImpl(natsConnection* nc, jsCtx* js, natsSubscription* ack_sub, std::shared_ptr<AckTable> table)
      : nc_(nc), js_(js), ack_sub_(ack_sub), table_(std::move(table)), inboxes_(nc), sweeper_([t = table_] { t->sweep(); }) {}

  ~NatsClientImpl() override {
    table_->stop();
    sweeper_.join();
    // No blocking publish is under way: each holds the client.
    inboxes_.clear();
    // The subscription's reference to the table is dropped by its completion callback once
    // its last message callback has returned.
    natsSubscription_Unsubscribe(ack_sub_);
    natsSubscription_Destroy(ack_sub_);
    jsCtx_Destroy(js_);
    natsConnection_Destroy(nc_);
  }

  std::optional<std::string> connection_lost() const override {
    switch (natsConnection_Status(nc_)) {
      case NATS_CONN_STATUS_CONNECTED: return std::nullopt;
      case NATS_CONN_STATUS_RECONNECTING: return "reconnecting";
      case NATS_CONN_STATUS_CLOSED: return "closed";
      case NATS_CONN_STATUS_CONNECTING: return "connecting";
      case NATS_CONN_STATUS_DISCONNECTED: return "disconnected";
      case NATS_CONN_STATUS_DRAINING_SUBS:
      case NATS_CONN_STATUS_DRAINING_PUBS: return "draining";
    }
    return "not connected";
  }

  std::uint64_t max_payload() const override {
    const std::int64_t n = natsConnection_GetMaxPayload(nc_);
    return n > 0 ? static_cast<std::uint64_t>(n) : 0;
  }

  Result<void, std::string> stream_exists(const std::string& stream) override {
    jsStreamInfo* si = nullptr;
    jsErrCode ec = static_cast<jsErrCode>(0);
    natsStatus s = js_GetStreamInfo(&si, js_, stream.c_str(), nullptr, &ec);
    if (s != NATS_OK) return unexpected(client_error(s));
    jsStreamInfo_Destroy(si);
    return {};
  }

  Result<void, std::string> ensure_stream(const std::string& stream, const std::string& subject) override {
    jsStreamInfo* si = nullptr;
    jsErrCode ec = static_cast<jsErrCode>(0);
    natsStatus s = js_GetStreamInfo(&si, js_, stream.c_str(), nullptr, &ec);
    if (s == NATS_OK) {
      jsStreamInfo_Destroy(si);
      return {};
    }
    if (s != NATS_NOT_FOUND) return unexpected(client_error(s));
    jsStreamConfig cfg;
    jsStreamConfig_Init(&cfg);
    cfg.Name = stream.c_str();
    const char* subjects[1] = {subject.c_str()};
    cfg.Subjects = subjects;
    cfg.SubjectsLen = 1;
    s = js_AddStream(&si, js_, &cfg, nullptr, &ec);
    if (s != NATS_OK) return unexpected(client_error(s));
    jsStreamInfo_Destroy(si);
    return {};
  }

  Result<void, std::string> ensure_consumer(const std::string& stream, const ConsumerSpec& spec) override {
    jsConsumerInfo* ci = nullptr;
    jsErrCode ec = static_cast<jsErrCode>(0);
    natsStatus s = js_GetConsumerInfo(&ci, js_, stream.c_str(), spec.durable.c_str(), nullptr, &ec);
    if (s == NATS_OK) {
      jsConsumerInfo_Destroy(ci);
      return {};
    }
    if (s != NATS_NOT_FOUND) return unexpected(client_error(s));
    jsConsumerConfig cfg;
    jsConsumerConfig_Init(&cfg);
    cfg.Durable = spec.durable.c_str();
    cfg.DeliverPolicy = js_DeliverAll;
    cfg.AckPolicy = js_AckExplicit;
    cfg.AckWait = kConsumerAckWaitNs;
    cfg.MaxDeliver = spec.max_deliver;
    cfg.ReplayPolicy = js_ReplayInstant;
    if (!spec.filter_subject.empty()) cfg.FilterSubject = spec.filter_subject.c_str();
    s = js_AddConsumer(&ci, js_, stream.c_str(), &cfg, nullptr, &ec);
    if (s != NATS_OK) return unexpected(client_error(s));
    jsConsumerInfo_Destroy(ci);
    return {};
  }

  async::Task<AckOutcome> publish_with_ack(std::string subject, std::string payload,
                                    std::chrono::nanoseconds timeout) override {
    auto executor = co_await asio::this_coro::executor;
    auto slot = std::make_shared<AckSlot>(executor);
    const std::uint64_t id = table_->add(slot, Clock::now() + std::min(timeout, kFarFuture));
    const std::string reply = table_->prefix + std::to_string(id);
    natsStatus s = natsConnection_PublishRequest(nc_, subject.c_str(), reply.c_str(), payload.data(),
                                                 static_cast<int>(payload.size()));
    if (s != NATS_OK) {
      table_->remove(id);
      co_return HandOverFailed{client_error(s)};
    }
    auto waiting = slot->wait();
    co_return co_await std::move(waiting);
  }

  AckOutcome publish_with_ack_blocking(const std::string& subject, std::string_view payload,
                                       std::chrono::nanoseconds timeout) override {
    auto inbox = inboxes_.take();
    if (!inbox) return HandOverFailed{std::move(inbox.error())};
    const std::string reply = (*inbox)->next_reply();
    natsStatus s = natsConnection_PublishRequest(nc_, subject.c_str(), reply.c_str(), payload.data(),
                                                 static_cast<int>(payload.size()));
    if (s != NATS_OK) {
      std::string text = client_error(s);
      inboxes_.give_back(std::move(*inbox));  // nothing went out on it
      return HandOverFailed{std::move(text)};
    }
    std::optional<AckOutcome> outcome = (*inbox)->await_answer(reply, std::min(timeout, kFarFuture));
    if (!outcome) return AckTimedOut{};  // the inbox is retired with its late answer
    inboxes_.give_back(std::move(*inbox));
    return std::move(*outcome);
  }

  Result<void, std::string> publish(const std::string& subject, std::string_view payload) override {
    natsStatus s = natsConnection_Publish(nc_, subject.c_str(), payload.data(), static_cast<int>(payload.size()));
    if (s != NATS_OK) return unexpected(client_error(s));
    return {};
  }

  Result<std::unique_ptr<PullSubscription>, std::string> listen(const std::string& subject) override {
    natsSubscription* sub = nullptr;
    natsStatus s = natsConnection_SubscribeSync(&sub, nc_, subject.c_str());
    if (s != NATS_OK) return unexpected(client_error(s));
    // Returns once the server knows of the interest.
    s = natsConnection_Flush(nc_);
    if (s != NATS_OK) {
      natsSubscription_Destroy(sub);
      return unexpected(client_error(s));
    }
    return std::unique_ptr<PullSubscription>(std::make_unique<NatsPullSubscription>(nc_, sub, subject, subject));
  }

  Result<std::unique_ptr<PullSubscription>, std::string> pull_subscription(const std::string& stream,
                                                                           const std::string& durable) override {
    natsInbox* inbox = nullptr;
    natsStatus s = natsInbox_Create(&inbox);
    if (s != NATS_OK) return unexpected(client_error(s));
    std::string name = inbox;
    natsInbox_Destroy(inbox);
    natsSubscription* sub = nullptr;
    s = natsConnection_SubscribeSync(&sub, nc_, name.c_str());
    if (s != NATS_OK) return unexpected(client_error(s));
    // The broker may push a whole batch ahead of the consumer; no limit beyond the batch.
    natsSubscription_SetPendingLimits(sub, -1, -1);
    return std::unique_ptr<PullSubscription>(std::make_unique<NatsPullSubscription>(
        nc_, sub, std::move(name), fmt::format("$JS.API.CONSUMER.MSG.NEXT.{}.{}", stream, durable)));
  }

 private:
  natsConnection* nc_;
  jsCtx* js_;
  natsSubscription* ack_sub_;
  std::shared_ptr<AckTable> table_;
  ReplyInboxPool inboxes_;
  std::thread sweeper_;
};

}  // namespace

Result<std::shared_ptr<NatsClient>, std::string> NatsClient::connect(const NatsConnectionTarget& target,
                                                                     std::chrono::nanoseconds timeout) {
  natsOptions* opts = nullptr;
  natsStatus s = natsOptions_Create(&opts);
  if (s != NATS_OK) return unexpected(client_error(s));
  std::unique_ptr<natsOptions, void (*)(natsOptions*)> guard(opts, natsOptions_Destroy);
  std::vector<const char*> servers;
  for (const auto& server : target.servers) servers.push_back(server.c_str());
  s = natsOptions_SetName(opts, std::string(kConnectionName).c_str());
  if (s == NATS_OK) s = natsOptions_SetServers(opts, servers.data(), static_cast<int>(servers.size()));
  if (s == NATS_OK) s = natsOptions_SetNoRandomize(opts, true);
  // Every publish here is either awaited (acknowledgements, answers to the broker) or a
  // dead letter: each goes out at once rather than when the client's flusher next runs.
  if (s == NATS_OK) s = natsOptions_SetSendAsap(opts, true);
  if (s == NATS_OK) s = natsOptions_SetTimeout(opts, to_millis_saturated(timeout));
  if (s == NATS_OK && target.tls) {
    s = natsOptions_SetSecure(opts, true);
    // The server's certificate is checked against the system's trusted authorities.
    constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";
    std::error_code ec;
    if (s == NATS_OK && std::filesystem::exists(kSystemBundle, ec))
      s = natsOptions_LoadCATrustedCertificates(opts, kSystemBundle);
  }
  if (s == NATS_OK && target.user && target.password)
    s = natsOptions_SetUserInfo(opts, target.user->c_str(), target.password->c_str());
  if (s != NATS_OK) return unexpected(client_error(s));

  natsConnection* nc = nullptr;
  s = natsConnection_Connect(&nc, opts);
  if (s != NATS_OK) return unexpected(client_error(s));

  jsCtx* js = nullptr;
  s = natsConnection_JetStream(&js, nc, nullptr);
  if (s != NATS_OK) {
    std::string text = client_error(s);
    natsConnection_Destroy(nc);
    return unexpected(std::move(text));
  }
  natsInbox* inbox = nullptr;
  s = natsInbox_Create(&inbox);
  if (s != NATS_OK) {
    std::string text = client_error(s);
    jsCtx_Destroy(js);
    natsConnection_Destroy(nc);
    return unexpected(std::move(text));
  }
  auto table = std::make_shared<AckTable>();
  table->prefix = std::string(inbox) + ".";
  natsInbox_Destroy(inbox);
  auto* held = new std::shared_ptr<AckTable>(table);
  natsSubscription* ack_sub = nullptr;
  s = natsConnection_Subscribe(&ack_sub, nc, (table->prefix + "*").c_str(), on_ack, held);
  if (s != NATS_OK) {
    delete held;  // no subscription ever saw it
  } else {
    s = natsSubscription_SetOnCompleteCB(ack_sub, on_ack_subscription_complete, held);
    if (s != NATS_OK) {
      // No acknowledgement was ever requested, but without the completion callback the
      // reference's last use cannot be known: it is left to the process.
      natsSubscription_Unsubscribe(ack_sub);
      natsSubscription_Destroy(ack_sub);
    }
  }
  if (s != NATS_OK) {
    std::string text = client_error(s);
    jsCtx_Destroy(js);
    natsConnection_Destroy(nc);
    return unexpected(std::move(text));
  }
  natsSubscription_SetPendingLimits(ack_sub, -1, -1);
  return std::shared_ptr<NatsClient>(std::make_shared<NatsClientImpl>(nc, js, ack_sub, std::move(table)));
}

}  // namespace verided::events::nats
