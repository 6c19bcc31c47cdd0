// The delegate identity records in JSON: the delegate and role ids (one UUID each, read
// from any UUID string form, written lower-case hyphenated), who a delegate is
// (DelegateIdentity), what accompanies it (DelegateIdentityMetadata) and a role with its
// scope and lifecycle state (Role). Read and written like the other delegate records
// (records.hpp). Pure functions over plain values; any thread.
#pragma once

#include <string>

#include "core/json/record.hpp"
#include "core/uuid.hpp"
#include "delegate/runtime/records.hpp"

namespace verided::delegate::runtime {

struct DelegateId {
  core::Uuid value;
  void write_json(std::string& out) const;
  friend bool operator==(const DelegateId&, const DelegateId&) = default;
};

struct RoleId {
  core::Uuid value;
  void write_json(std::string& out) const;
  friend bool operator==(const RoleId&, const RoleId&) = default;
};

struct DelegateIdentity {
  DelegateId delegate_id;
  std::string sovereign_ref;
  std::string role_binding_ref;
  std::string genesis_ref;

  void write_json(std::string& out) const;
  static constexpr auto json_record() {
    using T = DelegateIdentity;
    namespace j = core::json;
    return j::record<T>("DelegateIdentity", j::required("delegate_id", &T::delegate_id),
                        j::required("sovereign_ref", &T::sovereign_ref),
                        j::required("role_binding_ref", &T::role_binding_ref),
                        j::required("genesis_ref", &T::genesis_ref));
  }
  friend bool operator==(const DelegateIdentity&, const DelegateIdentity&) = default;
};

struct DelegateIdentityMetadata {
  std::string organization_id;
  RoleId role_id;
  std::string spec_version;

  void write_json(std::string& out) const;
  static constexpr auto json_record() {
    using T = DelegateIdentityMetadata;
    namespace j = core::json;
    return j::record<T>("DelegateIdentityMetadata", j::required("organization_id", &T::organization_id),
                        j::required("role_id", &T::role_id), j::required("spec_version", &T::spec_version));
  }
  friend bool operator==(const DelegateIdentityMetadata&, const DelegateIdentityMetadata&) = default;
};

struct Role {
  RoleId role_id;
  std::string display_name;
  RoleScope scope;
  RoleLifecycleState lifecycle = RoleLifecycleState::Draft;

  void write_json(std::string& out) const;
  static constexpr auto json_record() {
    namespace j = core::json;
    return j::record<Role>("Role", j::required("role_id", &Role::role_id),
                           j::required("display_name", &Role::display_name), j::required("scope", &Role::scope),
                           j::required("lifecycle", &Role::lifecycle));
  }
  friend bool operator==(const Role&, const Role&) = default;
};

}  // namespace verided::delegate::runtime

namespace verided::core::json {

template <>
struct FieldReader<::verided::delegate::runtime::DelegateId> {
  static bool read(Reader& r, ::verided::delegate::runtime::DelegateId& out) { return read_field(r, out.value); }
};
template <>
struct FieldReader<::verided::delegate::runtime::RoleId> {
  static bool read(Reader& r, ::verided::delegate::runtime::RoleId& out) { return read_field(r, out.value); }
};

}  // namespace verided::core::json
