// Internal to the WebSocket client: the bytes under one WebSocket connection, in the
// clear or through TLS. Beast's WebSocket operations are compiled once, against
// TransportStream; each transport's own operations are compiled once, in its own source,
// behind type-erased completion handlers.
//
// Thread safety: a transport belongs to one connection and is used on that connection's
// strand only.
#pragma once

#include <array>
#include <cstddef>
#include <memory>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "core/result.hpp"
#include "nodes/http/internal/websocket_client.hpp"
#include "nodes/http/internal/websocket_session.hpp"

namespace verided::nodes::http_nodes::websocket_detail {

// Up to 16 buffers of a longer sequence, held by value: an I/O call may move fewer bytes
// than it is given, and the rest of the sequence waits for the next call.
template <class Buffer>
struct BufferRun {
  std::array<Buffer, 16> items{};
  std::size_t count = 0;

  template <class Sequence>
  static BufferRun of(const Sequence& sequence) {
    BufferRun run;
    for (auto it = boost::asio::buffer_sequence_begin(sequence);
         it != boost::asio::buffer_sequence_end(sequence) && run.count < run.items.size(); ++it) {
      Buffer b(*it);
      if (b.size() != 0) run.items[run.count++] = b;
    }
    return run;
  }
  const Buffer* begin() const { return items.data(); }
  const Buffer* end() const { return items.data() + count; }
};

// A completion handler with its type erased. It keeps its own cancellation slot and runs
// on its own executor, held as an any_io_executor: Beast's timed stream needs an executor
// it can ask for non-blocking execution.
template <class Signature>
using ErasedHandler =
    boost::asio::executor_binder<boost::asio::any_completion_handler<Signature>, boost::asio::any_io_executor>;

template <class Signature, class Concrete>
ErasedHandler<Signature> erase_handler(Concrete handler, const boost::asio::any_io_executor& fallback) {
  boost::asio::any_io_executor executor = boost::asio::get_associated_executor(handler, fallback);
  return ErasedHandler<Signature>(boost::asio::executor_arg, executor,
                                  boost::asio::any_completion_handler<Signature>(std::move(handler)));
}

class Transport {
 public:
  using IoSignature = void(boost::system::error_code, std::size_t);
  using TeardownSignature = void(boost::system::error_code);

  virtual ~Transport() = default;

  virtual boost::asio::any_io_executor executor() = 0;
  // The TCP connection, then, for TLS, the handshake with the destination's name or
  // address verified.
  virtual boost::asio::awaitable<Result<void, WebSocketError>> open(Destination destination) = 0;
  virtual void start_read(BufferRun<boost::asio::mutable_buffer> run, ErasedHandler<IoSignature> handler) = 0;
  virtual void start_write(BufferRun<boost::asio::const_buffer> run, ErasedHandler<IoSignature> handler) = 0;
  // The end of the connection after a closing handshake, as the WebSocket role asks.
  virtual void start_teardown(boost::beast::role_type role, ErasedHandler<TeardownSignature> handler) = 0;
  // Closes the socket: the operation in progress and every later one fail at once.
  virtual void close() = 0;
};

// The transport as the next layer of Beast's WebSocket stream.
class TransportStream {
 public:
  using executor_type = boost::asio::any_io_executor;
  using IoSignature = Transport::IoSignature;

  explicit TransportStream(std::unique_ptr<Transport> transport) : transport_(std::move(transport)) {}

  Transport& transport() { return *transport_; }
  executor_type get_executor() { return transport_->executor(); }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, IoSignature>(
        [this](auto handler, BufferRun<boost::asio::mutable_buffer> run) {
          transport_->start_read(run, erase_handler<IoSignature>(std::move(handler), get_executor()));
        },
        token, BufferRun<boost::asio::mutable_buffer>::of(buffers));
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, IoSignature>(
        [this](auto handler, BufferRun<boost::asio::const_buffer> run) {
          transport_->start_write(run, erase_handler<IoSignature>(std::move(handler), get_executor()));
        },
        token, BufferRun<boost::asio::const_buffer>::of(buffers));
  }

  // Found by Beast through argument-dependent lookup: for closing the socket when a
  // handshake fails, and for the end of the closing handshake.
  friend void beast_close_socket(TransportStream& stream) { stream.transport_->close(); }

  template <class Handler>
  friend void async_teardown(boost::beast::role_type role, TransportStream& stream, Handler&& handler) {
    stream.transport_->start_teardown(
        role, erase_handler<Transport::TeardownSignature>(std::forward<Handler>(handler), stream.get_executor()));
  }

 private:
  std::unique_ptr<Transport> transport_;
};

// Connects the stream to the first destination endpoint that answers. Defined with the
// TCP transport; the TLS transport connects through it too.
// REQUIRES: the stream outlives the operation.
boost::asio::awaitable<Result<void, WebSocketError>> connect_tcp(boost::beast::tcp_stream& stream,
                                                                  Destination destination);

// A transport over plain TCP.
std::unique_ptr<Transport> make_tcp_transport(Strand strand);
// A transport over TLS, verifying the server against `tls`; `keep` holds the context alive.
std::unique_ptr<Transport> make_tls_transport(Strand strand, boost::asio::ssl::context& tls,
                                              std::shared_ptr<const void> keep);

}  // namespace verided::nodes::http_nodes::websocket_detail
