/*
 * Exposes usage metering to Python through an in-memory engine, a database-backed one and a signed
 * roll-up. Recording converts the Python arguments, builds a validated event and passes it to the
 * engine, which answers whether it was new. A roll-up resolves granularity and timestamp to a
 * window and lists that window's totals; attesting signs the same totals into a separate object
 * that can later be verified with a public key. Both engines share the conversion helpers, so they
 * accept and refuse the same input. Failures travel as error values, except in functions returning
 * a Python object, which set the exception and return null.
 */
#include "bindings/python/metering/metering.hpp"

#include <fmt/format.h>

#include <limits>

#include "bindings/python/frame/blocking_call.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "bindings/python/frame/shared_runtime.hpp"
#include "bindings/python/vrix/vrix_keys.hpp"
#include "core/text_forms.hpp"
#include "core/time.hpp"

namespace verided::py::metering {

namespace m = infra::metering;

namespace {

constexpr const char kEngineDoc[] =
    "Tenant-dimensioned usage metering (count-once plus roll-up) over an in-memory dedup set.\n"
    "\n"
    "Re-delivery of an already-counted event is a no-op, and roll-ups are strictly\n"
    "tenant-isolated: a tenant never sees another tenant's usage. Counted totals live in\n"
    "memory and are lost with the object.\n"
    "\n"
    "Example::\n"
    "\n"
    "    engine = MeteringEngine()\n"
    "    engine.record(\"acme\", \"evt-1\", \"llm.tokens\", 1500, \"tokens\", \"2026-01-15T10:30:00Z\")  # 'counted'\n"
    "    engine.record(\"acme\", \"evt-1\", \"llm.tokens\", 1500, \"tokens\", \"2026-01-15T10:30:00Z\")  # 'duplicate'\n"
    "    engine.rollup(\"acme\", \"2026-01-15T10:00:00Z\")\n"
    "    # [{'meter': 'llm.tokens', 'quantity': 1500, 'unit': 'tokens'}]";

constexpr const char kDurableDoc[] =
    "The metering engine with a durable (SQLite or PostgreSQL) count-once set.\n"
    "\n"
    "The dedup set lives in the table ``_verided_metering_dedup`` and survives a process\n"
    "restart, so a re-delivered event is counted once across processes and restarts.\n"
    "``record`` and ``rollup`` behave as in ``MeteringEngine``; the roll-up totals are\n"
    "in-memory counters of this object, so a new engine starts with empty totals while\n"
    "still refusing events counted before. ``record`` releases the interpreter lock while it\n"
    "waits for the database.\n"
    "\n"
    "Raises ValueError on an invalid granularity and RuntimeError when the database cannot\n"
    "be opened or the dedup schema cannot be created (credentials in the URL are masked).";

constexpr const char kRollupClassDoc[] =
    "A tenant-attributed, Ed25519-signed billing roll-up: the disputable export unit produced\n"
    "by ``MeteringEngine.attest_rollup``. ``verify(public_key_hex)`` recomputes the canonical\n"
    "hash from the roll-up data and checks the signature fail-closed: True only when data,\n"
    "stored hash, signed payload and signature are mutually consistent.";

// Used for the record method of both engines, so its wording has to stay true for each.
constexpr const char kRecordDoc[] =
    "Record one usage event; returns \"counted\" or \"duplicate\".\n\n"
    "The arguments go straight into the validating usage-event constructor, the sole\n"
    "validation authority, then through the count-once set. ``tenant_id``, ``event_id``\n"
    "(the producer-assigned, retry-stable idempotency token), ``meter`` (e.g. \"llm.tokens\")\n"
    "and ``unit`` (e.g. \"tokens\") must be non-empty; ``timestamp`` (a datetime or an RFC 3339\n"
    "str) determines the billing period. Raised messages name offending fields, never their\n"
    "values.";

// Also shared by both engines.
constexpr const char kRollupDoc[] =
    "The counted totals of one tenant and period: dicts with \"meter\", \"quantity\" and\n"
    "\"unit\" (str or None), sorted by meter name for a deterministic billing export; empty\n"
    "when the tenant has no counted usage in the window. ``timestamp`` may be any instant of\n"
    "the window; ``granularity`` (\"hour\"/\"day\", default the engine's) must match how the\n"
    "events were bucketed.";


std::string granularity_name(m::Granularity g) { return std::string(m::granularity_text(g)); }

// Returns a new reference, or null with the Python exception set; callers must steal the result. A
// failure halfway drops the partly filled list through the PyRef destructors.
PyObject* totals_to_list(const std::vector<m::MeterTotal>& rows) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return nullptr;
  for (const m::MeterTotal& t : rows) {
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict) return nullptr;
    PyRef meter = PyRef::steal(ToPython<std::string>::convert(t.meter));
    PyRef quantity = PyRef::steal(PyLong_FromLongLong(t.quantity));
    // A total without a unit still gets the key, with None as its value, so each dict has the same
    // three keys.
    PyRef unit = t.unit ? PyRef::steal(ToPython<std::string>::convert(*t.unit)) : PyRef::borrow(Py_None);
    if (!meter || !quantity || !unit) return nullptr;
    // Neither setting a dict item nor appending to a list steals a reference, so the PyRefs still
    // release their own at the end of each pass.
    if (PyDict_SetItemString(dict.get(), "meter", meter.get()) != 0 ||
        PyDict_SetItemString(dict.get(), "quantity", quantity.get()) != 0 ||
        PyDict_SetItemString(dict.get(), "unit", unit.get()) != 0 || PyList_Append(list.get(), dict.get()) != 0)
      return nullptr;
  }
  return list.release();
}

