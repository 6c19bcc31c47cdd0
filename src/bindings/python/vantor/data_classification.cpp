// DataClassification and ClearanceVerdict: static constructors, readers, the text forms,
// equality and hash.
#include "bindings/python/vantor/data_classification.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace verided::py::vantor {

namespace {

using verided::vantor::DataClassification;
using async::ClearanceState;
using async::ClearanceVerdict;

constexpr const char kDataClassificationDoc[] =
    "Sensitivity level for a database field.\n"
    "\n"
    "Levels are ordered from least sensitive (Public) to most sensitive\n"
    "(HighlyConfidential); ``sensitivity_level`` returns 0 to 5.\n"
    "\n"
    "Example:\n"
    "\n"
    "```python\n"
    "from verided import DataClassification\n"
    "\n"
    "level = DataClassification.pii()\n"
    "assert level.sensitivity_level == 3\n"
    "assert DataClassification.public() != DataClassification.gdpr()\n"
    "```";

constexpr const char kClearanceVerdictDoc[] =
    "The three-state verdict about what clearance is in force on this thread.\n"
    "\n"
    "There are two clearance slots. ``current_caller_clearance_opt`` reads the\n"
    "unverified one, the slot that ``set_caller_clearance`` writes. The served read\n"
    "path consults an installed governance verifier first and falls back to the\n"
    "unverified slot only when none is installed, so on a governance-wired deployment\n"
    "``current_caller_clearance_opt()`` returns None while a verified clearance decides\n"
    "redaction. This type is how one asks what is actually deciding.\n"
    "\n"
    "Three states, not two and never a bare rank: absent (nothing was presented),\n"
    "unverified (expired, wrong organisation, bad signature, unknown key, stale\n"
    "generation) and verified, where rank 0 (``Public``) is a legitimate verified\n"
    "answer and not an absence. All three enforce the same fail-closed floor, so\n"
    "nothing here changes what a read returns; what changes is that a deployment whose\n"
    "clearance tokens have started expiring is distinguishable from one that is not\n"
    "sending them. There is no default constructor.\n"
    "\n"
    "Example:\n"
    "\n"
    "```python\n"
    "from verided.vantor import ClearanceVerdict\n"
    "\n"
    "ClearanceVerdict.absent().is_determined()      # False\n"
    "ClearanceVerdict.verified(0).is_determined()   # True: a REAL Public caller\n"
    "```";

constexpr const char kStateDoc[] =
    "``\"absent\"``, ``\"unverified\"`` or ``\"verified\"``.\n"
    "\n"
    "A string, not an integer: an integer state beside an integer rank is one\n"
    "transposition away from reading a state as a clearance level, and levels are\n"
    "compared by order.";

constexpr const char kRankDoc[] =
    "The determined rank, or ``None`` in the two states where none was determined.\n"
    "\n"
    "``None`` rather than ``0``, because ``0`` is ``Public``, a determined verdict.";

constexpr const char kIsDeterminedDoc[] =
    "Whether a clearance was actually DETERMINED \u2014 ``False`` for both\n"
    "``absent`` and ``unverified``.";

constexpr const char kResolvedRankDoc[] =
    "The rank the read path enforces: the determined rank when verified, and\n"
    "the fail-closed floor (``0``) otherwise.";

// ---- DataClassification

template <DataClassification Level>
PyDataClassification classification_level() {
  // The level is a template argument because static_method takes the address of a function at
  // compile time. Each level thereby gets its own function without parameters.
  return PyDataClassification{Level};
}

// Gives the level's number, for example 3 for PII, and doubles as the hash. That is sound because
// equality compares nothing but the level, so equal values have equal hashes.
std::int64_t sensitivity_level(const PyDataClassification& self) { return static_cast<std::int64_t>(self.level); }
std::string classification_str(const PyDataClassification& self) {
  return std::string(verided::vantor::classification_name(self.level));
}
// Adds the class name to the text that `str()` gives, so PII reads `DataClassification.PII`. The
// part after the dot is the level's name, not the lower-case name of its static constructor.
std::string classification_repr(const PyDataClassification& self) {
  return "DataClassification." + classification_str(self);
}

// ---- ClearanceVerdict

PyClearanceVerdict verdict_absent() { return PyClearanceVerdict::of(ClearanceVerdict::absent()); }
// Built from its two fields, state and rank. The 0 is a filler that no reader reports as a
// determined rank.
PyClearanceVerdict verdict_unverified() { return PyClearanceVerdict::of({ClearanceState::Unverified, 0}); }
PyClearanceVerdict verdict_verified(std::uint8_t rank) {
  return PyClearanceVerdict::of(ClearanceVerdict::verified(rank));
}

// The switch has no default, so a compiler that checks enum switches can point out a newly added
// state. Absent leaves through `break` to share the final return, which also catches a value
// outside the enumerators.
std::string verdict_state(const PyClearanceVerdict& self) {
  switch (self.verdict.state) {
    case ClearanceState::Verified: return "verified";
    case ClearanceState::Unverified: return "unverified";
    case ClearanceState::Absent: break;
  }
  return "absent";
}

std::optional<std::int64_t> verdict_rank(const PyClearanceVerdict& self) {
  // The state must be tested before the rank is read. An unverified verdict carries rank 0, and
  // returning that number would make it look like a verified Public caller.
  if (!self.verdict.is_verified()) return std::nullopt;
  return self.verdict.rank;
}

bool is_determined(const PyClearanceVerdict& self) { return self.verdict.is_verified(); }
// Folds the missing rank into the floor: verified(3) gives 3, while absent, unverified and
// verified(0) all give 0. It therefore cannot show whether a clearance was determined;
// is_determined does that.
std::int64_t resolved_rank(const PyClearanceVerdict& self) { return verdict_rank(self).value_or(0); }

std::string verdict_repr(const PyClearanceVerdict& self) {
  // The text is the call that would rebuild the verdict: `ClearanceVerdict.verified(3)` here and
  // `ClearanceVerdict.absent()` below. The second form works because the state texts are also the
  // names of the static constructors.
  if (self.verdict.is_verified()) return "ClearanceVerdict.verified(" + std::to_string(self.verdict.rank) + ")";
  return "ClearanceVerdict." + verdict_state(self) + "()";
}

// Absent takes 0, unverified 1, and the verified ranks start at 2, so rank 0 hashes to 2 and rank
// 3 to 5. No two distinct verdicts share a hash, and the result is never -1, which Python reserves
// for a failed hash.
std::int64_t verdict_hash(const PyClearanceVerdict& self) {
  switch (self.verdict.state) {
    case ClearanceState::Verified: return std::int64_t{self.verdict.rank} + 2;
    case ClearanceState::Unverified: return 1;
    case ClearanceState::Absent: break;
  }
  return 0;
}

// Relies on PyClearanceVerdict::of having set the rank to 0 in the two undetermined states.
// Without that, two unverified verdicts could differ by a leftover rank and yet have the same hash
// and the same text.
bool same_verdict(const PyClearanceVerdict& a, const PyClearanceVerdict& b) { return a.verdict == b.verdict; }

}  // namespace

