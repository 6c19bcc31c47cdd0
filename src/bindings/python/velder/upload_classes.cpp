/*
 * Gives Python a read-only view of a parsed multipart/form-data body. make_multipart takes over
 * the parsed parts, wraps each in its own UploadFile object and stores those objects, in the same
 * order, in one Multipart. The lookups on Multipart filter that list and hand out further
 * references to the same objects, so a lookup copies no content. Content becomes a Python bytes
 * object only in read(); size and the repr just ask the content for its length. The two define()
 * functions at the end bind these free functions to Python names.
 */
#include "bindings/python/velder/upload_classes.hpp"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "bindings/python/frame/errors.hpp"
#include "core/text_forms.hpp"

namespace verided::py::velder {

namespace tf = core::text_forms;

namespace {

// A hex escape takes in every hex digit that follows it, so a letter from a to f straight after
// one would be swallowed. The space after each escaped character here prevents that; keep it, or
// split the literal, when editing the text.
constexpr const char* kUploadFileDoc =
    "One parsed `multipart/form-data` part, surfaced to Python.\n\n"
    "Mirrors FastAPI's `UploadFile` (file parts) / `Form` (plain text parts). The discriminator is "
    "`filename`: `None` \xE2\x86\x92 a plain form field, a string \xE2\x86\x92 a file upload. "
    "Content bytes are read on demand via `read()` (loads in-memory or on-disk-spilled "
    "content uniformly).\n\n"
    "The content is held in memory for small parts and in a temp file for large parts; the temp file is "
    "removed when the last reference goes \xE2\x80\x94 so "
    "the Python object holding this keeps the temp file alive exactly as long as the handler needs it.";

constexpr const char* kMultipartDoc =
    "A fully-parsed `multipart/form-data` body, surfaced to Python.\n\n"
    "Holds every parsed [`PyUploadFile`] in declared order. The handler iterates `multipart.files()` / "
    "indexes `multipart.field(\"name\")`, distinguishes file uploads from plain fields via "
    "`UploadFile.is_file()`, and reads bytes via `UploadFile.read()`.";

// An absent value prints as a bare None, while a present one is quoted first, so a file really
// named None still looks different in the repr.
std::string optional_debug(const std::optional<std::string>& text) {
  return text ? tf::some_debug(tf::string_debug(*text)) : std::string("None");
}

std::string field_name(const PyUploadFile& self) { return self.part.field_name; }
std::optional<std::string> filename(const PyUploadFile& self) { return self.part.filename; }
std::optional<std::string> content_type(const PyUploadFile& self) { return self.part.content_type; }
std::uint64_t size(const PyUploadFile& self) { return self.part.content->size(); }
// Tests presence, not content: a part whose file name is an empty string still counts as a file
// upload. files() uses the same test, so the two agree.
bool is_file(const PyUploadFile& self) { return self.part.filename.has_value(); }

std::expected<PyRef, ErrorValue> read(const PyUploadFile& self) {
  // The file is read with the lock held: the part is small or the handler asked for it.
  auto bytes = self.part.content->read();
  // A failed read reaches Python as ValueError carrying the content's own error message.
  if (!bytes) return std::unexpected(value_error(bytes.error().message()));
  // PyBytes_FromStringAndSize copies the data, so the result outlives the local buffer. Nothing is
  // cached: each call reads again and builds a new bytes object.
  return PyRef::steal(PyBytes_FromStringAndSize(bytes->data(), static_cast<Py_ssize_t>(bytes->size())));
}

std::string upload_repr(const PyUploadFile& self) {
  return fmt::format("UploadFile(field_name={}, filename={}, content_type={}, size={})",
                     tf::string_debug(self.part.field_name), optional_debug(self.part.filename),
                     optional_debug(self.part.content_type), self.part.content->size());
}

// The object must be an UploadFile instance, as no type check is made here; make_multipart upholds
// this by storing nothing else. The reference points into that object and is valid only while the
// object lives.
const verided::velder::UploadPart& part_of(const PyRef& object) {
  return Instance<PyUploadFile>::of(object.get())->value().part;
}

// Shared filter behind fields, fields_named and files. With parts a, b (a file) and a again,
// fields gives 3 entries, fields_named("a") gives 2 and files gives 1. No match gives an empty
// list; a null result means a Python exception is pending.
PyRef list_of(const PyMultipart& self, auto&& keep) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return {};
  for (const PyRef& part : self.parts) {
    if (!keep(part_of(part))) continue;
    // PyList_Append takes its own reference, so the Multipart keeps its hold on the part and both
    // share one UploadFile object.
    if (PyList_Append(list.get(), part.get()) < 0) return {};
  }
  return list;
}

PyRef fields(const PyMultipart& self) {
  return list_of(self, [](const verided::velder::UploadPart&) { return true; });
}
PyRef fields_named(const PyMultipart& self, std::string name) {
  // The name is compared exactly, including case.
  return list_of(self, [&](const verided::velder::UploadPart& p) { return p.field_name == name; });
}
PyRef files(const PyMultipart& self) {
  return list_of(self, [](const verided::velder::UploadPart& p) { return p.filename.has_value(); });
}
PyRef field(const PyMultipart& self, std::string name) {
  for (const PyRef& part : self.parts)
    if (part_of(part).field_name == name) return part.clone();
  // Null without a pending exception stands for None here, unlike the null from list_of, which
  // reports a failure.
  return {};
}

std::size_t multipart_len(const PyMultipart& self) { return self.parts.size(); }
std::string multipart_repr(const PyMultipart& self) { return fmt::format("Multipart(fields={})", self.parts.size()); }

}  // namespace

