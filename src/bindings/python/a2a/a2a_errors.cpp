/*
 * Turns protocol errors into Python exceptions and leaves them pending. A client call's error is
 * first searched for a disclosure detail; the first one found decides the outcome, and without one
 * the failure kind chooses between a transport and a validation error. Local checks and refused
 * catalogues skip that search and set a single attribute. The paths meet in raise_with, which
 * takes the gathered name and value pairs.
 */
#include "bindings/python/a2a/a2a_errors.hpp"

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "bindings/python/a2a/a2a_exceptions.hpp"
#include "bindings/python/frame/exception_type.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "bindings/python/vantor/required_field_reason.hpp"
#include "a2a/client.hpp"

namespace verided::py::a2a {

namespace {

namespace wire = verided::a2a;
using core::json::Json;

// The position in this array is the reason number in both lookups and in the Vantor enum member
// that is raised, so "CLEARANCE_ABSENT" must stay at 3; a reordering changes what Python receives.
constexpr std::array<std::string_view, 6> kDisclosureWireNames{
    "UNKNOWN_FIELD",        "MISSING_VALUE",        "NULL_VALUE", "CLEARANCE_ABSENT",
    "CLEARANCE_UNVERIFIED", "INSUFFICIENT_CLEARANCE"};

// The one full type URL a valid report may carry. A detail with the same prefix but another
// ending, say v2, still belongs to the family, so it ends as malformed metadata and is not
// ignored.
const std::string& disclosure_type_v1() {
  static const std::string type = std::string(wire::DISCLOSURE_TYPE_PREFIX) + "v1";
  return type;
}

bool in_disclosure_family(const wire::ErrorDetail& detail) {
  return detail.type_url.starts_with(wire::DISCLOSURE_TYPE_PREFIX);
}

// One attribute to set on a raised instance: a new reference, or null when it could not be made.
using Attribute = std::pair<const char*, PyRef>;

// Decodes strictly as UTF-8: invalid bytes give null with the decoding error pending, so the
// result must be tested or passed to raise_with, which tests it.
PyRef str_of(std::string_view text) {
  return PyRef::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

// Creates the exception, sets the attributes in order and leaves it pending.
ErrorValue raise_with(const ExceptionType& type, std::string_view message, std::vector<Attribute> attributes) {
  PyRef cls = type.get();
  if (!cls) return pending_error();
  PyRef text = str_of(message);
  if (!text) return pending_error();
  PyRef instance = PyRef::steal(PyObject_CallFunctionObjArgs(cls.get(), text.get(), nullptr));
  if (!instance) return pending_error();
  for (auto& [name, value] : attributes) {
    // The null test must come first, since PyObject_SetAttrString takes a null value as a request
    // to delete the attribute.
    if (!value || PyObject_SetAttrString(instance.get(), name, value.get()) < 0) return pending_error();
  }
  PyErr_SetObject(cls.get(), instance.get());
  return pending_error();
}

PyRef empty_list() { return PyRef::steal(PyList_New(0)); }
PyRef none_ref() { return PyRef::borrow(Py_None); }

// The attributes shared by the client-call exceptions. The violations list starts empty and is new
// for each exception, so a caller can iterate or change it without touching another error's list.
std::vector<Attribute> code_attributes(wire::A2AErrorCode code) {
  std::vector<Attribute> out;
  out.emplace_back("code", PyRef::steal(PyLong_FromLong(wire::code_number(code))));
  out.emplace_back("reason", str_of(wire::code_name(code)));
  out.emplace_back("violations", empty_list());
  return out;
}

// The reason number of a valid disclosure report, or none for a malformed one.
std::optional<int> valid_disclosure(const wire::A2AError& error, std::size_t at) {
  const auto& detail = error.details[at];
  if (detail.type_url != disclosure_type_v1()) return std::nullopt;
  // call_failure passes the first family detail, so looking behind it finds every duplicate: with
  // details [other, v1, v1], at is 1 and the match at 2 makes the report malformed.
  for (std::size_t i = at + 1; i < error.details.size(); ++i) {
    if (in_disclosure_family(error.details[i])) return std::nullopt;
  }
  if (error.code != wire::A2AErrorCode::InternalError) return std::nullopt;
  if (detail.fields.size() != 1) return std::nullopt;
  const auto reason = detail.fields.find("reason");
  if (reason == detail.fields.end() || !reason->second.is_string()) return std::nullopt;
  const int number = disclosure_reason_of(reason->second.as_string());
  if (number < 0) return std::nullopt;
  return number;
}

// Both outcomes carry a fixed message and drop the remote one. A malformed report keeps the code
// it came with and gets None as disclosure_reason, so that attribute can be read on either class.
ErrorValue disclosure_failure(const wire::A2AError& error, std::size_t at) {
  if (auto reason = valid_disclosure(error, at)) {
    auto attributes = code_attributes(wire::A2AErrorCode::InternalError);
    attributes.emplace_back("disclosure_reason", PyRef::steal(vantor::required_field_reason_member(*reason)));
    return raise_with(kRequiredFieldDisclosureError, "Required field disclosure refused", std::move(attributes));
  }
  auto attributes = code_attributes(error.code);
  attributes.emplace_back("disclosure_reason", none_ref());
  return raise_with(kA2ADisclosureMetadataError, "Disclosure refusal metadata could not be determined",
                    std::move(attributes));
}

std::string text_member(const Json& entry, std::string_view name) {
  const Json* value = entry.is_object() ? entry.find(name) : nullptr;
  return value != nullptr && value->is_string() ? value->as_string() : std::string();
}

// The (field, description) pairs of every BadRequest-shaped detail, in order.
PyRef violation_list(const wire::A2AError& error) {
  PyRef list = empty_list();
  if (!list) return list;
  // The details are read from the JSON-RPC rendering, where a violation list can be found by its
  // member name. An error rendered without a data array gives an empty list, while a null result
  // means a Python error.
  const auto rendered = error.to_jsonrpc();
  const Json::Array* data = rendered.data ? rendered.data->if_array() : nullptr;
  if (data == nullptr) return list;
  for (const auto& element : *data) {
    const Json* entries = element.is_object() ? element.find("fieldViolations") : nullptr;
    const Json::Array* array = entries != nullptr ? entries->if_array() : nullptr;
    if (array == nullptr) continue;
    for (const auto& entry : *array) {
      PyRef field = str_of(text_member(entry, "field"));
      PyRef description = str_of(text_member(entry, "description"));
      if (!field || !description) return PyRef();
      PyRef pair = PyRef::steal(PyTuple_Pack(2, field.get(), description.get()));
      if (!pair || PyList_Append(list.get(), pair.get()) < 0) return PyRef();
    }
  }
  return list;
}

}  // namespace

std::string_view disclosure_wire_name(int reason) {
  return reason >= 0 && reason < static_cast<int>(kDisclosureWireNames.size()) ? kDisclosureWireNames[reason]
                                                                                 : std::string_view();
}

int disclosure_reason_of(std::string_view text) {
  for (std::size_t i = 0; i < kDisclosureWireNames.size(); ++i) {
    if (kDisclosureWireNames[i] == text) return static_cast<int>(i);
  }
  return -1;
}

ErrorValue call_failure(const wire::A2AError& error) {
  for (std::size_t i = 0; i < error.details.size(); ++i) {
    if (in_disclosure_family(error.details[i])) return disclosure_failure(error, i);
  }
  const auto kind = wire::client_failure_kind(error);
  auto attributes = code_attributes(error.code);
  if (!kind.present) return raise_with(kA2AValidationError, error.message, std::move(attributes));
  // A failure kind that is present but has no value still raises the transport error, with
  // "UNDETERMINED" as its kind.
  const std::string_view kind_text = kind.kind ? wire::failure_kind_name(*kind.kind) : std::string_view("UNDETERMINED");
  attributes.emplace_back("failure_kind", str_of(kind_text));
  return raise_with(kA2ATransportError, error.message, std::move(attributes));
}

ErrorValue validation_failure(const wire::A2AError& error) {
  std::vector<Attribute> attributes;
  attributes.emplace_back("violations", violation_list(error));
  return raise_with(kA2AValidationError, error.message, std::move(attributes));
}

ErrorValue conformance_refusal(const wire::conformance::CatalogueError& refusal) {
  std::vector<Attribute> attributes;
  attributes.emplace_back("kind", str_of(refusal.code()));
  return raise_with(kA2AConformanceError, refusal.to_string(), std::move(attributes));
}

}  // namespace verided::py::a2a