// Converts a stored byte into a level and caps it at the highest one: 3 becomes PII, and 200
// becomes HighlyConfidential, not an enum value without a name. A marker for "no clearance" must
// be filtered out by the caller, as context_clearance does.
PyDataClassification data_classification_of(std::uint8_t level) {
  // The cap is correct as long as HighlyConfidential stays the largest enumerator; a level added
  // above it would be reduced to it.
  const auto highest = static_cast<std::uint8_t>(DataClassification::HighlyConfidential);
  return PyDataClassification{static_cast<DataClassification>(level > highest ? highest : level)};
}

// The one place that brings verdicts into their normal form, through which the static constructors
// above pass. The argument is a copy, so resetting its rank does not touch the caller's verdict; a
// verified rank passes through unchanged.
PyClearanceVerdict PyClearanceVerdict::of(ClearanceVerdict verdict) {
  if (!verdict.is_verified()) verdict.rank = 0;
  return PyClearanceVerdict{verdict};
}

}  // namespace verided::py::vantor

namespace verided::py {

// Plain `equality()` is enough here because PyDataClassification declares its own operator==. The
// hash must go on depending on no more than that operator compares, or equal levels could land in
// different places in a Python dict.
ClassDef<vantor::PyDataClassification> PyClass<vantor::PyDataClassification>::define() {
  using namespace vantor;
  using L = verided::vantor::DataClassification;
  return ClassDef<PyDataClassification>("DataClassification", kDataClassificationDoc)
      .static_method<&classification_level<L::Public>>("public",
                                                       "Public -- data that can be freely shared externally.")
      .static_method<&classification_level<L::Internal>>(
          "internal", "Internal -- restricted to internal use within the organization.")
      .static_method<&classification_level<L::Sensitive>>(
          "sensitive", "Sensitive -- requires access controls but not personally identifiable.")
      .static_method<&classification_level<L::PII>>("pii", "PII -- Personally Identifiable Information.")
      .static_method<&classification_level<L::GDPR>>(
          "gdpr", "GDPR -- data subject to GDPR-specific handling requirements.")
      .static_method<&classification_level<L::HighlyConfidential>>(
          "highly_confidential", "Highly Confidential -- top-secret data requiring strictest controls.")
      .getter<&sensitivity_level>("sensitivity_level",
                                  "Numeric sensitivity level (0 = Public, 5 = HighlyConfidential).")
      .str<&classification_str>()
      .repr<&classification_repr>()
      .equality()
      .hash<&sensitivity_level>();
}

// Equality names same_verdict explicitly, since PyClearanceVerdict declares no operator== of its
// own. same_verdict and verdict_hash belong together: a change to what one of them considers must
// be carried over to the other.
ClassDef<vantor::PyClearanceVerdict> PyClass<vantor::PyClearanceVerdict>::define() {
  using namespace vantor;
  return ClassDef<PyClearanceVerdict>("ClearanceVerdict", kClearanceVerdictDoc)
      .static_method<&verdict_absent>("absent", "Nothing was presented for this caller at all.")
      .static_method<&verdict_unverified>("unverified", "A clearance was presented and did NOT verify.")
      .static_method<&verdict_verified>("verified", "The caller's clearance was determined, and it is ``rank``.",
                                        {"rank"})
      .getter<&verdict_state>("state", kStateDoc)
      .getter<&verdict_rank>("rank", kRankDoc)
      .method<&is_determined>("is_determined", kIsDeterminedDoc)
      .method<&resolved_rank>("resolved_rank", kResolvedRankDoc)
      .repr<&verdict_repr>()
      .equality<&same_verdict>()
      .hash<&verdict_hash>();
}

}  // namespace verided::py