// Both type objects are fetched before any part is moved. If a later step fails, the local
// PyMultipart goes out of scope and releases the UploadFile objects made so far, along with the
// content they own.
PyRef make_multipart(std::vector<verided::velder::UploadPart> parts) {
  PyTypeObject* upload_type = type_object<PyUploadFile>();
  PyTypeObject* multipart_type = type_object<PyMultipart>();
  if (upload_type == nullptr || multipart_type == nullptr) return {};
  PyMultipart multipart;
  multipart.parts.reserve(parts.size());
  for (auto& part : parts) {
    PyRef object = PyRef::steal(make_instance(upload_type, PyUploadFile{std::move(part)}));
    if (!object) return {};
    multipart.parts.push_back(std::move(object));
  }
  return PyRef::steal(make_instance(multipart_type, std::move(multipart)));
}

}  // namespace verided::py::velder

namespace verided::py {

using velder::PyMultipart;
using velder::PyUploadFile;

// No constructor is declared, because instances come from make_multipart.
ClassDef<PyUploadFile> PyClass<PyUploadFile>::define() {
  return ClassDef<PyUploadFile>("verided._verided.UploadFile", velder::kUploadFileDoc)
      .getter<&velder::field_name>("field_name",
                                          "The form field name (`name=\"...\"` of `Content-Disposition`). Always set.")
      .getter<&velder::filename>("filename",
                                        "The upload filename (`filename=\"...\"`), or `None` for a plain form field.\n"
                                        "This is the FastAPI `UploadFile` vs `Form` discriminator.")
      .getter<&velder::content_type>("content_type",
                                            "The per-part `Content-Type` header, if the client sent one.")
      .getter<&velder::size>("size", "The byte length of this part's content. O(1) \xE2\x80\x94 never reads the file.")
      .method<&velder::is_file>("is_file",
                                       "`True` when this part is a file upload (`filename` present), `False` for\n"
                                       "a plain form field.")
      .method<&velder::read>("read",
                                    "The full content bytes, loaded uniformly regardless of in-memory vs\n"
                                    "on-disk backing. Raises `ValueError` if an on-disk read fails.")
      .repr<&velder::upload_repr>();
}

// Having a length also gives the object a truth value in Python: a Multipart with zero parts is
// false in an if statement.
ClassDef<PyMultipart> PyClass<PyMultipart>::define() {
  return ClassDef<PyMultipart>("verided._verided.Multipart", velder::kMultipartDoc)
      .method<&velder::fields>("fields", "All parsed parts, in the order the client sent them.")
      .method<&velder::field>("field",
                                     "The FIRST part with the given form field name, or `None`. FastAPI's\n"
                                     "single-value `Form(\"name\")` / `File(\"name\")` lookup.",
                                     {"name"})
      .method<&velder::fields_named>("fields_named",
                                            "Every part with the given form field name (multi-value form inputs).",
                                            {"name"})
      .method<&velder::files>("files", "Only the file-upload parts (those with a `filename`).")
      .len<&velder::multipart_len>()
      .repr<&velder::multipart_repr>();
}

}  // namespace verided::py
