/*
 * Exposes two in-memory session stores to Python through one SessionStore class, together with the
 * lease and projection handles they mint. Generic calls turn their dict into JSON data, call the
 * generic store directly and pass its Result through generic_result. Authority calls first check
 * the kind of lease where one is presented, copy their dicts into string maps, and then run the
 * store operation through on_authority and the blocking bridge. Both paths end by mapping store
 * errors to Python exceptions. Handles carry a flag telling which store minted the lease, and a
 * transition returns a successor that the caller must present next time.
 */
#include "bindings/python/velder/sessions/session_classes.hpp"

#include <fmt/format.h>

#include "bindings/python/events/domain_event.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "bindings/python/frame/blocking_call.hpp"
#include "bindings/python/frame/dict_arg.hpp"
#include "bindings/python/frame/shared_runtime.hpp"
#include "bindings/python/velder/velder_exceptions.hpp"
#include "core/text_forms.hpp"

namespace verided::py::velder::sessions {

namespace {

using verided::velder::channels::AuthorityProjection;
using verided::velder::channels::GenericSessionError;
using verided::velder::channels::SessionData;
using verided::velder::channels::SessionError;
using verided::velder::channels::SessionRecord;

// Passes the address of the interpreter's PyExc_KeyError variable, not the exception object it
// points to. Both error mappers use this for a session that cannot be found.
ErrorValue key_error(std::string message) { return ErrorValue{ErrorType{&PyExc_KeyError}, std::move(message)}; }

// Maps by kind and keeps the store's own message. NotFound and Expired both become KeyError, so
// Python code can tell them apart only by the text.
ErrorValue generic_error_to_py(const GenericSessionError& e) {
  switch (e.kind()) {
    case GenericSessionError::Kind::LockPoisoned: return runtime_error(e.message());
    case GenericSessionError::Kind::NotFound:
    case GenericSessionError::Kind::Expired: return key_error(e.message());
    case GenericSessionError::Kind::CustodyHeld: return custom_error(kSessionCustodyHeldError, e.message());
    case GenericSessionError::Kind::StaleLease: return custom_error(kStaleSessionError, e.message());
  }
  // The switch has no default, which lets a compiler warn when a new kind is added without a case.
  // This line answers for a value that matches no case.
  return runtime_error(e.message());
}

// Authority counterpart of generic_error_to_py, handed to the blocking bridge by on_authority.
// Custody and stale-lease failures raise the same exception types as in the generic store, so one
// except clause serves both kinds of session.
ErrorValue session_error_to_py(const SessionError& e) {
  switch (e.kind()) {
    case SessionError::Kind::StoreError: return runtime_error(e.to_string());
    case SessionError::Kind::NotFound: return key_error(e.to_string());
    case SessionError::Kind::CustodyHeld: return custom_error(kSessionCustodyHeldError, e.to_string());
    case SessionError::Kind::StaleLease: return custom_error(kStaleSessionError, e.to_string());
    case SessionError::Kind::ForgedProjection: return custom_error(kForgedProjectionError, e.to_string());
    case SessionError::Kind::ProjectionNotBound: return custom_error(kProjectionNotBoundError, e.to_string());
    case SessionError::Kind::RecordMismatch: return custom_error(kAuthorityRecordMismatchError, e.to_string());
    case SessionError::Kind::AtCapacity: return custom_error(kAuthorityCapacityError, e.to_string());
  }
  return runtime_error(e.to_string());
}

// Last step of the generic calls: a failure becomes an ErrorValue and a success is moved out of
// the Result. The void case needs its own branch because there is no value to move.
template <class T>
std::expected<T, ErrorValue> generic_result(Result<T, GenericSessionError> r) {
  if (!r) return std::unexpected(generic_error_to_py(r.error()));
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*r);
}

std::expected<SessionData, ErrorValue> data_of(const DictArg& dict) {
  auto object = py_dict_to_json_object(dict.dict.get());
  // A failed conversion is taken to have left a Python exception pending, and that exception is
  // what the caller sees.
  if (!object) return std::unexpected(pending_error());
  return std::move(*object);
}

// Marks the lease as minted by the generic store. The authority functions build theirs with true,
// and require_authority_kind depends on the difference.
PySessionLease generic_lease(verided::velder::channels::SessionLease lease) { return {std::move(lease), false}; }

// ---- generic sessions

PySessionStore make_session_store(CountArg<std::uint64_t> default_ttl_secs) {
  // Caps the lifetime at the largest whole number of seconds that fits a 64-bit nanosecond count,
  // 9223372036. A request for 10000000000 seconds becomes that cap instead of overflowing. Taking
  // the minimum while still unsigned also keeps the cast to a signed type in range.
  const auto ttl = std::chrono::seconds(static_cast<std::int64_t>(std::min<std::uint64_t>(
      default_ttl_secs, static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::nanoseconds::max()).count()))));
  // Both stores are created together with the same lifetime, but they hold separate sessions: an
  // id made by one is not entered in the other.
  return {std::make_shared<verided::velder::channels::GenericSessionStore>(ttl),
          std::make_shared<verided::velder::channels::SessionStore>(ttl)};
}