// Steps shared by both engines' `record`: the conversions of the timestamp and metadata,
// then the usage event's own checks.
std::expected<m::UsageEvent, ErrorValue> event_from_python(std::string tenant_id, std::string event_id,
                                                            std::string meter, std::int64_t quantity, std::string unit,
                                                            PyObject* timestamp, PyObject* metadata) {
  // The type of the metadata is tested before the timestamp is parsed, so when both are wrong the
  // caller hears about the metadata. Its entries are read only after the timestamp. Subclasses of
  // dict pass.
  if (metadata != Py_None && !PyDict_Check(metadata)) {
    raise_type_mismatch(metadata, "dict");
    add_note_to_pending("while processing 'metadata'");
    return std::unexpected(pending_error());
  }
  auto at = timestamp_from_python(timestamp);
  if (!at) return std::unexpected(std::move(at.error()));
  m::TextMap meta;
  // None leaves the map empty, the same as passing an empty dict.
  if (metadata != Py_None) {
    auto read = metadata_from_python(metadata);
    if (!read) return std::unexpected(std::move(read.error()));
    meta = std::move(*read);
  }
  // The text fields and the quantity are not checked here: the event's constructor does that, and
  // its refusal becomes a ValueError.
  auto event = m::UsageEvent::make(std::move(tenant_id), std::move(event_id), std::move(meter), quantity,
                                   std::move(unit), *at, std::move(meta));
  if (!event) return std::unexpected(value_error(event.error().message()));
  return std::move(*event);
}

// None selects the engine's own granularity. A value that cannot be loaded as text keeps the
// exception the loader left pending, with a note naming the argument; text that is no known
// granularity gives a ValueError.
std::expected<m::Granularity, ErrorValue> override_granularity(PyObject* granularity, m::Granularity fallback) {
  if (granularity == Py_None) return fallback;
  Loader<std::string_view> text;
  if (!text.load(granularity)) {
    add_note_to_pending("while processing 'granularity'");
    return std::unexpected(pending_error());
  }
  return granularity_from_python(text.get());
}

const char* result_word(bool counted) { return counted ? "counted" : "duplicate"; }

// ---- MeteringEngine

std::expected<PyMeteringEngine, ErrorValue> make_engine(std::string granularity) {
  // Checked before the engine exists, so a bad name creates nothing.
  auto g = granularity_from_python(granularity);
  if (!g) return std::unexpected(std::move(g.error()));
  // The engine is shared, so copies of the wrapper count into the same totals.
  return PyMeteringEngine{std::make_shared<m::MeteringEngine>(*g)};
}

