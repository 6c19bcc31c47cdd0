/*
 * Turns the native adapter types into Python classes: small free functions act as constructors,
 * attribute readers and methods, and the define() bodies at the end tie them to Python names,
 * defaults and docstrings. Failures travel as an ErrorValue inside std::expected, a value error
 * for a bad UUID or method code and a runtime error when the registry or the runtime refuses. The
 * manager hands IDs out as strings and parses them again on the way in, before it touches the
 * registry. Of its calls, only the checked registration goes through the runtime; the others reach
 * the registry directly.
 */
#include "bindings/python/align_serving/adapter_classes.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/frame/count_arg.hpp"

namespace verided::py::align_serving {

namespace as = ::verided::align_serving;

// Holds either the value or the ErrorValue that describes the failure. Functions below that have
// no failure to report return their plain type instead.
template <class T>
using Made = std::expected<T, ErrorValue>;

namespace {

// A path in text form for Python: bytes that are not UTF-8 become U+FFFD.
PyRef adapter_path_text(const std::filesystem::path& path) {
  // Binding native() to a std::string works only where the path's own character type is char, as
  // on POSIX; the bytes come through without conversion.
  const std::string& bytes = path.native();
  // The decoder returns a new reference, which steal takes over so that it is released exactly
  // once. The "replace" handler is what keeps an odd file name from raising UnicodeDecodeError
  // when the attribute is read.
  return PyRef::steal(PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "replace"));
}

// Shared by from_string, contains and remove, so a malformed ID gives the same value error in
// each, with the parser's own reason appended.
Made<as::AdapterId> parse_adapter_id(const std::string& text) {
  auto id = as::AdapterId::parse(text);
  if (!id) return std::unexpected(value_error("invalid UUID: " + id.error()));
  return *id;
}

// ---- AdapterId

as::AdapterId make_adapter_id() { return as::AdapterId::new_random(); }
Made<as::AdapterId> adapter_id_from_string(std::string uuid_str) { return parse_adapter_id(uuid_str); }
std::string adapter_id_str(const as::AdapterId& id) { return id.to_string(); }
std::string adapter_id_repr(const as::AdapterId& id) { return fmt::format("AdapterId({})", id.to_string()); }
// The cast to Python's signed hash width depends on nothing but the stable hash, so equal IDs keep
// equal hashes. The class defines equality too, and dict and set lookups break if the two
// disagree.
std::int64_t adapter_id_hash(const as::AdapterId& id) { return static_cast<std::int64_t>(id.stable_hash()); }

constexpr const char kAdapterIdDoc[] =
    "Unique identifier for a loaded adapter.\n"
    "\n"
    "Example::\n"
    "\n"
    "    id = AdapterId()\n"
    "    print(str(id))";

// ---- TrainingMethod

Made<as::TrainingMethod> make_training_method(std::string method) {
  // The code is resolved at construction, so an unknown one fails here and no object is ever made
  // for it.
  auto parsed = as::parse_training_method(method);
  if (!parsed) return std::unexpected(value_error(parsed.error()));
  return *parsed;
}
// Gives the display name, which may differ from the code passed to the constructor, so don't count
// on feeding it back to the constructor. It serves both the value attribute and str().
std::string training_method_value(const as::TrainingMethod& m) { return std::string(as::training_method_display(m)); }
std::string training_method_repr(const as::TrainingMethod& m) {
  return fmt::format("TrainingMethod({})", as::training_method_display(m));
}

constexpr const char kTrainingMethodDoc[] =
    "The fine-tuning method used to produce an adapter.\n"
    "Codes: lora, qlora, prompt_tuning, prefix_tuning, full_fine_tune, ia3, adalora, other.";

// ---- AdapterMetadata

Made<as::AdapterMetadata> make_metadata(std::string name, CountArg<std::uint32_t> rank, double alpha, std::string base_model,
                                        std::string path, std::string method) {
  // The method is the one argument this function can refuse, so it is checked first and nothing is
  // built when it fails.
  auto parsed = as::parse_training_method(method);
  if (!parsed) return std::unexpected(value_error(parsed.error()));
  // named() supplies the starting record, and the lines below overwrite five of its fields. For
  // those the defaults in define(), such as rank 16 and alpha 32.0, decide the outcome rather than
  // whatever named() set.
  as::AdapterMetadata m = as::AdapterMetadata::named(std::move(name));
  m.rank = rank;
  // Python floats are doubles and this narrows to single precision, so an alpha of 0.1 reads back
  // as about 0.100000001, while 32.0 is exact.
  m.alpha = static_cast<float>(alpha);
  m.base_model = std::move(base_model);
  m.path = std::move(path);
  m.method = *parsed;
  return m;
}
std::string metadata_name(const as::AdapterMetadata& m) { return m.name; }
std::uint32_t metadata_rank(const as::AdapterMetadata& m) { return m.rank; }
float metadata_alpha(const as::AdapterMetadata& m) { return m.alpha; }
std::string metadata_base_model(const as::AdapterMetadata& m) { return m.base_model; }
std::string metadata_method(const as::AdapterMetadata& m) { return std::string(as::training_method_display(m.method)); }
std::string metadata_repr(const as::AdapterMetadata& m) {
  return fmt::format("AdapterMetadata(name={}, rank={}, method={})", m.name, m.rank,
                     as::training_method_display(m.method));
}

constexpr const char kMetadataDoc[] =
    "Metadata about a LoRA adapter.\n"
    "\n"
    "``method`` is one of the training-method codes (lora, qlora, prompt_tuning,\n"
    "prefix_tuning, full_fine_tune, ia3, adalora, other); the ``method`` attribute reads back\n"
    "its display name.";

// ---- AdapterInfo

as::AdapterInfo make_info(std::string name, double scale, std::string path) {
  as::AdapterInfo info;
  // Each construction draws a new random ID, so two infos made from the same arguments still have
  // different IDs.
  info.id = as::AdapterId::new_random();
  info.name = std::move(name);
  info.scale = static_cast<float>(scale);
  info.path = std::move(path);
  // The time is that of construction. Nothing here opens the path or checks that it exists.
  info.loaded_at = as::utc_now();
  return info;
}
std::string info_id(const as::AdapterInfo& i) { return i.id.to_string(); }
std::string info_name(const as::AdapterInfo& i) { return i.name; }
float info_scale(const as::AdapterInfo& i) { return i.scale; }
// Builds the Python string itself on each read instead of returning a std::string, because path
// bytes need not be valid UTF-8.
PyRef info_path(const as::AdapterInfo& i) { return adapter_path_text(i.path); }
std::string info_repr(const as::AdapterInfo& i) {
  // The scale is rounded to two decimals for display, so 0.804 prints as 0.80; the scale attribute
  // gives the stored float.
  return fmt::format("AdapterInfo(name={}, scale={:.2f}, id={})", i.name, static_cast<double>(i.scale),
                     i.id.to_string());
}

constexpr const char kInfoDoc[] =
    "Metadata about a loaded adapter.\n"
    "\n"
    "Example::\n"
    "\n"
    "    info = AdapterInfo(name=\"finance-lora\", scale=0.8)";

// ---- DefaultAdapterManager

Made<PyAdapterManager> make_manager() {
  // Each manager creates its own runtime, and a failure here makes the constructor fail, so no
  // manager exists without one.
  auto runtime = async::Runtime::create({async::RuntimeFlavour::MultiThread, 0, "verided-adapters"});
  if (!runtime)
    return std::unexpected(runtime_error(fmt::format("failed to create the async runtime: {}", runtime.error().message)));
  // The runtime is moved into the guard, and from then on it is reached through access(), which
  // can fail and must be checked at each use.
  return PyAdapterManager{as::DefaultAdapterManager(), GuardedRuntime::wrap(std::move(*runtime))};
}

Made<std::string> register_from_metadata(const PyAdapterManager& self, as::AdapterMetadata metadata) {
  // The runtime is asked for first: if it cannot be had, the function leaves before the metadata
  // is handed to the registry.
  auto handle = self.runtime.access();
  if (!handle) return std::unexpected(std::move(handle.error()));
  auto registering = self.registry.register_from_metadata(std::move(metadata));
  // Waits for the registration to finish. A failure here is the registry's own EngineError,
  // separate from the runtime failure above, and only its text reaches Python.
  Result<as::AdapterId, as::EngineError> id = block_on(**handle, std::move(registering));
  if (!id) return std::unexpected(runtime_error(id.error().to_string()));
  return id->to_string();
}

std::string register_unchecked(const PyAdapterManager& self, as::AdapterMetadata metadata) {
  // This path has no task to run and gets an ID back directly, so it needs neither the runtime nor
  // an error result.
  return self.registry.register_from_metadata_unchecked(std::move(metadata)).to_string();
}

Made<bool> manager_contains(const PyAdapterManager& self, std::string adapter_id) {
  // Malformed text is an error rather than a false answer, so False means a well-formed ID that is
  // not registered.
  auto id = parse_adapter_id(adapter_id);
  if (!id) return std::unexpected(std::move(id.error()));
  return self.registry.contains(*id);
}

Made<void> manager_remove(const PyAdapterManager& self, std::string adapter_id) {
  auto id = parse_adapter_id(adapter_id);
  if (!id) return std::unexpected(std::move(id.error()));
  // Two kinds of error leave this function: a value error for text that is not a UUID, and a
  // runtime error when the registry refuses, as it does for an ID that is not registered.
  auto removed = self.registry.remove(*id);
  if (!removed) return std::unexpected(runtime_error(removed.error().to_string()));
  return {};
}

std::size_t manager_len(const PyAdapterManager& self) { return self.registry.len(); }
bool manager_is_empty(const PyAdapterManager& self) { return self.registry.is_empty(); }
std::string manager_repr(const PyAdapterManager& self) {
  return fmt::format("DefaultAdapterManager(adapters={})", self.registry.len());
}

constexpr const char kManagerDoc[] =
    "Concurrent adapter registry backed by a concurrent map.\n"
    "\n"
    "Manages adapter metadata: registration, lookup, listing, and removal.\n"
    "\n"
    "Example::\n"
    "\n"
    "    manager = DefaultAdapterManager()\n"
    "    meta = AdapterMetadata(\"finance-lora\")\n"
    "    manager.register_from_metadata(meta)\n"
    "    assert manager.len() == 1";

}  // namespace

}  // namespace verided::py::align_serving

