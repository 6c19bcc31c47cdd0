// `_vrixtest`: a test-only extension module that drives the trust bindings' frame with real
// trust-protocol errors: one sample of every variant through the typed and the plain
// mapping, the JSON conversion of free-form values and the action texts. Its exception
// types are the trust family, built from the same sources as the module's own.
#include <Python.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bindings/python/frame/gil.hpp"
#include "bindings/python/frame/module_ops.hpp"
#include "bindings/python/frame/registration.hpp"
#include "bindings/python/vrix/vrix_exceptions.hpp"
#include "bindings/python/vrix/vrix_frame.hpp"
#include "core/json/writer.hpp"

namespace py = verided::py;
namespace pv = verided::py::vrix;
namespace vx = verided::vrix;
namespace errs = verided::vrix::errors;

namespace {

// One error of the variant numbered `index`, carrying `detail` wherever it holds a text.
std::expected<vx::VrixError, py::ErrorValue> sample(std::uint64_t index, std::string d) {
  using AE = vx::AlgorithmIdError;
  // The case numbers are the contract with the Python caller, who picks a variant by index, so
  // renumbering a case changes what an existing call raises. Cases run from 0 to 37 without gaps.
  // Six of them hold no text and drop `d`: 4, 5, 6, 22, 24 and 31. The others carry it next to
  // fixed filler values.
  switch (index) {
    case 0: return vx::VrixError(errs::Algorithm{AE{AE::Kind::Unsupported, d, vx::AlgorithmStatus::Reserved}});
    case 1: return vx::VrixError(errs::SignatureVerification{d});
    case 2: return vx::VrixError(errs::SigningFailed{d});
    case 3: return vx::VrixError(errs::ChainIntegrity{d});
    case 4: return vx::VrixError(errs::EmptyChain{});
    case 5: return vx::VrixError(errs::BlockIndexOutOfRange{7, 3});
    case 6: return vx::VrixError(errs::DuplicateBlock{2});
    case 7: return vx::VrixError(errs::InvalidGenesis{d});
    case 8: return vx::VrixError(errs::InvalidEvidence{d});
    case 9: return vx::VrixError(errs::PostureTransitionDenied{"Supervised", "Full", d});
    case 10: return vx::VrixError(errs::CapabilityDenied{"FileWrite", "Autonomous", d});
    case 11: return vx::VrixError(errs::LedgerError{d});
    case 12: return vx::VrixError(errs::Serialization{d});
    case 13: return vx::VrixError(errs::ResourceLimitExceeded{d, 10, 11});
    case 14: return vx::VrixError(errs::NotFound{"agent", d});
    case 15: return vx::VrixError(errs::DelegationConstraintViolation{d});
    // The two lists share no element, which keeps the sample consistent with a disjoint pair.
    case 16: return vx::VrixError(errs::DisjointAllowList{d, {"a"}, {"b"}});
    case 17: return vx::VrixError(errs::DelegationNotFound{d});
    case 18: return vx::VrixError(errs::DelegationRevoked{d});
    case 19: return vx::VrixError(errs::DelegationExpired{d});
    case 20: return vx::VrixError(errs::HumanInterventionError{d});
    case 21: return vx::VrixError(errs::InvalidConfiguration{d});
    case 22: return vx::VrixError(errs::NonceReplay{});
    case 23: return vx::VrixError(errs::TrustClockUnverifiable{d});
    case 24: return vx::VrixError(errs::ChallengeExpired{400, 300});
    case 25: return vx::VrixError(errs::StoreError{d});
    // This variant wraps an error struct that has kinds of its own. One kind stands for all of
    // them here, as in cases 0, 27, 31 and 32, so the remaining kinds are not reached through an
    // index.
    case 26:
      return vx::VrixError(errs::ChainResolution{
          vx::ChainResolutionError{vx::ChainResolutionError::Kind::GenesisNotFound, d, 0, {}}});
    case 27:
      return vx::VrixError(errs::ConstraintViolation{
          vx::ConstraintViolation{vx::ConstraintViolation::Kind::Operational, d, "", 0, 0}});
    case 28: return vx::VrixError(errs::RevokedRecord{"r-1", d});
    case 29: return vx::VrixError(errs::ExpiredCredential{d});
    case 30: return vx::VrixError(errs::InvalidReasoning{d});
    case 31: return vx::VrixError(errs::MultiSig{vx::MultiSigError{vx::MultiSigError::Kind::ThresholdNotMet, 2, 1}});
    case 32: return vx::VrixError(errs::Shamir{vx::ShamirError{vx::ShamirError::Kind::Encoding, 0, 0, d}});
    case 33: return vx::VrixError(errs::DuplicateAuthority{d});
    case 34: return vx::VrixError(errs::ReplaceRequiresForce{d});
    case 35: return vx::VrixError(errs::NoSuchAuthority{d});
    case 36: return vx::VrixError(errs::Rfc3161{d});
    case 37: return vx::VrixError(errs::Internal{d});
    // Index 38, for example, ends here and becomes a Python error reading "no variant 38" instead
    // of a trust error.
    default: return std::unexpected(py::value_error("no variant " + std::to_string(index)));
  }
}

// Both paths return an error, so a call from Python never returns normally. A bad index surfaces
// as the value error from `sample`, a good one as whatever `vrix_err_to_pyerr` makes of the
// sample.
std::expected<void, py::ErrorValue> raise_typed(std::uint64_t index, std::string detail) {
  auto error = sample(index, std::move(detail));
  if (!error) return std::unexpected(std::move(error.error()));
  return std::unexpected(pv::vrix_err_to_pyerr(std::move(*error)));
}

// Takes the same steps as `raise_typed` but maps through `into_pyerr`, so one index and detail
// given to both functions compares the two mappings on an equal error.
std::expected<void, py::ErrorValue> raise_plain(std::uint64_t index, std::string detail) {
  auto error = sample(index, std::move(detail));
  if (!error) return std::unexpected(std::move(error.error()));
  return std::unexpected(pv::into_pyerr(std::move(*error)));
}

// The count comes from the library's constant, not from the switch in `sample`. A caller looping
// from 0 up to this count therefore hits the "no variant" error if the constant grows without a
// matching case.
std::uint64_t variant_count() { return vx::kVrixErrorVariants; }

// The JSON text of the converted value.
std::expected<std::string, py::ErrorValue> to_json(py::PyRef object) {
  auto value = pv::py_to_json_value(object.get());
  // A value that cannot be converted leaves here with the conversion's own error, before any text
  // is written.
  if (!value) return std::unexpected(std::move(value.error()));
  return verided::core::json::to_text(*value);
}

std::expected<std::string, py::ErrorValue> action_text(std::uint8_t kind) {
  // The range is checked before the cast, because the cast itself accepts any number: 5 passes, 6
  // is refused. An action type added to the enum needs this bound raised.
  if (kind > 5) return std::unexpected(py::value_error("no action kind"));
  return std::string(pv::action_type_text(static_cast<vx::ActionType>(kind)));
}

std::expected<std::string, py::ErrorValue> outcome_text(std::uint8_t kind, std::string reason) {
  // Kinds 0 to 2 pass. The reason is handed on for each of them, and `action_outcome_text` decides
  // what becomes of it.
  if (kind > 2) return std::unexpected(py::value_error("no outcome kind"));
  return pv::action_outcome_text(vx::ActionOutcome{static_cast<vx::ActionOutcome::Kind>(kind), std::move(reason)});
}

// The names in braces follow the order of the C++ parameters, and none has a default here.
PyMethodDef* raise_typed_def() { return py::function_def<&raise_typed>("raise_typed", "", {"index", "detail"}); }
PyMethodDef* raise_plain_def() { return py::function_def<&raise_plain>("raise_plain", "", {"index", "detail"}); }
PyMethodDef* variant_count_def() { return py::function_def<&variant_count>("variant_count", "", {}); }
PyMethodDef* to_json_def() { return py::function_def<&to_json>("to_json", "", {"value"}); }
PyMethodDef* action_text_def() { return py::function_def<&action_text>("action_text", "", {"kind"}); }
PyMethodDef* outcome_text_def() { return py::function_def<&outcome_text>("outcome_text", "", {"kind", "reason"}); }

// Exceptions and functions share one entry type, so a single loop can add both. Functions are
// listed by the address of their getter, not by a finished definition.
constexpr py::Provided kEntries[]{
    py::exc<pv::kVrixError>(),           py::exc<pv::kVrixValidationError>(), py::exc<pv::kVrixAuthorityError>(),
    py::exc<pv::kVrixEnvelopeError>(),   py::exc<pv::kVrixConstraintError>(), py::exc<pv::kVrixDelegationError>(),
    py::fn<&raise_typed_def>(),          py::fn<&raise_plain_def>(),          py::fn<&variant_count_def>(),
    py::fn<&to_json_def>(),              py::fn<&action_text_def>(),          py::fn<&outcome_text_def>(),
};

int exec_module(PyObject* module) {
  py::BindingEntry entry;
  // The loop variable hides the outer `entry` only inside the loop; the outer object lives until
  // the function returns. The first entry that fails to add ends the import with -1.
  for (const auto& entry : kEntries)
    if (entry.add(module) < 0) return -1;
  return 0;
}

// The zero slot ends the array, which Python reads without a length.
PyModuleDef_Slot kSlots[]{{Py_mod_exec, reinterpret_cast<void*>(&exec_module)}, {0, nullptr}};
// The method table is null because `exec_module` adds the functions. The size of 0 means no
// per-module state.
PyModuleDef kModule{PyModuleDef_HEAD_INIT, "_vrixtest", "Test hooks of the trust bindings' frame.", 0, nullptr,
                    kSlots, nullptr, nullptr, nullptr};

}  // namespace

// Returns the definition, not a finished module: Python creates the module from it and then runs
// the exec slot. The symbol must be `PyInit_` plus the module name, unmangled and exported, or the
// import cannot find it.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit__vrixtest() { return PyModuleDef_Init(&kModule); }