std::expected<std::string, ErrorValue> engine_record(const PyMeteringEngine& self, std::string tenant_id,
                                                     std::string event_id, std::string meter, CountArg<std::int64_t> quantity,
                                                     std::string unit, PyRef timestamp, PyRef metadata) {
  auto event = event_from_python(std::move(tenant_id), std::move(event_id), std::move(meter), quantity,
                                 std::move(unit), timestamp.get(), metadata.get());
  if (!event) return std::unexpected(std::move(event.error()));
  // Called directly, without giving up the interpreter lock; only the database-backed engine goes
  // through call_blocking.
  auto counted = self.engine->record(*event);
  // An error from the engine is kept apart from a duplicate: the first raises ValueError, the
  // second is an ordinary answer.
  if (!counted) return std::unexpected(value_error(counted.error().message()));
  return std::string(result_word(*counted));
}

// One body for both engines; it needs only their granularity() and rollup(). On bad input it
// raises the error itself and returns a null reference, which tells the caller that an exception
// is set.
template <class Engine>
PyRef rollup_of(const Engine& engine, std::string tenant_id, PyObject* timestamp, PyObject* granularity) {
  auto g = override_granularity(granularity, engine.granularity());
  if (!g) {
    g.error().raise();
    return PyRef();
  }
  auto at = timestamp_from_python(timestamp);
  if (!at) {
    at.error().raise();
    return PyRef();
  }
  // The bucket is not needed here; only the attested roll-up carries its period along.
  auto [bucket, rows] = engine.rollup(tenant_id, *at, *g);
  return PyRef::steal(totals_to_list(rows));
}

PyRef engine_rollup(const PyMeteringEngine& self, std::string tenant_id, PyRef timestamp, PyRef granularity) {
  return rollup_of(*self.engine, std::move(tenant_id), timestamp.get(), granularity.get());
}

constexpr const char* kAttestDoc =
    "Attests the tenant's roll-up of one window: the totals, their canonical hash and an\n"
    "Ed25519 signature over an artifact whose payload is that hash.\n"
    "\n"
    "Pure, synchronous cryptography (no network, no asynchronous runtime). The caller owns\n"
    "the key: this method never generates one, and it never exports an unsigned roll-up.\n"
    "``timestamp`` and ``granularity`` address the window as in ``rollup``; a window without\n"
    "usage is attested all the same, with no rows.";

// Resolves the window exactly as rollup does and then signs it. The result is a snapshot: events
// recorded afterwards do not change it.
PyRef engine_attest_rollup(const PyMeteringEngine& self, std::string tenant_id, PyRef timestamp,
                           const vrix::PyKeyPair& keypair, std::string key_id, PyRef granularity) {
  auto g = override_granularity(granularity.get(), self.engine->granularity());
  if (!g) {
    g.error().raise();
    return PyRef();
  }
  auto at = timestamp_from_python(timestamp.get());
  if (!at) {
    at.error().raise();
    return PyRef();
  }
  // Period and totals come from one call, so the signed record cannot pair the rows of one window
  // with the label of another. The tenant id is moved only after this call, which still reads it.
  auto [bucket, rows] = self.engine->rollup(tenant_id, *at, *g);
  // The clock's native tick differs between platforms; the cast gives the same nanosecond type on
  // all of them.
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  auto attested = m::attest_rollup_record(std::move(tenant_id), std::move(bucket), std::move(rows), *keypair.key,
                                          std::move(key_id), now);
  // A failed attestation raises ValueError and returns nothing, so no unsigned roll-up reaches
  // Python.
  if (!attested) {
    value_error(attested.error().message()).raise();
    return PyRef();
  }
  return PyRef::steal(ToPython<PyAttestedRollup>::convert(PyAttestedRollup{std::move(*attested)}));
}

std::string engine_granularity(const PyMeteringEngine& self) { return granularity_name(self.engine->granularity()); }
std::string engine_repr(const PyMeteringEngine& self) {
  return fmt::format("MeteringEngine(granularity='{}')", m::granularity_text(self.engine->granularity()));
}

// ---- DurableMeteringEngine

async::Task<Result<std::shared_ptr<m::SqlDedupStore>, std::string>> connect_task(std::string url, std::uint32_t max) {
  // URL and pool size are taken by value, so they live in the coroutine's frame. References could
  // dangle, because the task may run after the expression that created it.
  auto connecting = m::SqlDedupStore::connect(std::move(url), max);
  co_return co_await std::move(connecting);
}

