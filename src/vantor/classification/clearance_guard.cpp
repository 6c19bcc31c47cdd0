/*
 * Keeps a stack of replaced slot values, so that nested enters unwind in reverse order. An enter
 * swaps the guard's level into the thread's slot and pushes the old value with the thread's
 * identity; a restore pops the newest entry and writes its value back only when the identities
 * match. The destructor takes the same path through drop, which stops at the first entry it cannot
 * restore.
 */
#include "vantor/classification/clearance_guard.hpp"

#include <string>
#include <utility>

#include "core/text_forms.hpp"
#include "observability/diag.hpp"

namespace verided::vantor::classification {

namespace {

constexpr const char kCrossThreadTarget[] = "vantor.classification.clearance_guard_cross_thread_drop";
constexpr const char kCrossThreadMessage[] =
    "caller-clearance guard was collected on a different thread than the one that entered it. The value has "
    "been marked DEAD, so reads in the entering context now fail closed; the entering thread's own "
    "thread-local is left as it was, because writing it from here would corrupt THIS thread instead. Use the "
    "guard as a `with` block on one thread, or call reset_caller_clearance() at your work-unit boundary.";

// A slot value as the warning shows it: None, or Some(PII).
std::string slot_debug(async::CallerClearance level) {
  // A value past the last classification is shown as None too, so the cast below only meets ranks
  // that have a name.
  if (!level || *level > static_cast<std::uint8_t>(DataClassification::HighlyConfidential))
    return std::string(core::text_forms::kNoneDebug);
  return core::text_forms::some_debug(classification_name(static_cast<DataClassification>(*level)));
}

void warn_cross_thread_restore(DataClassification clearance, async::CallerClearance previous) {
  observability::emit(observability::Level::Warn, kCrossThreadTarget, kCrossThreadMessage,
                      {{"entered_clearance", std::string(classification_name(clearance))},
                       {"restore_to", slot_debug(previous)}});
}

}  // namespace

std::uint64_t current_thread_identity() {
  static std::atomic<std::uint64_t> next{1};
  // Drawn on a thread's first call and kept for its life. Relaxed order is enough, as the number
  // only has to be unique.
  thread_local const std::uint64_t identity = next.fetch_add(1, std::memory_order_relaxed);
  return identity;
}

CallerClearanceGuard::~CallerClearanceGuard() { drop(); }

void CallerClearanceGuard::enter(std::optional<InstalledClearance> installed) {
  // With an empty slot and a guard of level 3, two enters save empty and then 3; two restores put
  // back 3 and then empty.
  const async::CallerClearance previous = async::replace_caller_clearance(static_cast<std::uint8_t>(clearance_));
  if (installed) installed_.push_back(std::move(*installed));
  entries_.push_back(Entry{previous, current_thread_identity()});
}

bool CallerClearanceGuard::restore_one() {
  if (entries_.empty()) return false;
  const Entry entry = entries_.back();
  entries_.pop_back();
  std::optional<InstalledClearance> installed;
  if (!installed_.empty()) {
    installed = std::move(installed_.back());
    installed_.pop_back();
    // Dead from now on, whichever thread this is: contexts that still hold it read no clearance.
    if (installed->alive) installed->alive->exchange(false);
  }
  // The entry is already popped, so the depth falls by one even when the restore is refused.
  if (entry.thread != current_thread_identity()) {
    warn_cross_thread_restore(clearance_, entry.previous);
    return false;
  }
  if (installed && installed->token) installed->token->reset();
  async::replace_caller_clearance(entry.previous);
  return true;
}

void CallerClearanceGuard::drop() {
  while (restore_one()) {
  }
  installed_.clear();
  entries_.clear();
}

}  // namespace verided::vantor::classification
