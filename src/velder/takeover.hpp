// A connection handed over by the serve loop to a response that answers on the socket
// itself (an event stream, a WebSocket upgrade) instead of being written whole.
//
// The serve loop calls the response's `takeover` once, on the connection's strand, with
// the socket and the bytes it had already read past the request, and awaits it; when the
// takeover returns the connection is shut down and closed (never kept alive). The head
// `Response` passed in is the final one after every layer ran: a takeover writes its
// status line and these headers itself when its protocol needs them.
//
// Ownership: the socket is shared with the serve loop so that a drain that runs past its
// deadline can still close it (on the strand; pending operations then fail with
// operation_aborted). A takeover must use the socket only from the strand (its executor)
// and must not move it out of the shared pointer; wrap a reference when a stream type
// needs one (e.g. a stream over `tcp::socket&`).
#pragma once

#include <memory>
#include <string>
#include <utility>

#include <boost/asio/ts/netfwd.hpp>

#include "velder/http_types.hpp"

namespace verided::velder {

struct TakenConnection {
  // Connected; its executor is the connection's strand. The type is tcp::socket, spelled
  // through the forward declarations; code that uses the socket includes
  // <boost/asio/ip/tcp.hpp>.
  std::shared_ptr<boost::asio::basic_stream_socket<boost::asio::ip::tcp>> socket;
  // Bytes the server read past the request (a client that wrote ahead); the takeover
  // consumes them before reading the socket.
  std::string leftover;
  // The request's HTTP version as major*10+minor (11 for HTTP/1.1).
  unsigned version = 11;
  // The request was a HEAD request: a takeover writes the head only.
  bool head_only = false;
};

// Makes a response that takes the connection over: status and headers of the head
// response, and `fn` as its takeover.
inline Response takeover_response(Response head, Takeover fn) {
  head.body.clear();
  head.takeover = std::make_shared<const Takeover>(std::move(fn));
  return head;
}

}  // namespace verided::velder
