// PythonTokenStore: the token manager's store kept in a Python object, whose methods
// (`store`, `get`, `revoke`, `is_revoked`, `list_active`, `cleanup_expired`,
// `update_expiry`) are looked up by name on every call. Reads fail soft (absent, empty,
// 0, with a warning where one helps), `is_revoked` fails closed (revoked), writes fail with
// the store error "py store.{op}: {Type}: {text}". No Python exception stays set after any
// operation.
//
// Thread safety: every operation takes the interpreter lock (re-entrantly) for its whole
// length; the adapter adds no lock of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bindings/python/frame/py_ref.hpp"
#include "enterprise/token/token_store.hpp"

namespace verided::py::enterprise_security {

class PythonTokenStore final : public enterprise::token::TokenStore {
 public:
  explicit PythonTokenStore(PyRef object) : object_(std::move(object)) {}

  Result<void, enterprise::EnterpriseError> store(const enterprise::token::TokenRecord& record) override;
  std::optional<enterprise::token::TokenRecord> get(std::string_view value) override;
  Result<void, enterprise::EnterpriseError> revoke(std::string_view value) override;
  bool is_revoked(std::string_view value) override;
  std::vector<enterprise::token::TokenRecord> list_active() override;
  std::size_t cleanup_expired() override;
  Result<void, enterprise::EnterpriseError> update_expiry(std::string_view value,
                                                          std::optional<enterprise::token::Instant> expires_at) override;

 private:
  PyRef object_;
};

// The token value a manager call on this thread was given, for as long as the call runs:
// the store's warnings blank it out of the exception texts they carry.
class PresentedToken {
 public:
  explicit PresentedToken(std::string_view value);
  ~PresentedToken();
  PresentedToken(const PresentedToken&) = delete;
  PresentedToken& operator=(const PresentedToken&) = delete;

 private:
  std::string_view previous_;
};

}  // namespace verided::py::enterprise_security
