// MaskingStrategy, RetentionPolicy and RetentionAction: static constructors, `apply`,
// `max_days`, text forms, equality and the strategy's hash.
#include "bindings/python/vantor/masking_retention.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bindings/python/vantor/enumeration_hash.hpp"

namespace verided::py::vantor {

namespace {

using verided::vantor::classification::MaskingStrategy;
using verided::vantor::retention::RetentionAction;
using verided::vantor::retention::RetentionPolicy;

// Wraps three small framework values, a masking strategy, a retention policy and a retention
// action, as immutable Python classes. Static constructors create them, and the remaining
// functions only read the held value to mask a string, report a limit in days or produce text.
// Masking, the day count and the action's text come from the framework, while the strategy and
// policy texts are chosen here by switches over the enumerators. Two objects are equal when their
// held values are equal, and the strategy's hash is computed from the same value its equality
// compares.
constexpr const char kMaskingStrategyDoc[] =
    "Strategy for obscuring a field value when read by unprivileged consumers.\n"
    "\n"
    "Use static constructors:\n"
    "\n"
    "```python\n"
    "MaskingStrategy.none_()      # no masking\n"
    "MaskingStrategy.hash()       # SHA-256 hex digest\n"
    "MaskingStrategy.redact()     # \"[REDACTED]\"\n"
    "MaskingStrategy.last_four()  # \"****1234\"\n"
    "MaskingStrategy.encrypt()    # \"[ENCRYPTED]\"\n"
    "```";

// The text describes what mask_text_salted does for each strategy, so it has to change together
// with that function.
constexpr const char kApplyDoc[] =
    "Apply this strategy to an arbitrary string, returning the masked form.\n"
    "\n"
    "This makes a strategy directly callable over a value the caller already\n"
    "holds, instead of only selecting how a classified field is masked on read,\n"
    "so services that hand-rolled keyed-digest truncation, last-four masking or\n"
    "redaction can use the same strategy.\n"
    "\n"
    "Examples:\n"
    "\n"
    "```python\n"
    "MaskingStrategy.hash().apply(\"alice@example.com\", salt=\"tenant-7\")\n"
    "# 64 lowercase hex chars: HMAC-SHA256 keyed by the salt\n"
    "MaskingStrategy.hash().apply(\"alice@example.com\")\n"
    "# 64 lowercase hex chars: plain SHA-256 of the value\n"
    "MaskingStrategy.last_four().apply(\"4111111111111111\")  # \"************1111\"\n"
    "MaskingStrategy.redact().apply(\"anything\")             # \"[REDACTED]\"\n"
    "```\n"
    "\n"
    "Args:\n"
    "    value: The string to mask.\n"
    "    salt: Honoured only by ``hash``, where it keys an HMAC-SHA256 digest\n"
    "        (key = salt, message = value) so the same value hashes differently\n"
    "        under different salts. The salt provides cross-context\n"
    "        unlinkability, not secrecy: this is pseudonymization, not\n"
    "        encryption. A holder of the salt can confirm a guessed value by\n"
    "        hashing it again, and a low-entropy value space stays open to\n"
    "        exhaustive guessing, so use a high-entropy secret salt where\n"
    "        resistance to pre-image search by a salt holder is required.\n"
    "        ``redact``, ``last_four``, ``encrypt`` and ``none_`` ignore it.\n"
    "\n"
    "Returns:\n"
    "    The masked string; ``none_`` returns the input unchanged.";

constexpr const char kRetentionPolicyDoc[] =
    "How long data in a field should be retained before requiring action.\n"
    "\n"
    "Use static constructors:\n"
    "\n"
    "```python\n"
    "RetentionPolicy.indefinite()\n"
    "RetentionPolicy.days(365)\n"
    "RetentionPolicy.years(7)\n"
    "RetentionPolicy.until_consent_revoked()\n"
    "\n"
    "assert RetentionPolicy.years(7).max_days == 2555  # 7 * 365\n"
    "```";

constexpr const char kRetentionActionDoc[] =
    "Action recommended by the retention enforcer (:class:`DataRetentionEnforcer`)\n"
    "for data that has reached a certain age.\n"
    "\n"
    "Variants:\n"
    "    retain: Within the retention window; no action.\n"
    "    archive: The window is exceeded; the data should be archived.\n"
    "    delete: The window is exceeded; the data should be deleted.\n"
    "    requires_consent: The policy requires consent verification.";

// ---- MaskingStrategy

template <MaskingStrategy S>
PyMaskingStrategy strategy_of() {
  // static_method takes the function itself as a template argument and these constructors have no
  // parameters, so each enumerator needs a function of its own. The template supplies one per
  // enumerator instead of five written by hand.
  return PyMaskingStrategy{S};
}

std::string strategy_apply(const PyMaskingStrategy& self, std::string_view value, std::optional<std::string> salt) {
  // The salt is handed on whatever the strategy is; the decision to use or ignore it is left to
  // mask_text_salted. An omitted salt is None in Python and an empty optional here.
  return verided::vantor::classification::mask_text_salted(self.strategy, value, salt);
}

// These names must match the static constructors registered in the class definition, because
// strategy_repr builds on them. The trailing underscore in `none_` is needed since None is a
// reserved word in Python.
std::string_view strategy_name(const PyMaskingStrategy& self) {
  switch (self.strategy) {
    case MaskingStrategy::None: return "none_";
    case MaskingStrategy::Hash: return "hash";
    case MaskingStrategy::Redact: return "redact";
    case MaskingStrategy::LastFour: return "last_four";
    case MaskingStrategy::Encrypt: return "encrypt";
  }
  // Reached only if the enum holds a value outside the listed cases. The switch has no default
  // label, so a compiler can still warn when a new enumerator is left out. The fallback names the
  // same strategy that PyMaskingStrategy starts with.
  return "redact";
}

std::string strategy_repr(const PyMaskingStrategy& self) {
  return "MaskingStrategy." + std::string(strategy_name(self));
}

// Spells the enumerator, whereas the representation spells the constructor: for LastFour, str
// gives "LastFour" and repr gives "MaskingStrategy.last_four".
std::string strategy_str(const PyMaskingStrategy& self) {
  switch (self.strategy) {
    case MaskingStrategy::None: return "None";
    case MaskingStrategy::Hash: return "Hash";
    case MaskingStrategy::Redact: return "Redact";
    case MaskingStrategy::LastFour: return "LastFour";
    case MaskingStrategy::Encrypt: return "Encrypt";
  }
  return "Redact";
}

// Python requires equal objects to have equal hashes. Equality compares only the strategy member
// and the hash is computed from that same member, so a second member would have to enter both.
std::int64_t strategy_hash(const PyMaskingStrategy& self) {
  return enumeration_hash(static_cast<std::uint64_t>(self.strategy));
}

// ---- RetentionPolicy

PyRetentionPolicy indefinite() { return {RetentionPolicy::indefinite()}; }
// The count is an unsigned 32-bit number, so a negative period has no representation in a policy.
PyRetentionPolicy days(std::uint32_t n) { return {RetentionPolicy::days(n)}; }
PyRetentionPolicy years(std::uint32_t n) { return {RetentionPolicy::years(n)}; }
PyRetentionPolicy until_consent_revoked() { return {RetentionPolicy::until_consent_revoked()}; }

// An empty optional becomes None in Python and stands for a policy with no fixed limit. The result
// is 64 bits wide because years are counted as 365 days: 11767034 years give 4294967410 days, just
// past the largest 32-bit value, 4294967295.
std::optional<std::uint64_t> max_days(const PyRetentionPolicy& self) {
  // The qualified name selects the framework's function, not this wrapper of the same name.
  return verided::vantor::retention::max_days(self.policy);
}

// Yields the constructor call that would build an equal policy, such as
// "RetentionPolicy.days(365)".
std::string policy_repr(const PyRetentionPolicy& self) {
  switch (self.policy.kind) {
    case RetentionPolicy::Kind::Days: return "RetentionPolicy.days(" + std::to_string(self.policy.count) + ")";
    case RetentionPolicy::Kind::Years: return "RetentionPolicy.years(" + std::to_string(self.policy.count) + ")";
    case RetentionPolicy::Kind::UntilConsentRevoked: return "RetentionPolicy.until_consent_revoked()";
    // Indefinite leaves the switch and shares the final return, which also covers a kind outside
    // the listed cases, so the function returns text on every path.
    case RetentionPolicy::Kind::Indefinite: break;
  }
  return "RetentionPolicy.indefinite()";
}

// The count is printed in the unit it was given in, without conversion: years(7) reads "7 years",
// not 2555 days.
std::string policy_str(const PyRetentionPolicy& self) {
  switch (self.policy.kind) {
    case RetentionPolicy::Kind::Days: return std::to_string(self.policy.count) + " days";
    case RetentionPolicy::Kind::Years: return std::to_string(self.policy.count) + " years";
    case RetentionPolicy::Kind::UntilConsentRevoked: return "UntilConsentRevoked";
    case RetentionPolicy::Kind::Indefinite: break;
  }
  return "Indefinite";
}

// The open-ended kinds carry no count, so kind and count decide.
bool same_policy(const PyRetentionPolicy& a, const PyRetentionPolicy& b) {
  // Policies are compared as written, not by length: years(1) and days(365) have the same max_days
  // of 365 but are not equal, because their kinds differ.
  return a.policy.kind == b.policy.kind && a.policy.count == b.policy.count;
}

// ---- RetentionAction

template <RetentionAction A>
PyRetentionAction action_of() {
  return PyRetentionAction{A};
}

// The framework's text is copied into a string of its own. action_repr builds on this function, so
// the two forms cannot drift apart.
std::string action_str(const PyRetentionAction& self) {
  return std::string(verided::vantor::retention::retention_action_text(self.action));
}
std::string action_repr(const PyRetentionAction& self) { return "RetentionAction." + action_str(self); }

}  // namespace

}  // namespace verided::py::vantor