// Lifetime of a single session. No value stays no value, so the store can tell an omitted ttl_secs
// from an explicit 0, which passes through as a zero duration.
std::optional<std::chrono::nanoseconds> ttl_of(std::optional<std::uint64_t> secs) {
  if (!secs) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::nanoseconds::max()).count());
  // The return converts seconds to nanoseconds, a multiplication by 10^9: 90 becomes 90000000000.
  // Without the cap a large input would overflow in that step.
  return std::chrono::seconds(static_cast<std::int64_t>(std::min(*secs, kMax)));
}

std::expected<std::string, ErrorValue> sessions_create(const PySessionStore& s, DictArg data,
                                                    std::optional<CountArg<std::uint64_t>> ttl_secs) {
  // The dict is converted before the store is called, so a dict that cannot be converted creates
  // no session. sessions_update and sessions_transition keep the same order.
  auto converted = data_of(data);
  if (!converted) return std::unexpected(converted.error());
  return generic_result(s.generic->create(std::move(*converted), ttl_of(ttl_secs)));
}

std::expected<PyRef, ErrorValue> sessions_get(const PySessionStore& s, std::string_view id) {
  auto got = generic_result(s.generic->get(id));
  if (!got) return std::unexpected(got.error());
  // There are two layers here: the outer one holds a store error, the inner one is empty when
  // there is no session to show. An empty inner layer is a normal result and gives None. Py_None
  // is not a new reference, hence borrow where other results use steal.
  if (!*got) return PyRef::borrow(Py_None);
  // The session data is moved into a JSON value and then built into a fresh dict, so changes
  // Python makes to the result do not reach the store.
  PyRef dict = json_value_to_py(core::json::Json(std::move(**got)));
  if (!dict) return std::unexpected(pending_error());
  return dict;
}

std::expected<void, ErrorValue> sessions_update(const PySessionStore& s, std::string_view id, DictArg data) {
  auto converted = data_of(data);
  if (!converted) return std::unexpected(converted.error());
  return generic_result(s.generic->update(id, *converted));
}

std::expected<bool, ErrorValue> sessions_delete(const PySessionStore& s, std::string_view id) {
  // A session that does not exist is reported through the bool, so a delete that finds nothing
  // need not raise.
  return generic_result(s.generic->remove(id));
}

// Serves both count() and len(), so the two agree, and a store failure raises from either.
// Unwrapping by hand lets the store's number convert to the fixed-width type on return.
std::expected<std::uint64_t, ErrorValue> sessions_count(const PySessionStore& s) {
  auto n = generic_result(s.generic->count());
  if (!n) return std::unexpected(n.error());
  return *n;
}

std::expected<std::uint64_t, ErrorValue> sessions_purge(const PySessionStore& s) {
  auto n = generic_result(s.generic->purge_expired());
  if (!n) return std::unexpected(n.error());
  return *n;
}

// Acts on the generic store only; authority sessions stay as they are. The same holds for
// counting, purging and the repr.
std::expected<void, ErrorValue> sessions_clear(const PySessionStore& s) { return generic_result(s.generic->clear()); }

// Asks for custody without forcing it: if the store reports that custody is held, the caller gets
// SessionCustodyHeldError. sessions_steal is the forcing form and differs only in the store call.
std::expected<PySessionLease, ErrorValue> sessions_acquire(const PySessionStore& s, std::string_view id) {
  auto lease = generic_result(s.generic->acquire_lease(id));
  if (!lease) return std::unexpected(lease.error());
  return generic_lease(std::move(*lease));
}