std::expected<PyDurableMeteringEngine, ErrorValue> make_durable(std::string database_url, std::string granularity,
                                                                CountArg<std::uint32_t> max_connections) {
  // Granularity and pool size are checked before the runtime is fetched or the database opened, so
  // bad arguments have no side effects.
  auto g = granularity_from_python(granularity);
  if (!g) return std::unexpected(std::move(g.error()));
  // A pool that may open no connection could never record anything.
  if (max_connections == 0) return std::unexpected(value_error("max_connections must be at least 1"));
  std::string url = m::prepare_sqlite_url(std::move(database_url));
  auto runtime = shared_runtime::durable_metering();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  // The constructor waits for the connection, so an engine that exists has had its store opened; a
  // failure raises RuntimeError here and not at the first record.
  auto store = block_on(**runtime, connect_task(std::move(url), max_connections));
  if (!store) return std::unexpected(runtime_error(std::move(store.error())));
  return PyDurableMeteringEngine{std::make_shared<m::DurableMeteringEngine>(*g, std::move(*store))};
}

std::expected<std::string, ErrorValue> durable_record(const PyDurableMeteringEngine& self, std::string tenant_id,
                                                      std::string event_id, std::string meter, CountArg<std::int64_t> quantity,
                                                      std::string unit, PyRef timestamp, PyRef metadata) {
  // The conversion reads Python objects, so it must finish before the interpreter lock is released
  // below. From then on only the plain C++ event is used.
  auto event = event_from_python(std::move(tenant_id), std::move(event_id), std::move(meter), quantity,
                                 std::move(unit), timestamp.get(), metadata.get());
  if (!event) return std::unexpected(std::move(event.error()));
  // The interpreter lock is released for the database round trip: other Python threads
  // run meanwhile, and concurrent records of one engine overlap their round trips.
  auto counted = call_blocking(
      &shared_runtime::durable_metering, self.engine,
      [&](m::DurableMeteringEngine& engine) { return engine.record(std::move(*event)); },
      [](const m::MeteringError& error) { return value_error(error.message()); });
  // An error of the engine has already become a ValueError in the second callback above.
  if (!counted) return std::unexpected(std::move(counted.error()));
  return std::string(result_word(*counted));
}

// Unlike record, this calls the engine directly and keeps the interpreter lock.
PyRef durable_rollup(const PyDurableMeteringEngine& self, std::string tenant_id, PyRef timestamp, PyRef granularity) {
  return rollup_of(*self.engine, std::move(tenant_id), timestamp.get(), granularity.get());
}
std::string durable_granularity(const PyDurableMeteringEngine& self) {
  return granularity_name(self.engine->granularity());
}
std::string durable_repr(const PyDurableMeteringEngine& self) {
  return fmt::format("DurableMeteringEngine(granularity='{}')", m::granularity_text(self.engine->granularity()));
}

// ---- AttestedRollup

std::string rollup_tenant(const PyAttestedRollup& r) { return r.rollup.tenant_id; }
std::string rollup_period(const PyAttestedRollup& r) { return r.rollup.period.label; }
std::string rollup_hash(const PyAttestedRollup& r) { return r.rollup.canonical_hash; }
std::string rollup_key_id(const PyAttestedRollup& r) { return r.rollup.artifact.key_id; }
// Builds a new list on each call, so a caller who edits it does not touch the signed data.
PyRef rollup_totals(const PyAttestedRollup& r) { return PyRef::steal(totals_to_list(r.rollup.totals)); }
// Shows the number of meters, not their quantities.
std::string rollup_repr(const PyAttestedRollup& r) {
  return fmt::format("AttestedRollup(tenant='{}', period='{}', meters={})", r.rollup.tenant_id, r.rollup.period.label,
                     r.rollup.totals.size());
}

