/*
 * Exposes the MCP channel's authenticator to Python as a class. A call passes from a bound free
 * function through the lock in the object's heap-held state to authenticate_header, which runs the
 * check and turns the outcome into a Python dict or an error value. The bound functions take that
 * lock before they touch the authenticator, while authenticate_header takes none and leaves
 * locking to its caller. Disabling swaps in a new authenticator under the same lock, so a
 * concurrent call sees either the old one or the new one.
 */
#include "bindings/python/velder/mcp/mcp_authenticator.hpp"

#include <fmt/format.h>

#include "bindings/python/frame/bool_arg.hpp"

namespace verided::py::velder::mcp {

namespace ch = verided::velder::channels;

// Returns null with a Python exception pending when an allocation or conversion fails;
// authenticate_header turns that into an error value. "authenticated" is the constant True because
// a failed check never gets this far.
PyRef auth_result_dict(const ch::McpAuthResult& result) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return {};
  PyRef identity = PyRef::steal(ToPython<std::optional<std::string>>::convert(result.identity));
  PyRef method = PyRef::steal(ToPython<std::optional<std::string>>::convert(result.method));
  if (!identity || !method) return {};
  if (PyDict_SetItemString(dict.get(), "authenticated", Py_True) < 0 ||
      PyDict_SetItemString(dict.get(), "identity", identity.get()) < 0 ||
      PyDict_SetItemString(dict.get(), "method", method.get()) < 0)
    return {};
  return dict;
}

std::expected<PyRef, ErrorValue> authenticate_header(const ch::McpAuthenticator& authenticator,
                                                     const std::optional<std::string>& header) {
  // The view borrows the caller's string, which outlives the call. A missing header stays nullopt
  // and so remains distinct from an empty one.
  auto result = authenticator.authenticate(header ? std::optional<std::string_view>(*header) : std::nullopt);
  if (!result) return std::unexpected(value_error("Authentication failed"));
  PyRef dict = auth_result_dict(*result);
  if (!dict) return std::unexpected(pending_error());
  return dict;
}

namespace {

PyMcpAuthenticator make_authenticator(BoolArg enabled, std::optional<std::vector<std::string>> api_keys,
                                      std::optional<std::string> jwt_secret, std::optional<std::string> jwt_issuer,
                                      std::optional<std::string> jwt_audience) {
  // The state sits on the heap because a std::mutex cannot be moved, while the finished object is
  // returned by value and must be.
  auto inner = std::make_unique<PyMcpAuthenticator::Guarded>();
  inner->auth = ch::McpAuthenticator::make(enabled, std::move(api_keys), std::move(jwt_secret),
                                           std::move(jwt_issuer), std::move(jwt_audience));
  return PyMcpAuthenticator{std::move(inner)};
}

std::expected<PyRef, ErrorValue> authenticator_authenticate(const PyMcpAuthenticator& self, std::optional<std::string> auth_header) {
  // Held until the dict is built, so the authenticator cannot be replaced while its result is
  // being read.
  std::lock_guard lock(self.inner->mu);
  return authenticate_header(self.inner->auth, auth_header);
}

bool authenticator_is_enabled(const PyMcpAuthenticator& self) {
  std::lock_guard lock(self.inner->mu);
  return self.inner->auth.enabled();
}

// The one transition: enabled to disabled, for good.
void authenticator_disable(const PyMcpAuthenticator& self) {
  std::lock_guard lock(self.inner->mu);
  // The replacement is fully built from the current methods before the assignment, so only the
  // flag changes and the configured methods stay in place.
  self.inner->auth = ch::McpAuthenticator(false, self.inner->auth.methods());
}

// Prints the flag in lower case, as in McpAuthenticator(enabled=true), and leaves the methods out.
std::string authenticator_repr(const PyMcpAuthenticator& self) {
  std::lock_guard lock(self.inner->mu);
  return fmt::format("McpAuthenticator(enabled={})", self.inner->auth.enabled() ? "true" : "false");
}

constexpr const char* kAuthenticatorDoc =
    "Authenticates MCP requests from their Authorization header.\n"
    "\n"
    "A bearer token is accepted by an API-key method (keys compared as SHA-256\n"
    "digests in constant time) or a JWT method (HS256 with a shared secret,\n"
    "optional issuer and audience), tried in that order. While disabled every\n"
    "request passes without identity. Keys and secrets are never shown.";

}  // namespace

}  // namespace verided::py::velder::mcp

namespace verided::py {

using namespace velder::mcp;

// "enabled" defaults to false, so McpAuthenticator(api_keys=["k"]) passes its keys on with the
// flag off; a caller has to give enabled=True as well.
ClassDef<PyMcpAuthenticator> PyClass<PyMcpAuthenticator>::define() {
  return ClassDef<PyMcpAuthenticator>("McpAuthenticator", kAuthenticatorDoc)
      .constructor<&make_authenticator>({arg("enabled", false), arg("api_keys", none), arg("jwt_secret", none),
                                         arg("jwt_issuer", none), arg("jwt_audience", none)})
      .method<&authenticator_authenticate>("authenticate",
                             "Authenticate an Authorization header value; a dict with \"authenticated\",\n"
                             "\"identity\" and \"method\", or ValueError \"Authentication failed\".",
                             {arg("auth_header", none)})
      .method<&authenticator_is_enabled>("is_enabled", "Whether authentication is enabled.")
      .method<&authenticator_disable>("disable", "Disable authentication: every request passes from now on.")
      .repr<&authenticator_repr>();
}

}  // namespace verided::py
