// The ASGI bridge for one HTTP request: the received messages and the `http` scope become
// one `Request`, the router answers it once, and the response becomes the ASGI messages
// to send: one "http.response.start", then one "http.response.body" per body chunk (an
// empty body gives one empty chunk), every one but the last with more_body set.
//
// The exchange is not streamed: the request body is complete before the router is called
// and the whole response is read before the messages are returned, so its length is known
// and goes in the start message. A response whose content type is text/event-stream (its
// body is meant never to end), or one that takes over the connection, cannot be served:
// the dispatch answers it 501 with the reason instead.
//
// Thread safety: pure functions; `dispatch_http` shares only the router, which may be
// called concurrently.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "velder/asgi/asgi_types.hpp"
#include "velder/http_types.hpp"
#include "velder/router.hpp"

namespace verided::velder::asgi {

// The request body: the bodies of the "http.request" messages, in order, up to and
// including the first without more_body; later messages are not looked at. Another
// message before that one is UnexpectedMessage; running out of messages (an empty list
// included) is IncompleteBody.
Result<std::string, AsgiError> collect_request_body(const std::vector<AsgiMessage>& messages);

// The request of the scope with this body, checked in order: the scope type ("http",
// ASCII case ignored), the method (an HTTP token, case kept), the target (non-empty
// raw_path, else path, "/" when empty, plus "?" and a non-empty query; invalid UTF-8
// replaced; it must be a target the server's own listener takes: origin form, absolute
// form, routed on its path and query, or "*") and every header pair in order (a token
// name; a value without control characters other than tab). The request carries no peer
// address.
Result<Request, AsgiError> build_request(const AsgiHttpScope& scope, std::string body);

// The reason a request target is refused, or none: "invalid uri character" for a space, a
// control character or DEL, "invalid format" for a target in no form a server routes.
std::optional<std::string> request_target_fault(std::string_view target);

// The start message of a response: its status and every header under its lower-case name,
// in the response's order.
ResponseStart response_start_message(const Response& response);

// The body messages of these chunks, in order, every one but the last with more_body set;
// no chunk gives one empty body message.
std::vector<AsgiMessage> body_messages(std::vector<std::string> chunks);

// The messages of a whole response: the start, then its body. The start carries a
// "content-length" of the body unless the response has one or a transfer coding, or its
// status has no body (1xx, 204, 304). For `head` the length stays and the body is left
// out. Refuses an event-stream or takeover response with a ResponseBody error.
Result<std::vector<AsgiMessage>, AsgiError> response_messages(Response response, bool head = false);

// Runs one ASGI request through the router: the body, the request, the extensions added,
// one router call, the response messages. The first failure ends it. A request whose
// method, target or a header is malformed is what a client sent, so it is answered 400
// "Bad Request" as the server's own listener answers it (logged at debug level), not a
// failure; the faults of the message stream and the scope type stay AsgiErrors. A handler
// that throws is answered as the native server answers it (500), never as an AsgiError; a
// response the messages cannot carry (an event stream, a takeover) is answered 501 with
// a plain-text reason and logged as a warning (target verided_velder::asgi).
async::Task<Result<std::vector<AsgiMessage>, AsgiError>> dispatch_http(std::shared_ptr<const Router> router,
                                                                        AsgiHttpScope scope,
                                                                        std::vector<AsgiMessage> messages,
                                                                        Extensions extensions);

// The answer to a request whose body is over the server's body limit, as its own listener
// gives it: 413 "Failed to buffer the request body: length limit exceeded". The ASGI face
// sends it as soon as the declared length or the gathered bytes pass the limit, so the
// rest of the body is never held.
std::vector<AsgiMessage> body_too_large_messages(bool head = false);

}  // namespace verided::velder::asgi