std::expected<PySessionLease, ErrorValue> sessions_steal(const PySessionStore& s, std::string_view id) {
  auto lease = generic_result(s.generic->steal_lease(id));
  if (!lease) return std::unexpected(lease.error());
  return generic_lease(std::move(*lease));
}

std::expected<PySessionLease, ErrorValue> sessions_transition(const PySessionStore& s, PySessionLease lease, DictArg data) {
  auto converted = data_of(data);
  if (!converted) return std::unexpected(converted.error());
  // The second argument tells the store whether the lease came from the generic side. A lease from
  // create_authority_session has authority == true and so passes false; the decision is left to
  // the store, and no kind check is made here.
  auto next = generic_result(s.generic->transition(lease.lease, !lease.authority, *converted));
  if (!next) return std::unexpected(next.error());
  // The successor is a new handle. The lease passed in was a copy, so the caller's Python object
  // keeps its old generation and has to be replaced by the returned one.
  return generic_lease(std::move(*next));
}

std::string sessions_repr(const PySessionStore& s) {
  // Uses raw_size() because a repr has no way to return a store error, whereas count() can fail.
  // The number may therefore differ from len(). A new store with default settings prints
  // SessionStore(sessions=0, default_ttl=3600s).
  return fmt::format("SessionStore(sessions={}, default_ttl={}s)", s.generic->raw_size(),
                     std::chrono::duration_cast<std::chrono::seconds>(s.generic->default_ttl()).count());
}

// ---- authority sessions

// A dict of str to str, walked in its own order; the key is tested before its value.
std::expected<SessionRecord, ErrorValue> text_map_of(const DictArg& dict) {
  SessionRecord out;
  // PyDict_Next keeps its place in pos, which must start at 0 and not be touched in the loop. The
  // key and value it yields are borrowed, so they are copied into C++ strings and never released
  // here.
  Py_ssize_t pos = 0;
  PyObject *key = nullptr, *value = nullptr;
  while (PyDict_Next(dict.dict.get(), &pos, &key, &value)) {
    // Tested before anything is read from the value, so {1: 2} is reported as a bad key even
    // though its value is wrong too.
    if (!PyUnicode_Check(key)) return std::unexpected(type_error("authority record / projection keys must be str"));
    Loader<std::string> k;
    // Loading can fail even after the type test has passed; the exception it left pending is then
    // passed on.
    if (!k.load(key)) return std::unexpected(pending_error());
    // The key has been loaded by now, so the message can name it: for {"tenant": 5} it points at
    // tenant. The first bad entry ends the walk and the partly filled map is dropped.
    if (!PyUnicode_Check(value))
      return std::unexpected(type_error(fmt::format("authority record / projection value for key {} must be str",
                                                    core::text_forms::string_debug(k.value))));
    Loader<std::string> v;
    if (!v.load(value)) return std::unexpected(pending_error());
    out.insert_or_assign(k.get(), v.get());
  }
  return out;
}

// Called first in the bind, read and transition functions, so a lease of the wrong kind gives this
// TypeError before any dict is examined or the store is entered.
std::expected<void, ErrorValue> require_authority_kind(const PySessionLease& lease) {
  if (!lease.authority)
    return std::unexpected(type_error(
        "this SessionLease is a generic-session lease, not an authority-session lease; present the lease returned "
        "by create_authority_session or transition_authority_session"));
  return {};
}

// A synchronous store operation as the task the blocking bridge runs.
template <class F>
async::Task<std::invoke_result_t<F&>> as_task(F f) {
  // f is a by-value parameter and so lives in the coroutine frame. Taken by reference it could
  // dangle, since a task may run after the caller's temporary has gone.
  co_return f();
}

// Common route for the authority operations: wraps a call on the store as a task, runs it through
// call_blocking and maps a SessionError with session_error_to_py. Callers convert their dicts
// beforehand, so the closures hold plain C++ values and no Python references.
template <class F>
auto on_authority(const PySessionStore& s, F f) {
  // The lambdas are mutable because f is moved on and may itself move its captured maps into the
  // store. Each closure is therefore good for one run only.
  return call_blocking(
      &shared_runtime::authority_session, s.authority,
      [f = std::move(f)](verided::velder::channels::SessionStore& store) mutable {
        return as_task([&store, f = std::move(f)]() mutable { return f(store); });
      },
      &session_error_to_py);
}