namespace verided::py {

using namespace align_serving;

ClassDef<as::AdapterId> PyClass<as::AdapterId>::define() {
  return ClassDef<as::AdapterId>("verided.align_serving.AdapterId", kAdapterIdDoc)
      .constructor<&make_adapter_id>()
      .static_method<&adapter_id_from_string>("from_string", "Creates an adapter ID from a UUID string.",
                                               {"uuid_str"})
      .str<&adapter_id_str>()
      .repr<&adapter_id_repr>()
      .record_equality()
      .hash<&adapter_id_hash>();
}

ClassDef<as::TrainingMethod> PyClass<as::TrainingMethod>::define() {
  return ClassDef<as::TrainingMethod>("verided.align_serving.TrainingMethod", kTrainingMethodDoc)
      .constructor<&make_training_method>({"method"})
      .frozen_field<&training_method_value>("value", "String representation of the training method.")
      .str<&training_method_value>()
      .repr<&training_method_repr>()
      .record_equality();
}

// The names match make_metadata's parameters by position, so both lists must change together. Only
// name lacks a default and must be given.
ClassDef<as::AdapterMetadata> PyClass<as::AdapterMetadata>::define() {
  return ClassDef<as::AdapterMetadata>("verided.align_serving.AdapterMetadata", kMetadataDoc)
      .constructor<&make_metadata>({"name", arg("rank", 16), arg("alpha", 32.0), arg("base_model", ""),
                                    arg("path", ""), arg("method", "lora")})
      .frozen_field<&metadata_name>("name")
      .frozen_field<&metadata_rank>("rank")
      .frozen_field<&metadata_alpha>("alpha")
      .frozen_field<&metadata_base_model>("base_model")
      .frozen_field<&metadata_method>("method")
      .repr<&metadata_repr>();
}

ClassDef<as::AdapterInfo> PyClass<as::AdapterInfo>::define() {
  return ClassDef<as::AdapterInfo>("verided.align_serving.AdapterInfo", kInfoDoc)
      .constructor<&make_info>({arg("name", ""), arg("scale", 1.0), arg("path", "")})
      .frozen_field<&info_id>("id", "The adapter's unique ID.")
      .frozen_field<&info_name>("name", "Human-readable adapter name.")
      .frozen_field<&info_scale>("scale", "Blending scale (0.0 = disabled, 1.0 = full strength).")
      .getter<&info_path>("path", "File-system path the adapter was loaded from.")
      .repr<&info_repr>();
}

// manager_len is bound twice, as the len() method and behind Python's built-in len(), so the two
// agree.
ClassDef<PyAdapterManager> PyClass<PyAdapterManager>::define() {
  return ClassDef<PyAdapterManager>("verided.align_serving.DefaultAdapterManager", kManagerDoc)
      .constructor<&make_manager>()
      .method<&register_from_metadata>("register_from_metadata",
                                       "Register an adapter from metadata and return its ID as a string.",
                                       {"metadata"})
      .method<&register_unchecked>("register_from_metadata_unchecked",
                                   "Register an adapter from metadata without checksum validation.", {"metadata"})
      .method<&manager_contains>("contains", "Check if an adapter is registered by ID string.", {"adapter_id"})
      .method<&manager_remove>("remove",
                               "Remove an adapter by ID string.\n"
                               "\n"
                               "Raises:\n"
                               "    RuntimeError: If the adapter is not registered.",
                               {"adapter_id"})
      .method<&manager_len>("len", "Returns the number of registered adapters.")
      .method<&manager_is_empty>("is_empty", "Returns True if no adapters are registered.")
      .len<&manager_len>()
      .repr<&manager_repr>();
}

}  // namespace verided::py
