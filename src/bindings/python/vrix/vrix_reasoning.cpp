/*
 * Lets Python code build, hash and sign reasoning traces, and gives it small value classes for
 * evidence references, confidentiality levels and verification depths. Free functions in
 * `vrix_reasoning_ops` do the work on the wrapper structs, and the `define` functions at the end
 * bind them to Python names. A trace is made in `new_trace`, which resolves the level text and
 * leaves the building to the native side; hashing and signing then work on the stored native
 * trace. Failures travel as `ErrorValue` inside `std::expected`, so a step that fails returns
 * before a Python object is made.
 */
#include "bindings/python/vrix/vrix_reasoning.hpp"

#include <array>
#include <chrono>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/vrix/vrix_frame.hpp"
#include "bindings/python/vrix/vrix_keys.hpp"

namespace verided::py::vrix {

namespace vrix_reasoning_ops {

using native::ConfidentialityLevel;

// The position of each text is the numeric value of its enumerator: `resolve_level` casts an index
// to the enum and `level_text` indexes with the enum. Reordering either side alone would relabel
// levels without a compile error.
constexpr std::array<std::string_view, 5> kLevelTexts{"public", "restricted", "confidential", "secret",
                                                      "top_secret"};
// Indexed directly by `PyReasoningVerificationLevel::code`, so the order must follow the codes
// bound in `define`: 0, 1, 2.
constexpr std::array<std::string_view, 3> kDepthTexts{"quick", "standard", "full"};

constexpr const char* kSignDoc =
    "Signs the trace, returning a `VrixSignature`.\n"
    "\n"
    "This is a protocol signature over \"VRIX-REASONING-v1:\" followed by the trace hash,\n"
    "not over the generic domain that `VrixKeyPair.sign` uses. Verify it with\n"
    "`VrixSignature.verify_protocol_message` given exactly those pre-image bytes (the prefix\n"
    "followed by the bytes `content_hash` returns); `VrixSignature.verify` returns False\n"
    "for it.";

// An absent name means `Restricted`, not the lowest level. A given name must match a table entry
// exactly, case included: "secret" is found at index 3 and becomes the enumerator with value 3,
// while "Secret" or an empty string ends in the ValueError.
std::expected<ConfidentialityLevel, ErrorValue> resolve_level(const std::optional<std::string>& name) {
  if (!name) return ConfidentialityLevel::Restricted;
  for (std::size_t i = 0; i < kLevelTexts.size(); ++i)
    if (*name == kLevelTexts[i]) return static_cast<ConfidentialityLevel>(i);
  return std::unexpected(value_error(fmt::format("unknown confidentiality: '{}'", *name)));
}

// The parameter order is the positional order of the Python constructor, so it has to stay in step
// with the argument list in `define`.
std::expected<PyReasoningTrace, ErrorValue> new_trace(std::string decision, std::string rationale, double confidence,
                                                      std::optional<std::string> confidentiality,
                                                      std::optional<std::vector<std::string>> alternatives,
                                                      std::optional<std::string> methodology) {
  // The level is resolved before the other arguments are moved from, so an unknown name ends the
  // call before a native input is built.
  auto level = resolve_level(confidentiality);
  if (!level) return std::unexpected(std::move(level.error()));
  // Positional aggregate initialisation: the values must follow the member order of
  // `ReasoningTraceInput`. Omitted alternatives become an empty list, whereas an omitted
  // methodology stays an empty optional.
  native::ReasoningTraceInput input{std::move(decision), std::move(rationale), *level,
                                    alternatives ? std::move(*alternatives) : std::vector<std::string>{},
                                    std::move(methodology), confidence};
  // The creation time is the wall clock at the call; Python cannot supply it. The cast fixes the
  // unit at nanoseconds, since the tick of `system_clock` differs between standard libraries.
  auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  auto trace = plain(native::build_reasoning_trace(std::move(input), now));
  if (!trace) return std::unexpected(std::move(trace.error()));
  return PyReasoningTrace{std::move(*trace)};
}

std::string decision(const PyReasoningTrace& self) { return self.trace.decision; }
std::string rationale(const PyReasoningTrace& self) { return self.trace.rationale; }
// Derived from the stored basis points, so 8760 reads back as 0.876. The divisor is a double to
// keep the fraction, which integer division would drop.
double confidence(const PyReasoningTrace& self) { return self.trace.confidence_bps / 10000.0; }
std::uint64_t confidence_bps(const PyReasoningTrace& self) { return self.trace.confidence_bps; }
std::vector<std::string> alternatives(const PyReasoningTrace& self) { return self.trace.alternatives_considered; }
std::optional<std::string> methodology(const PyReasoningTrace& self) { return self.trace.methodology; }
// Decided by exact comparison of the decision text with the marker, not by a separate flag, so
// this literal must stay equal to the one that redaction writes.
bool is_redacted(const PyReasoningTrace& self) { return self.trace.decision == "[REDACTED]"; }

// Hands the raw digest bytes to Python, not a hex string. Both computing the digest and allocating
// the bytes object can fail, and each has its own error path.
std::expected<PyRef, ErrorValue> content_hash(const PyReasoningTrace& self) {
  auto digest = plain(self.trace.digest());
  if (!digest) return std::unexpected(std::move(digest.error()));
  // `PyBytes_FromStringAndSize` copies the buffer, so the local digest may go out of scope. It
  // returns a new reference, which `steal` takes over without raising the count; null means a
  // Python exception is pending.
  PyRef bytes = PyRef::steal(
      PyBytes_FromStringAndSize(reinterpret_cast<const char*>(digest->data()), static_cast<Py_ssize_t>(digest->size())));
  if (!bytes) return std::unexpected(pending_error());
  return bytes;
}

// Signs with the native trace's own `sign`, not the key pair's generic one, which is what puts the
// signature in the protocol domain.
std::expected<PyRef, ErrorValue> sign(const PyReasoningTrace& self, const PyKeyPair& keypair) {
  auto signature = plain(self.trace.sign(*keypair.key));
  if (!signature) return std::unexpected(std::move(signature.error()));
  return signature_object(*signature);
}

// Confidence is rounded to two decimals for display, so 8760 basis points print as 0.88; the
// getters give the finer value.
std::string trace_repr(const PyReasoningTrace& self) {
  return fmt::format("VrixReasoningTrace(decision='{}', confidence={:.2f})", self.trace.decision, confidence(self));
}

// Stores the three texts as given, with no validation, and therefore has no error result.
PyEvidenceReference new_evidence(std::string evidence_type, std::string reference, std::optional<std::string> summary) {
  return {std::move(evidence_type), std::move(reference), std::move(summary)};
}
std::string evidence_type(const PyEvidenceReference& self) { return self.evidence_type; }
std::string reference(const PyEvidenceReference& self) { return self.reference; }
std::optional<std::string> summary(const PyEvidenceReference& self) { return self.summary; }
std::string evidence_repr(const PyEvidenceReference& self) {
  return fmt::format("VrixEvidenceReference(type='{}', ref='{}')", self.evidence_type, self.reference);
}

// The builder takes a function as a template argument, so each level needs a function of its own
// with no parameters; the template supplies one per enumerator.
template <ConfidentialityLevel L>
PyConfidentialityLevel level() {
  return {L};
}
// The index is not range-checked. It relies on the level being one of the five enumerators, as it
// is for objects made by the `level` factories.
std::string level_text(const PyConfidentialityLevel& self) {
  return std::string(kLevelTexts[static_cast<std::size_t>(self.level)]);
}
std::string level_repr(const PyConfidentialityLevel& self) {
  return fmt::format("VrixConfidentialityLevel.{}", level_text(self));
}
// Compares by value, because each factory call makes a new object and identity would tell two
// equal levels apart.
bool same_level(const PyConfidentialityLevel& a, const PyConfidentialityLevel& b) { return a.level == b.level; }

// Same pattern as `level`, with a plain number in place of an enumerator. The code must be below
// the size of `kDepthTexts`, because `depth_repr` indexes that table unchecked.
template <std::uint8_t Code>
PyReasoningVerificationLevel depth() {
  return {Code};
}
std::string depth_repr(const PyReasoningVerificationLevel& self) {
  return fmt::format("VrixReasoningVerificationLevel.{}", kDepthTexts[self.code]);
}
bool same_depth(const PyReasoningVerificationLevel& a, const PyReasoningVerificationLevel& b) {
  return a.code == b.code;
}

}  // namespace vrix_reasoning_ops

}  // namespace verided::py::vrix

