/*
 * Writes delegate and role identity records as compact JSON, appended to the caller's string. Each
 * object writer opens with a raw literal holding the brace and first key, then uses identity_key
 * for the later members, so the key order is fixed by the code. Nested ids and the scope write
 * themselves.
 */
#include "delegate/runtime/identity.hpp"

#include <string_view>

#include "core/json/writer.hpp"

namespace verided::delegate::runtime {

namespace {

void identity_uuid(std::string& out, const core::Uuid& id) { core::json::write_string(out, id.to_string()); }

// ,"key": (the first member writes its own opening brace and key).
void identity_key(std::string& out, std::string_view key) {
  out += ',';
  core::json::write_string(out, key);
  out += ':';
}

}  // namespace

// The id is a bare JSON string with no object around it, so it can stand directly as a member's
// value.
void DelegateId::write_json(std::string& out) const { identity_uuid(out, value); }
void RoleId::write_json(std::string& out) const { identity_uuid(out, value); }

void DelegateIdentity::write_json(std::string& out) const {
  out += R"({"delegate_id":)";
  delegate_id.write_json(out);
  identity_key(out, "sovereign_ref");
  core::json::write_string(out, sovereign_ref);
  identity_key(out, "role_binding_ref");
  core::json::write_string(out, role_binding_ref);
  identity_key(out, "genesis_ref");
  core::json::write_string(out, genesis_ref);
  out += '}';
}

void DelegateIdentityMetadata::write_json(std::string& out) const {
  out += R"({"organization_id":)";
  core::json::write_string(out, organization_id);
  identity_key(out, "role_id");
  role_id.write_json(out);
  identity_key(out, "spec_version");
  core::json::write_string(out, spec_version);
  out += '}';
}

void Role::write_json(std::string& out) const {
  out += R"({"role_id":)";
  role_id.write_json(out);
  identity_key(out, "display_name");
  core::json::write_string(out, display_name);
  identity_key(out, "scope");
  scope.write_json(out);
  identity_key(out, "lifecycle");
  // The lifecycle goes out as the text name() returns, not as a number.
  core::json::write_string(out, name(lifecycle));
  out += '}';
}

}  // namespace verided::delegate::runtime