std::expected<PyRef, ErrorValue> authority_create(const PySessionStore& s, DictArg record) {
  auto map = text_map_of(record);
  if (!map) return std::unexpected(map.error());
  // The record is moved into the closure and from there into the store, so map holds nothing
  // useful after this statement.
  auto made = on_authority(s, [record = std::move(*map)](verided::velder::channels::SessionStore& store) mutable {
    return store.create_authority_session(std::move(record));
  });
  if (!made) return std::unexpected(made.error());
  // The names refer to the parts inside made. Only lease is moved out below, so id is still intact
  // when the tuple is built.
  auto& [id, lease] = *made;
  PyRef lease_object = PyRef::steal(ToPython<PySessionLease>::convert(PySessionLease{std::move(lease), true}));
  if (!lease_object) return std::unexpected(pending_error());
  // "s" copies the text and "O" takes its own reference, so lease_object can release its reference
  // as usual. The literal 0 is the third element promised by the method's doc text.
  PyRef tuple = PyRef::steal(Py_BuildValue("(sOi)", id.c_str(), lease_object.get(), 0));
  if (!tuple) return std::unexpected(pending_error());
  return tuple;
}

std::expected<PyRef, ErrorValue> authority_bind(const PySessionStore& s, std::string session_id, PySessionLease lease,
                                                DictArg projection_spec) {
  if (auto kind = require_authority_kind(lease); !kind) return std::unexpected(kind.error());
  auto spec = text_map_of(projection_spec);
  if (!spec) return std::unexpected(spec.error());
  // The raw lease is moved out of its Python wrapper value, a copy owned by this call, so the
  // caller's handle can be presented again.
  auto bound = on_authority(s, [id = std::move(session_id), lease = std::move(lease.lease),
                                spec = std::move(*spec)](verided::velder::channels::SessionStore& store) mutable {
    return store.bind_authority_projection(id, lease, std::move(spec));
  });
  if (!bound) return std::unexpected(bound.error());
  // Read before bound is moved into the Python object below; the tuple needs the number as well as
  // the handle.
  const std::uint64_t generation = bound->generation;
  PyRef projection = PyRef::steal(ToPython<PyAuthorityProjection>::convert(PyAuthorityProjection{std::move(*bound)}));
  if (!projection) return std::unexpected(pending_error());
  // Build_Value takes its arguments through C varargs, which do not convert types, so the cast
  // must match "K" exactly.
  PyRef tuple = PyRef::steal(Py_BuildValue("(KO)", static_cast<unsigned long long>(generation), projection.get()));
  if (!tuple) return std::unexpected(pending_error());
  return tuple;
}

std::expected<SessionRecord, ErrorValue> authority_read(const PySessionStore& s, std::string session_id,
                                                        PySessionLease lease, PyAuthorityProjection projection) {
  if (auto kind = require_authority_kind(lease); !kind) return std::unexpected(kind.error());
  // This closure is not mutable: id, lease and projection reach the store as const values. The
  // record comes back as a C++ map and is converted for Python by the binding layer.
  return on_authority(s, [id = std::move(session_id), lease = std::move(lease.lease),
                          projection = std::move(projection.projection)](verided::velder::channels::SessionStore& store) {
    return store.read_authority_session(id, lease, projection);
  });
}