namespace verided::py {

// The names in the constructor list pair by position with the parameters of `new_trace`. Arguments
// defaulting to `none` arrive there as empty optionals, so leaving out `confidentiality` gives a
// restricted trace.
ClassDef<vrix::PyReasoningTrace> PyClass<vrix::PyReasoningTrace>::define() {
  using namespace vrix::vrix_reasoning_ops;
  return ClassDef<vrix::PyReasoningTrace>("VrixReasoningTrace",
                                          "Structured reasoning trace capturing WHY a trust decision was made.")
      .constructor<&new_trace>({"decision", "rationale", arg("confidence", 0.5), arg("confidentiality", none),
                                arg("alternatives", none), arg("methodology", none)})
      .method<&content_hash>("content_hash", "Computes the SHA-256 content hash (deterministic).")
      .method<&sign>("sign", kSignDoc, {"keypair"})
      .method<&is_redacted>("is_redacted", "Returns True if this trace has been redacted.")
      .getter<&decision>("decision")
      .getter<&rationale>("rationale")
      .getter<&confidence>("confidence", "Returns the confidence as a float 0.0-1.0.")
      .getter<&confidence_bps>("confidence_bps", "Returns the confidence as basis points (0-10000).")
      .getter<&alternatives>("alternatives_considered")
      .getter<&methodology>("methodology")
      .repr<&trace_repr>();
}

ClassDef<vrix::PyEvidenceReference> PyClass<vrix::PyEvidenceReference>::define() {
  using namespace vrix::vrix_reasoning_ops;
  return ClassDef<vrix::PyEvidenceReference>("VrixEvidenceReference",
                                             "A reference to verifiable evidence supporting a reasoning trace.")
      .constructor<&new_evidence>({"evidence_type", "reference", arg("summary", none)})
      .getter<&evidence_type>("evidence_type")
      .getter<&reference>("reference")
      .getter<&summary>("summary")
      .repr<&evidence_repr>();
}

// `str` gives the bare table text, the same spelling that the `confidentiality` argument of a
// trace accepts, while `repr` adds the class name. A new level needs an entry in `kLevelTexts` as
// well as a factory here.
ClassDef<vrix::PyConfidentialityLevel> PyClass<vrix::PyConfidentialityLevel>::define() {
  using namespace vrix::vrix_reasoning_ops;
  using L = ::verided::vrix::ConfidentialityLevel;
  return ClassDef<vrix::PyConfidentialityLevel>(
             "VrixConfidentialityLevel",
             "Confidentiality level for reasoning traces.\n"
             "\n"
             "Levels: public(0), restricted(1), confidential(2), secret(3), top_secret(4).")
      .static_method<&level<L::Public>>("public", "")
      .static_method<&level<L::Restricted>>("restricted", "")
      .static_method<&level<L::Confidential>>("confidential", "")
      .static_method<&level<L::Secret>>("secret", "")
      .static_method<&level<L::TopSecret>>("top_secret", "")
      .repr<&level_repr>()
      .str<&level_text>()
      .equality<&same_level>();
}

// The number in each `depth<N>` is both the stored code and the index of the text shown by `repr`,
// so each factory name must agree with the entry of `kDepthTexts` at that position.
ClassDef<vrix::PyReasoningVerificationLevel> PyClass<vrix::PyReasoningVerificationLevel>::define() {
  using namespace vrix::vrix_reasoning_ops;
  return ClassDef<vrix::PyReasoningVerificationLevel>("VrixReasoningVerificationLevel",
                                                      "Reasoning trace verification depth.")
      .static_method<&depth<0>>("quick", "No reasoning checks.")
      .static_method<&depth<1>>("standard", "Presence check only.")
      .static_method<&depth<2>>("full", "Full hash and signature verification.")
      .repr<&depth_repr>()
      .equality<&same_depth>();
}

}  // namespace verided::py