// Keeps two outcomes apart: a malformed key raises ValueError, while False means that a
// well-formed key did not confirm the roll-up. The checks run in a fixed order (characters, even
// length, 32 bytes, curve point), so "zz" is reported for its first character and not for its
// length.
std::expected<bool, ErrorValue> rollup_verify(const PyAttestedRollup& r, std::string public_key_hex) {
  std::array<std::uint8_t, 32> key{};
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < public_key_hex.size(); ++i) {
    const char c = public_key_hex[i];
    // This also keeps out forms that std::stoi would accept below, such as a sign, a leading space
    // or an "0x" prefix. The cast is needed because isxdigit is undefined for negative values,
    // which a plain char can hold for non-ASCII bytes.
    if (!std::isxdigit(static_cast<unsigned char>(c)))
      return std::unexpected(value_error(fmt::format("invalid public key hex: Invalid character {} at position {}",
                                                     core::text_forms::string_debug(std::string(1, c)), i)));
  }
  // Must come before the pairs are read: "abc" would otherwise leave a lone "c", which parses as
  // the byte 12.
  if (public_key_hex.size() % 2 != 0)
    return std::unexpected(value_error("invalid public key hex: Odd number of digits"));
  // Each pass turns two digits into one byte. "0aff" gives 10 and 255, two bytes, and is then
  // refused for its length; 64 digits give the 32 required.
  for (std::size_t i = 0; i < public_key_hex.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(public_key_hex.substr(i, 2), nullptr, 16)));
  if (bytes.size() != 32)
    return std::unexpected(value_error(fmt::format("public key must be 32 bytes, got {}", bytes.size())));
  // Fits because the length was just checked to equal the array's.
  std::copy(bytes.begin(), bytes.end(), key.begin());
  if (!crypto::is_valid_ed25519_public_key(key))
    return std::unexpected(value_error("invalid Ed25519 key: not a valid curve point of full order"));
  // Only success or failure is kept; the reason for a failed verification is not passed on to
  // Python.
  return m::verify_attested_rollup(r.rollup, key).has_value();
}

}  // namespace

// Exact wording matters to callers in both engines: constructors and roll-up overrides all report
// a bad name through this one message, which quotes the refused text.
std::expected<m::Granularity, ErrorValue> granularity_from_python(std::string_view text) {
  auto g = m::parse_granularity(text);
  if (!g)
    return std::unexpected(value_error(fmt::format("invalid metering granularity {}: expected 'hour' or 'day'",
                                                   core::text_forms::string_debug(g.error()))));
  return *g;
}

// Accepts a string, or any object whose isoformat() returns one; no datetime type check is made.
// The two routes differ: a string must be RFC 3339, offset included, while isoformat() output may
// also be in a naive form.
std::expected<m::Timestamp, ErrorValue> timestamp_from_python(PyObject* object) {
  if (PyUnicode_Check(object)) {
    Loader<std::string_view> text;
    if (!text.load(object)) return std::unexpected(pending_error());
    auto t = core::parse_rfc3339(text.get());
    // No naive form is tried for a string, so one without an offset is refused here, though a
    // datetime printing the same text may pass below.
    if (!t) return std::unexpected(value_error("timestamp is not a valid RFC 3339 datetime: " + t.error()));
    return *t;
  }
  PyRef iso = PyRef::steal(PyObject_CallMethod(object, "isoformat", nullptr));
  if (!iso) {
    // Whatever isoformat() raised, a missing method included, is cleared so that the ValueError
    // takes its place.
    PyErr_Clear();
    return std::unexpected(value_error("timestamp must be a datetime or an RFC 3339 string"));
  }
  if (!PyUnicode_Check(iso.get()))
    return std::unexpected(
        value_error("timestamp.isoformat() did not return a string; pass a datetime or an RFC 3339 str"));
  // The loaded text is a view into the string held by iso, which therefore has to live until
  // parsing and the error message are done.
  Loader<std::string_view> text;
  if (!text.load(iso.get())) return std::unexpected(pending_error());
  std::string last_error;
  // Tried in order, and the first success wins. The unary plus turns each lambda into a plain
  // function pointer; without it the three would have different types and could not share one
  // list.
  for (auto parse : {+[](std::string_view t) { return core::parse_rfc3339(t); },
                     +[](std::string_view t) { return core::parse_naive_iso(t, true); },
                     +[](std::string_view t) { return core::parse_naive_iso(t, false); }}) {
    auto t = parse(text.get());
    if (t) return *t;
    // Only the out-of-range error is remembered. It means that the form was understood but the
    // instant cannot be held, which tells the caller more than a later "not parseable".
    if (t.error() == core::kInstantOutOfRange) last_error = std::move(t.error());
  }
  if (!last_error.empty()) return std::unexpected(value_error("timestamp is not supported: " + last_error));
  return std::unexpected(value_error(fmt::format("datetime.isoformat() {} is not a parseable timestamp",
                                                 core::text_forms::string_debug(text.get()))));
}

