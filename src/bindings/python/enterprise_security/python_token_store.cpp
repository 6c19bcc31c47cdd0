/*
 * Forwards each token store operation to the method of the same name on a Python object. Every
 * operation takes the interpreter lock, builds its arguments, goes through `call_method` and turns
 * a null result into that operation's own fallback or error. Each failure path takes the text of
 * the pending exception or clears it, so none leaks into later Python calls. The warnings also
 * read a per-thread token value, set by `PresentedToken`, to blank it out of that text.
 */
#include "bindings/python/enterprise_security/python_token_store.hpp"

#include "bindings/python/enterprise_security/token_dicts.hpp"
#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/gil.hpp"
#include "redact/secret_scrub.hpp"
#include "observability/diag.hpp"

namespace verided::py::enterprise_security {

namespace python_token_store_ops {

namespace tok = verided::enterprise::token;
using verided::enterprise::EnterpriseError;

constexpr std::string_view kStoreTarget = "_verided::enterprise";

// A view, not a copy: the string given to `PresentedToken` must outlive that object. Being per
// thread, it is never seen by calls on other threads.
thread_local std::string_view presented_token;

// Passes the length explicitly because a view need not end in a zero byte. Text that is not valid
// UTF-8 gives null with an exception pending, so callers must test the result.
PyRef text_object(std::string_view text) {
  return PyRef::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

// `object.name(args...)`; null with the error pending when the method is missing or raised.
template <class... A>
PyRef call_method(PyObject* object, const char* name, A*... args) {
  PyRef method = PyRef::steal(PyObject_GetAttrString(object, name));
  if (!method) return {};
  // The null pointer marks the end of the arguments. A null argument would end the list early, so
  // callers test their text objects first.
  return PyRef::steal(PyObject_CallFunctionObjArgs(method.get(), args..., nullptr));
}

// A pending failure as the text a warning carries, with the presented token blanked out.
std::string redacted_error_text() { return ::verided::redact::redact_known_value(take_pending_error_text(), presented_token); }

void warn(std::string_view message, std::optional<std::string> error) {
  std::vector<observability::Field> fields;
  if (error) fields.push_back({"error", std::move(*error)});
  observability::emit(observability::Level::Warn, kStoreTarget, message, std::move(fields));
}

// Call only while a Python exception is pending, since its text becomes the message and is taken
// away by this call.
EnterpriseError store_error(std::string_view op) {
  return EnterpriseError::token_store("py store." + std::string(op) + ": " + take_pending_error_text());
}

// A write: the call's result is dropped; an exception is the store error of `op`.
Result<void, EnterpriseError> write_call(PyObject* object, const char* op, PyObject* a, PyObject* b = nullptr) {
  PyRef done = b != nullptr ? call_method(object, op, a, b) : call_method(object, op, a);
  if (!done) return std::unexpected(store_error(op));
  return {};
}

}  // namespace python_token_store_ops

Result<void, enterprise::EnterpriseError> PythonTokenStore::store(const enterprise::token::TokenRecord& record) {
  using namespace python_token_store_ops;
  // Declared before every `PyRef` so that it is destroyed last: the references must be released
  // while the lock is still held. The other operations rely on the same order.
  GilAcquire gil;
  PyRef dict = token_to_py(record);
  if (!dict) return std::unexpected(EnterpriseError::token_store("py store encode: " + take_pending_error_text()));
  return write_call(object_.get(), "store", dict.get());
}

std::optional<enterprise::token::TokenRecord> PythonTokenStore::get(std::string_view value) {
  using namespace python_token_store_ops;
  GilAcquire gil;
  PyRef text = text_object(value);
  // If the text could not be built the call is skipped, and the null result takes the same path as
  // a method that raised.
  PyRef found = text ? call_method(object_.get(), "get", text.get()) : PyRef();
  if (!found) {
    warn("py token store.get failed; treating token as absent", redacted_error_text());
    return std::nullopt;
  }
  if (found.get() == Py_None) return std::nullopt;
  auto token = token_from_py(found.get());
  if (!token) {
    // The decoding error is only a value so far; raising it makes it the pending exception that
    // `redacted_error_text` reads.
    token.error().raise();
    warn("py token store.get returned an undecodable token; treating as absent", redacted_error_text());
    return std::nullopt;
  }
  return std::move(*token);
}

Result<void, enterprise::EnterpriseError> PythonTokenStore::revoke(std::string_view value) {
  using namespace python_token_store_ops;
  GilAcquire gil;
  PyRef text = text_object(value);
  if (!text) return std::unexpected(store_error("revoke"));
  return write_call(object_.get(), "revoke", text.get());
}

// Fails closed: an exception or an answer that is not a boolean counts as revoked.
bool PythonTokenStore::is_revoked(std::string_view value) {
  using namespace python_token_store_ops;
  GilAcquire gil;
  PyRef text = text_object(value);
  PyRef answer = text ? call_method(object_.get(), "is_revoked", text.get()) : PyRef();
  if (!answer) {
    PyErr_Clear();
    return true;
  }
  Loader<BoolArg> flag;
  // A method that returns None therefore reports the token as revoked.
  if (!flag.load(answer.get())) {
    PyErr_Clear();
    return true;
  }
  return flag.get().value;
}

std::vector<enterprise::token::TokenRecord> PythonTokenStore::list_active() {
  using namespace python_token_store_ops;
  GilAcquire gil;
  std::vector<tok::TokenRecord> tokens;
  PyRef listed = call_method(object_.get(), "list_active");
  if (!listed) {
    warn("py token store.list_active failed; treating as empty", redacted_error_text());
    return tokens;
  }
  if (!PyList_Check(listed.get())) {
    warn("py token store.list_active returned a non-list; treating as empty", std::nullopt);
    return tokens;
  }
  // By index up to the shorter of the length at the start and now: a decoding step may
  // run Python code that shrinks the list.
  const Py_ssize_t initial = PyList_Size(listed.get());
  for (Py_ssize_t i = 0; i < initial && i < PyList_Size(listed.get()); ++i) {
    PyRef item = PyRef::borrow(PyList_GetItem(listed.get(), i));
    auto token = token_from_py(item.get());
    if (token) {
      tokens.push_back(std::move(*token));
    } else {
      // An entry that cannot be decoded is dropped without a warning and the rest are kept, so
      // three entries with a bad second one give two tokens.
      PyErr_Clear();
    }
  }
  return tokens;
}

std::size_t PythonTokenStore::cleanup_expired() {
  using namespace python_token_store_ops;
  GilAcquire gil;
  PyRef removed = call_method(object_.get(), "cleanup_expired");
  if (!removed) {
    PyErr_Clear();
    return 0;
  }
  Loader<std::uint64_t> count;
  // A 0 from here does not prove that nothing was removed: the Python method may have done its
  // work and returned something that is not a count.
  if (!count.load(removed.get())) {
    PyErr_Clear();
    return 0;
  }
  return static_cast<std::size_t>(count.get());
}

Result<void, enterprise::EnterpriseError> PythonTokenStore::update_expiry(
    std::string_view value, std::optional<enterprise::token::Instant> expires_at) {
  using namespace python_token_store_ops;
  GilAcquire gil;
  PyRef text = text_object(value);
  // None tells the Python store that there is no expiry, while a null reference means the text
  // could not be built.
  PyRef expiry = expires_at ? text_object(instant_text(*expires_at)) : PyRef::borrow(Py_None);
  if (!text || !expiry) return std::unexpected(store_error("update_expiry"));
  return write_call(object_.get(), "update_expiry", text.get(), expiry.get());
}

// Saves the outer value so calls can nest on one thread: with "A" set, an inner "B" applies until
// its destructor puts "A" back. Objects must end in reverse order, on the thread that made them.
PresentedToken::PresentedToken(std::string_view value) : previous_(python_token_store_ops::presented_token) {
  python_token_store_ops::presented_token = value;
}
PresentedToken::~PresentedToken() { python_token_store_ops::presented_token = previous_; }

}  // namespace verided::py::enterprise_security