namespace verided::py {

// The plain equality() relies on the defaulted operator== of PyMaskingStrategy. The `salt` default
// of none is what makes it optional in Python; `value` has no default and must be passed.
ClassDef<vantor::PyMaskingStrategy> PyClass<vantor::PyMaskingStrategy>::define() {
  using namespace vantor;
  using S = verided::vantor::classification::MaskingStrategy;
  return ClassDef<PyMaskingStrategy>("MaskingStrategy", kMaskingStrategyDoc)
      .static_method<&strategy_of<S::None>>("none_", "No masking -- value returned as-is.")
      .static_method<&strategy_of<S::Hash>>("hash", "Replace the value with its SHA-256 hex digest.")
      .static_method<&strategy_of<S::Redact>>("redact", "Replace the value with \"[REDACTED]\".")
      .static_method<&strategy_of<S::LastFour>>("last_four",
                                                "Keep the last 4 characters, mask the rest with asterisks.")
      .static_method<&strategy_of<S::Encrypt>>("encrypt", "Replace the value with \"[ENCRYPTED]\".")
      .method<&strategy_apply>("apply", kApplyDoc, {"value", arg("salt", none)})
      .repr<&strategy_repr>()
      .str<&strategy_str>()
      .equality()
      .hash<&strategy_hash>();
}

// PyRetentionPolicy declares no operator== of its own, so the comparison function is named
// explicitly here, unlike for the other two classes. No hash is registered for this class.
ClassDef<vantor::PyRetentionPolicy> PyClass<vantor::PyRetentionPolicy>::define() {
  using namespace vantor;
  return ClassDef<PyRetentionPolicy>("RetentionPolicy", kRetentionPolicyDoc)
      .static_method<&indefinite>("indefinite", "Data is kept forever. No automatic expiry.")
      .static_method<&days>("days", "Data expires after the specified number of days.", {"n"})
      .static_method<&years>("years", "Data expires after the specified number of years.", {"n"})
      .static_method<&until_consent_revoked>("until_consent_revoked",
                                             "Data retained until consent is revoked (GDPR right-to-erasure).")
      .getter<&max_days>("max_days", "Maximum retention period in days, or None for open-ended policies.")
      .repr<&policy_repr>()
      .str<&policy_str>()
      .equality<&same_policy>();
}

ClassDef<vantor::PyRetentionAction> PyClass<vantor::PyRetentionAction>::define() {
  using namespace vantor;
  using A = verided::vantor::retention::RetentionAction;
  return ClassDef<PyRetentionAction>("RetentionAction", kRetentionActionDoc)
      .static_method<&action_of<A::Retain>>("retain", "Data is within retention window.")
      .static_method<&action_of<A::Archive>>("archive", "Data should be archived.")
      .static_method<&action_of<A::Delete>>("delete", "Data should be deleted.")
      .static_method<&action_of<A::RequiresConsent>>("requires_consent", "Retention requires consent verification.")
      .repr<&action_repr>()
      .str<&action_str>()
      .equality();
}

}  // namespace verided::py