std::expected<PyRef, ErrorValue> authority_transition(const PySessionStore& s, std::string session_id,
                                                      PySessionLease lease, PyAuthorityProjection projection,
                                                      DictArg expected, DictArg replacement,
                                                      DictArg successor_projection_spec) {
  if (auto kind = require_authority_kind(lease); !kind) return std::unexpected(kind.error());
  // All three dicts are converted before the store is entered, in the order expected, replacement,
  // successor spec. The first bad one decides the error, and the session is left as it was.
  auto want = text_map_of(expected);
  if (!want) return std::unexpected(want.error());
  auto next = text_map_of(replacement);
  if (!next) return std::unexpected(next.error());
  auto spec = text_map_of(successor_projection_spec);
  if (!spec) return std::unexpected(spec.error());
  auto moved = on_authority(
      s, [id = std::move(session_id), lease = std::move(lease.lease), projection = std::move(projection.projection),
          want = std::move(*want), next = std::move(*next),
          spec = std::move(*spec)](verided::velder::channels::SessionStore& store) mutable {
        // want is only passed for comparison and so is not moved, while the new record and the new
        // projection payload are handed over.
        return store.transition_authority_session(id, lease, projection, want, std::move(next), std::move(spec));
      });
  if (!moved) return std::unexpected(moved.error());
  // The successor is flagged as an authority lease, as in authority_create; otherwise the next
  // bind, read or transition would refuse it.
  PyRef successor = PyRef::steal(ToPython<PySessionLease>::convert(PySessionLease{std::move(moved->lease), true}));
  PyRef bound = PyRef::steal(ToPython<PyAuthorityProjection>::convert(PyAuthorityProjection{std::move(moved->projection)}));
  if (!successor || !bound) return std::unexpected(pending_error());
  // The lease and projection members have been moved from, but generation is a separate number and
  // still holds its value. The tuple takes its own references to both handles.
  PyRef tuple = PyRef::steal(Py_BuildValue("(OKO)", successor.get(), static_cast<unsigned long long>(moved->generation),
                                           bound.get()));
  if (!tuple) return std::unexpected(pending_error());
  return tuple;
}

// ---- the handles

std::string lease_session_id(const PySessionLease& l) { return l.lease.session_id; }
std::uint64_t lease_generation(const PySessionLease& l) { return l.lease.generation; }
std::string lease_repr(const PySessionLease& l) {
  // Prints a fixed placeholder and never reads the secret, so a lease can appear in a log or
  // traceback without revealing it. Any new field added here needs the same care.
  return fmt::format("SessionLease(session_id={}, generation={}, secret=<redacted>)",
                     core::text_forms::string_debug(l.lease.session_id), l.lease.generation);
}

std::string projection_session_id(const PyAuthorityProjection& p) { return p.projection.session_id; }
std::uint64_t projection_generation(const PyAuthorityProjection& p) { return p.projection.generation; }
// Returns the payload by value, so editing the dict that Python receives does not change the
// projection held by the handle.
SessionRecord projection_payload(const PyAuthorityProjection& p) { return p.projection.payload; }
// Same form as lease_repr, with the secret as fixed text. The payload is left out as well and has
// to be read through its getter.
std::string projection_repr(const PyAuthorityProjection& p) {
  return fmt::format("AuthorityProjection(session_id={}, generation={}, secret=<redacted>)",
                     core::text_forms::string_debug(p.projection.session_id), p.projection.generation);
}

constexpr const char* kStoreDoc = "In-memory session store with automatic expiry for Velder applications.";

constexpr const char* kLeaseDoc =
    "An opaque, non-extractable custody lease over one session.\n"
    "\n"
    "The lease's secret has no accessor and is never shown; the handle is not returned by\n"
    "``SessionStore.get`` and cannot be constructed from Python. Only ``session_id`` and\n"
    "``generation`` are exposed, for correlation. One type carries both generic-session and\n"
    "authority-session leases.";

constexpr const char* kProjectionDoc =
    "The sealed view of an authority record that a session store bound to an authority\n"
    "session.\n"
    "\n"
    "An opaque handle: ``session_id``, ``generation`` and ``payload`` are readable for\n"
    "correlation and logging; the store-minted secret is not, and the class cannot be\n"
    "constructed from Python, so a handle rebuilt from the visible parts is refused. Keep\n"
    "the handle the store returned: it is the only carrier of the secret.";

// The 0 in the returned tuple is a literal in authority_create, so this text and that call must
// change together.
constexpr const char* kCreateAuthorityDoc =
    "Creates an authority session holding ``record`` (a dict of str to str).\n\n"
    "Returns ``(session_id, lease, 0)``. The lease is opaque and is the only handle that can\n"
    "bind a projection or transition the session.";
constexpr const char* kBindDoc =
    "Binds a sealed projection with ``projection_spec`` as its payload; returns\n"
    "``(generation, projection)``. Binding does not rotate the lease. Keep the projection:\n"
    "every later read or transition needs it, and its secret exists only in that handle.";
constexpr const char* kReadDoc =
    "Returns a copy of the authority record (a dict of str to str). Requires the current lease\n"
    "and the bound projection; reading never changes the record.";