// Expects a dict, which event_from_python has checked. The first bad entry ends the reading, and
// the partly filled map is dropped.
std::expected<m::TextMap, ErrorValue> metadata_from_python(PyObject* dict) {
  m::TextMap out;
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  // The key and value are borrowed from the dict, which must not change during the loop. The loop
  // copies both texts into C++ strings, so the result does not depend on the dict afterwards.
  while (PyDict_Next(dict, &pos, &key, &value)) {
    if (!PyUnicode_Check(key)) return std::unexpected(value_error("metering metadata keys must be strings"));
    Loader<std::string> k;
    if (!k.load(key)) return std::unexpected(pending_error());
    // The message names the key but leaves out the value, so metadata contents stay out of error
    // texts.
    if (!PyUnicode_Check(value))
      return std::unexpected(value_error(fmt::format("metering metadata value for key {} must be a string",
                                                     core::text_forms::string_debug(k.value))));
    Loader<std::string> v;
    if (!v.load(value)) return std::unexpected(pending_error());
    // Keys of a str subclass with its own equality may carry the same text; the later one then
    // replaces the earlier.
    out.insert_or_assign(std::move(k.value), std::move(v.value));
  }
  return out;
}

}  // namespace verided::py::metering

namespace verided::py {

// The argument names are matched by position to the C++ parameters after self, so both lists must
// change together. A default of None for granularity means the engine's own.
ClassDef<metering::PyMeteringEngine> PyClass<metering::PyMeteringEngine>::define() {
  using namespace metering;
  return ClassDef<PyMeteringEngine>("MeteringEngine", kEngineDoc)
      .constructor<&make_engine>({arg("granularity", "hour")})
      .method<&engine_record>("record", kRecordDoc,
                              {"tenant_id", "event_id", "meter", "quantity", "unit", "timestamp",
                               arg("metadata", none)})
      .method<&engine_rollup>("rollup", kRollupDoc, {"tenant_id", "timestamp", arg("granularity", none)})
      .method<&engine_attest_rollup>("attest_rollup", kAttestDoc,
                                     {"tenant_id", "timestamp", "keypair", "key_id", arg("granularity", none)})
      .getter<&engine_granularity>("granularity", "The engine's bucketing granularity, \"hour\" or \"day\".")
      .repr<&engine_repr>();
}

// Offers the same record and rollup signatures as the in-memory engine but no attest_rollup. The
// pool defaults to one connection, the smallest number make_durable accepts.
ClassDef<metering::PyDurableMeteringEngine> PyClass<metering::PyDurableMeteringEngine>::define() {
  using namespace metering;
  return ClassDef<PyDurableMeteringEngine>("DurableMeteringEngine", kDurableDoc)
      .constructor<&make_durable>({"database_url", arg("granularity", "hour"), arg("max_connections", 1)})
      .method<&durable_record>("record", kRecordDoc,
                               {"tenant_id", "event_id", "meter", "quantity", "unit", "timestamp",
                                arg("metadata", none)})
      .method<&durable_rollup>("rollup", kRollupDoc, {"tenant_id", "timestamp", arg("granularity", none)})
      .getter<&durable_granularity>("granularity", "The engine's bucketing granularity, \"hour\" or \"day\".")
      .repr<&durable_repr>();
}

// Has no constructor: instances come from attest_rollup. All that is registered only reads the
// record, so a roll-up cannot be altered from Python after signing.
ClassDef<metering::PyAttestedRollup> PyClass<metering::PyAttestedRollup>::define() {
  using namespace metering;
  return ClassDef<PyAttestedRollup>("AttestedRollup", kRollupClassDoc)
      .getter<&rollup_tenant>("tenant", "The owning tenant id.")
      .getter<&rollup_period>("period", "The billing period bucket key, for example \"2026-01-15T10\".")
      .getter<&rollup_hash>("canonical_hash",
                            "The canonical hash of tenant, period and totals: the attestation anchor and the signed "
                            "payload.")
      .getter<&rollup_key_id>("key_id", "The signing key id the artifact was produced under.")
      .method<&rollup_totals>("totals", "The per-meter totals as dicts, sorted by meter name.")
      .method<&rollup_verify>("verify",
                              "Recompute the canonical hash and check the signature with the Ed25519 public key "
                              "(64 hex digits); fail-closed: True only when data, stored hash, signed payload and "
                              "signature are mutually consistent.",
                              {"public_key_hex"})
      .repr<&rollup_repr>();
}

}  // namespace verided::py