constexpr const char* kTransitionAuthorityDoc =
    "Compare-and-swap of the authority record: checks the lease, the projection and that the\n"
    "live record equals ``expected``, then replaces it with ``replacement`` and rotates lease\n"
    "and projection. Returns ``(successor_lease, generation, successor_projection)``. On any\n"
    "error the store is unchanged; two concurrent callers presenting the same predecessor\n"
    "cannot both succeed.";

}  // namespace

}  // namespace verided::py::velder::sessions

namespace verided::py {

using namespace velder::sessions;

ClassDef<PySessionStore> PyClass<PySessionStore>::define() {
  // The names listed for a method match its C++ parameters after the store, in order. For create,
  // ttl_secs defaults to none, which arrives as an empty optional and stays empty through ttl_of.
  return ClassDef<PySessionStore>("SessionStore", kStoreDoc)
      .constructor<&make_session_store>({arg("default_ttl_secs", 3600)})
      .method<&sessions_create>("create", "Creates a new session with the given data.\n\nReturns the session id.",
                             {"data", arg("ttl_secs", none)})
      .method<&sessions_get>("get", "Returns a copy of the session's data, or ``None`` when it is missing or expired.",
                          {"session_id"})
      .method<&sessions_update>("update",
                             "Merges data into a live session.\n\nRaises:\n    KeyError: When the session is "
                             "missing or has expired.",
                             {"session_id", "data"})
      .method<&sessions_delete>("delete", "Deletes a session; ``True`` if deleted, ``False`` if it did not exist.",
                             {"session_id"})
      .method<&sessions_count>("count", "Returns the number of active (non-expired) sessions.")
      .method<&sessions_purge>("purge_expired", "Removes all expired sessions and returns the number removed.")
      .method<&sessions_acquire>("acquire_lease",
                              "Takes first custody of a session; the lease has generation 1.\n\nRaises:\n"
                              "    SessionCustodyHeldError: When the session already holds a lease.",
                              {"session_id"})
      .method<&sessions_steal>("steal_lease",
                            "Seizes custody of a session; the returned lease is the only valid one afterwards.",
                            {"session_id"})
      .method<&sessions_transition>("transition",
                                 "Merges data under the presented lease and returns its successor (generation + "
                                 "1).\n\nRaises:\n    StaleSessionError: When the lease is no longer current.",
                                 {"lease", "data"})
      .method<&authority_create>("create_authority_session", kCreateAuthorityDoc, {"record"})
      .method<&authority_bind>("bind_authority_projection", kBindDoc, {"session_id", "lease", "projection_spec"})
      .method<&authority_read>("read_authority_session", kReadDoc, {"session_id", "lease", "projection"})
      .method<&authority_transition>(
          "transition_authority_session", kTransitionAuthorityDoc,
          {"session_id", "lease", "projection", "expected", "replacement", "successor_projection_spec"})
      .method<&sessions_clear>("clear", "Clears all sessions.")
      .len<&sessions_count>()
      .repr<&sessions_repr>();
}

ClassDef<PySessionLease> PyClass<PySessionLease>::define() {
  // No constructor is registered, so Python gets a lease from the store methods that return one.
  // Only two getters exist, and the authority flag is not among them; a wrong kind shows up when
  // the lease is used.
  return ClassDef<PySessionLease>("SessionLease", kLeaseDoc)
      .getter<&lease_session_id>("session_id", "The id of the session this lease grants custody over.")
      .getter<&lease_generation>("generation",
                                 "The monotonically-increasing generation of this lease. A successor\n"
                                 "minted by `transition` always carries `generation + 1`.")
      .repr<&lease_repr>();
}

ClassDef<PyAuthorityProjection> PyClass<PyAuthorityProjection>::define() {
  // Like the lease class, this registers no constructor: a projection comes from binding or from
  // an authority transition. A getter for the secret must not be added, since holding the handle
  // is what proves the right to read.
  return ClassDef<PyAuthorityProjection>("verided.AuthorityProjection", kProjectionDoc)
      .getter<&projection_session_id>("session_id", "The id of the authority session this projection is bound to.")
      .getter<&projection_generation>(
          "generation", "The generation this projection was minted for; non-secret, knowing it does not allow forging.")
      .getter<&projection_payload>("payload", "The caller-visible payload, never the store-minted secret.")
      .repr<&projection_repr>();
}

}  // namespace verided::py
