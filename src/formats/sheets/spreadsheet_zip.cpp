// The bounded zip and XML access of the workbook readers.
#include "formats/sheets/internal/spreadsheet_zip.hpp"

#include <libxml/parser.h>
#include <libxml/xmlreader.h>
#include <zip.h>

#include <mutex>

#include <fmt/format.h>

#include "core/utf8.hpp"

namespace verided::formats::sheets {

namespace {

zip_t* as_zip(void* p) { return static_cast<zip_t*>(p); }
xmlTextReaderPtr as_reader(void* p) { return static_cast<xmlTextReaderPtr>(p); }

std::string part_too_large(std::string_view name, std::uint64_t max_bytes) {
  return fmt::format("part '{}' inflates beyond {} bytes", name, max_bytes);
}

}  // namespace

// The zero passed to zip_source_buffer_create tells libzip not to free the buffer, which it reads
// in place. The bytes must therefore outlive the zip handle, so both are handed to the ZipArchive
// together.
Result<std::unique_ptr<ZipArchive>, std::string> ZipArchive::open(FileBytes data) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(data->data(), data->size(), 0, &error);
  if (source == nullptr) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(text);
  }
  zip_t* zip = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (zip == nullptr) {
    // libzip takes over the source only when the open succeeds, so on failure it must be freed
    // here. The error text is copied before zip_error_fini, which may release the storage behind
    // it.
    zip_source_free(source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(text);
  }
  zip_error_fini(&error);
  return std::unique_ptr<ZipArchive>(new ZipArchive(zip, std::move(data)));
}

ZipArchive::~ZipArchive() {
  // zip_discard closes the archive without writing anything back. It runs in the destructor body,
  // before the members are destroyed, so the bytes are still there while libzip lets go of them.
  if (zip_ != nullptr) zip_discard(as_zip(zip_));
}

bool ZipArchive::has(std::string_view name) const {
  // libzip wants a null-terminated name, which a string_view does not promise, hence the temporary
  // copy. The lookup is exact, including case, as no flags are passed.
  return zip_name_locate(as_zip(zip_), std::string(name).c_str(), 0) >= 0;
}

namespace {

// What a part may inflate to: its declared size, refused outright above the limit. Inflating
// past the declared size fails too, so a lying entry cannot make a reader hold more.
Result<std::uint64_t, std::string> part_budget(zip_t* zip, std::string_view name,
                                               std::uint64_t max_bytes) {
  zip_stat_t st;
  zip_stat_init(&st);
  // zip_stat marks which fields it filled in. An entry without a known size cannot be given a
  // budget, so it is reported like a missing part.
  if (zip_stat(zip, std::string(name).c_str(), 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0)
    return std::unexpected(fmt::format("missing part '{}'", name));
  if (st.size > max_bytes) return std::unexpected(part_too_large(name, max_bytes));
  return static_cast<std::uint64_t>(st.size);
}

}  // namespace

Result<std::string, std::string> ZipArchive::read(std::string_view name,
                                                  std::uint64_t max_bytes) const {
  auto budget = part_budget(as_zip(zip_), name, max_bytes);
  if (!budget) return std::unexpected(budget.error());
  zip_file_t* file = zip_fopen(as_zip(zip_), std::string(name).c_str(), 0);
  if (file == nullptr) return std::unexpected(fmt::format("missing part '{}'", name));
  std::string out;
  out.reserve(static_cast<std::size_t>(*budget));
  char buffer[64 * 1024];
  for (;;) {
    const zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
    if (n < 0) {
      std::string text = zip_error_strerror(zip_file_get_error(file));
      zip_fclose(file);
      return std::unexpected(fmt::format("cannot inflate part '{}': {}", name, text));
    }
    if (n == 0) break;
    // The check comes before the append, so the string never grows past the budget. With a
    // declared size of 100, a total of exactly 100 passes, while one more byte fails with an error
    // that quotes 100, not the caller's limit.
    if (out.size() + static_cast<std::uint64_t>(n) > *budget) {
      zip_fclose(file);
      return std::unexpected(part_too_large(name, *budget));
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  zip_fclose(file);
  return out;
}

// The inflating source behind libxml2's reader: counts what it hands over.
struct XmlPart::Stream {
  // The Stream owns this handle from zip_fopen on and closes it in its destructor, so the early
  // returns in XmlPart::open need no cleanup of their own.
  zip_file_t* file = nullptr;
  std::string name;
  std::uint64_t max_bytes = 0;
  std::uint64_t read = 0;
  std::string failure;        // of the inflating source, complete in itself
  std::string parse_failure;  // libxml2's first error

  ~Stream() {
    if (file != nullptr) zip_fclose(file);
  }

  // This follows libxml2's read callback contract: a positive count is data, 0 is the end of input
  // and -1 is an error. libxml2 cannot carry the reason for a -1, so it is left in failure, where
  // XmlPart::next picks it up.
  static int pull(void* context, char* buffer, int length) {
    auto* self = static_cast<Stream*>(context);
    const zip_int64_t n = zip_fread(self->file, buffer, static_cast<zip_uint64_t>(length));
    if (n < 0) {
      self->failure = fmt::format("cannot inflate part '{}': {}", self->name,
                                  zip_error_strerror(zip_file_get_error(self->file)));
      return -1;
    }
    self->read += static_cast<std::uint64_t>(n);
    // The total is compared after each chunk, before libxml2 is given it. For a declared size of
    // 100, chunks of 60 and 40 pass, and any further byte makes the read fail.
    if (self->read > self->max_bytes) {
      self->failure = part_too_large(self->name, self->max_bytes);
      return -1;
    }
    return static_cast<int>(n);
  }
};

namespace {

// libxml2 reports its own parse errors through this handler; the reader keeps the first.
void keep_first_error(void* arg, const char* msg, xmlParserSeverities severity,
                      xmlTextReaderLocatorPtr locator) {
  auto* failure = static_cast<std::string*>(arg);
  // Later errors are often only consequences of the first, so they are dropped, as are warnings
  // and validity messages. An empty string means that nothing has been recorded yet.
  if (severity != XML_PARSER_SEVERITY_ERROR || !failure->empty()) return;
  std::string text = msg != nullptr ? msg : "malformed XML";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  *failure = fmt::format("{} (line {})", text, xmlTextReaderLocatorLineNumber(locator));
}

std::string_view reader_chars(const xmlChar* text) {
  return text != nullptr ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

// libxml2 lets some ill-formed sequences (overlong forms in CDATA among them) through into
// what it reports, so each node's name, value and attributes are checked as they are read:
// why the first of them is not UTF-8, if one is not.
std::optional<std::string> ill_formed_node(xmlTextReaderPtr r) {
  if (auto bad = core::utf8::error_text(reader_chars(xmlTextReaderConstName(r)))) return bad;
  if (xmlTextReaderNodeType(r) != XML_READER_TYPE_ELEMENT)
    return core::utf8::error_text(reader_chars(xmlTextReaderConstValue(r)));
  std::optional<std::string> bad;
  // Stepping through the attributes moves the reader's cursor onto them. The loop stops at the
  // first bad name or value, and the move back to the element below is needed in either case;
  // otherwise is_start and depth would answer for an attribute.
  while (!bad && xmlTextReaderMoveToNextAttribute(r) == 1) {
    bad = core::utf8::error_text(reader_chars(xmlTextReaderConstName(r)));
    if (!bad) bad = core::utf8::error_text(reader_chars(xmlTextReaderConstValue(r)));
  }
  xmlTextReaderMoveToElement(r);
  return bad;
}

}  // namespace

Result<std::unique_ptr<XmlPart>, std::string> XmlPart::open(const ZipArchive& zip,
                                                            std::string_view name,
                                                            const ReadLimits& limits) {
  // libxml2's global state must be set up once before threads parse at the same time.
  static std::once_flag init;
  std::call_once(init, [] { xmlInitParser(); });
  auto budget = part_budget(as_zip(zip.handle()), name, limits.max_part_bytes);
  if (!budget) return std::unexpected(budget.error());
  auto stream = std::make_unique<Stream>();
  stream->name = std::string(name);
  // The running limit is the part's own declared size, which part_budget has already held against
  // max_part_bytes, and not the larger general limit.
  stream->max_bytes = *budget;
  stream->file = zip_fopen(as_zip(zip.handle()), stream->name.c_str(), 0);
  if (stream->file == nullptr) return std::unexpected(fmt::format("missing part '{}'", name));
  // No DTD loading, no entity substitution, no network: the defaults plus NONET.
  xmlTextReaderPtr reader = xmlReaderForIO(&Stream::pull, nullptr, stream.get(), nullptr, nullptr,
                                           XML_PARSE_NONET | XML_PARSE_NOWARNING);
  if (reader == nullptr) return std::unexpected(fmt::format("cannot read part '{}'", name));
  std::unique_ptr<XmlPart> part(new XmlPart());
  // The reader holds a raw pointer to the Stream, and the error handler gets one to its
  // parse_failure. Moving the unique_ptr leaves the Stream at the same heap address, so both
  // pointers stay valid for the life of the part.
  part->stream_ = std::move(stream);
  part->reader_ = reader;
  part->max_depth_ = limits.max_xml_depth;
  xmlTextReaderSetErrorHandler(reader, &keep_first_error, &part->stream_->parse_failure);
  return part;
}

XmlPart::~XmlPart() {
  // The reader is freed in the body, before the stream_ member is destroyed, because it still
  // refers to the Stream as its input.
  if (reader_ != nullptr) xmlFreeTextReader(as_reader(reader_));
}

// Returns true when a new node is current, false at the end of the part, and an error otherwise.
// After an error or false there is no node to query.
Result<bool, std::string> XmlPart::next() {
  const int r = xmlTextReaderRead(as_reader(reader_));
  if (r < 0) {
    // When pull fails, libxml2 may also report a parse error for the input that was cut short. The
    // source's own failure is the real cause, so it goes first.
    if (!stream_->failure.empty()) return std::unexpected(stream_->failure);
    const std::string& failure =
        stream_->parse_failure.empty() ? std::string("malformed XML") : stream_->parse_failure;
    return std::unexpected(fmt::format("part '{}': {}", stream_->name, failure));
  }
  if (r == 0) return false;
  // The root element is at depth 0 and text lies one deeper than its element. With a limit of 3, a
  // node at depth 3 passes and one at depth 4 is refused.
  if (depth() > max_depth_)
    return std::unexpected(
        fmt::format("part '{}' nests elements deeper than {}", stream_->name, max_depth_));
  if (auto bad = ill_formed_node(as_reader(reader_)))
    return std::unexpected(fmt::format("part '{}': text is not UTF-8 (line {}): {}", stream_->name,
                                       xmlTextReaderGetParserLineNumber(as_reader(reader_)), *bad));
  return true;
}

bool XmlPart::is_start() const {
  return xmlTextReaderNodeType(as_reader(reader_)) == XML_READER_TYPE_ELEMENT;
}
bool XmlPart::is_end() const {
  return xmlTextReaderNodeType(as_reader(reader_)) == XML_READER_TYPE_END_ELEMENT;
}
bool XmlPart::is_empty_element() const {
  // True only for the self-closed form, which has no end node. An element written with separate
  // start and end tags is not empty in this sense, even with nothing between them. Code that waits
  // for an end node must test this first.
  return xmlTextReaderIsEmptyElement(as_reader(reader_)) == 1;
}
bool XmlPart::is_text() const {
  // The whitespace types are included so that a string made only of spaces keeps them.
  const int t = xmlTextReaderNodeType(as_reader(reader_));
  return t == XML_READER_TYPE_TEXT || t == XML_READER_TYPE_CDATA ||
         t == XML_READER_TYPE_SIGNIFICANT_WHITESPACE || t == XML_READER_TYPE_WHITESPACE;
}
int XmlPart::depth() const { return xmlTextReaderDepth(as_reader(reader_)); }

std::string_view XmlPart::local_name() const {
  const xmlChar* n = xmlTextReaderConstLocalName(as_reader(reader_));
  return n != nullptr ? std::string_view(reinterpret_cast<const char*>(n)) : std::string_view();
}

std::string_view XmlPart::prefixed_name() const {
  const xmlChar* n = xmlTextReaderConstName(as_reader(reader_));
  return n != nullptr ? std::string_view(reinterpret_cast<const char*>(n)) : std::string_view();
}

std::optional<std::string> XmlPart::attribute(const char* qualified_name) const {
  // libxml2 returns a newly allocated copy here, which has to be released with xmlFree once it is
  // copied into the string. A missing attribute gives nullopt, while one that is present but empty
  // gives an empty string.
  xmlChar* v = xmlTextReaderGetAttribute(as_reader(reader_),
                                         reinterpret_cast<const xmlChar*>(qualified_name));
  if (v == nullptr) return std::nullopt;
  std::string out(reinterpret_cast<const char*>(v));
  xmlFree(v);
  return out;
}

// Finds a prefixed attribute whatever prefix the document binds. On a sheet element with
// sheetId="1" and r:id="rId1", looking for "id" gives "rId1", since sheetId is a different local
// name. The first match wins.
std::optional<std::string> XmlPart::attribute_by_local_name(std::string_view local) const {
  xmlTextReaderPtr r = as_reader(reader_);
  std::optional<std::string> found;
  if (xmlTextReaderMoveToFirstAttribute(r) != 1) return found;
  do {
    const xmlChar* n = xmlTextReaderConstLocalName(r);
    if (n != nullptr && local == reinterpret_cast<const char*>(n)) {
      const xmlChar* v = xmlTextReaderConstValue(r);
      found = std::string(v != nullptr ? reinterpret_cast<const char*>(v) : "");
      break;
    }
  } while (xmlTextReaderMoveToNextAttribute(r) == 1);
  xmlTextReaderMoveToElement(r);
  return found;
}

std::string_view XmlPart::value() const {
  // The view points into memory owned by the reader and is good only until the next read, so a
  // caller that needs the text longer must copy it.
  const xmlChar* v = xmlTextReaderConstValue(as_reader(reader_));
  return v != nullptr ? std::string_view(reinterpret_cast<const char*>(v)) : std::string_view();
}

Result<std::string, std::string> XmlPart::element_text() {
  std::string text;
  // Without this check a self-closed element would make the loop run on to the end node of a later
  // element at the same depth and collect its text.
  if (is_empty_element()) return text;
  const int own = depth();
  for (;;) {
    auto more = next();
    if (!more) return std::unexpected(more.error());
    if (!*more)
      return std::unexpected(fmt::format("part '{}' ends inside an element", stream_->name));
    // On success the reader is left on the element's own end node, so a surrounding loop never
    // sees that end itself. Text inside nested elements is collected too, because only the end at
    // the starting depth stops the loop.
    if (is_end() && depth() == own) return text;
    if (is_text()) text.append(value());
  }
}

// Turns a relationship target into a zip entry name, which has no leading slash. For the owner
// "xl/workbook.xml", the target "worksheets/sheet1.xml" becomes "xl/worksheets/sheet1.xml", and
// "/xl/styles.xml" becomes "xl/styles.xml".
std::string resolve_part_target(std::string_view owner_part, std::string_view target) {
  if (!target.empty() && target.front() == '/') return std::string(target.substr(1));
  const auto slash = owner_part.rfind('/');
  std::string folder =
      slash == std::string_view::npos ? std::string() : std::string(owner_part.substr(0, slash));
  std::string rest(target);
  while (rest.starts_with("../")) {
    // Each leading "../" removes one folder level: with folder "xl", "../docs/a.xml" gives
    // "docs/a.xml". At the top the folder simply stays empty.
    rest.erase(0, 3);
    const auto up = folder.rfind('/');
    folder = up == std::string::npos ? std::string() : folder.substr(0, up);
  }
  while (rest.starts_with("./")) rest.erase(0, 2);
  return folder.empty() ? rest : folder + "/" + rest;
}

Result<std::vector<Relationship>, std::string> read_relationships(const ZipArchive& zip,
                                                                  std::string_view part,
                                                                  const ReadLimits& limits) {
  // The relationships of a part sit in a _rels folder beside it: "xl/workbook.xml" leads to
  // "xl/_rels/workbook.xml.rels". An empty part name stands for the package itself and gives
  // "_rels/.rels".
  const auto slash = part.rfind('/');
  const std::string rels =
      slash == std::string_view::npos
          ? fmt::format("_rels/{}.rels", part)
          : fmt::format("{}/_rels/{}.rels", part.substr(0, slash), part.substr(slash + 1));
  std::vector<Relationship> out;
  // A part without relationships is normal, so a missing file gives an empty list and not an
  // error.
  if (!zip.has(rels)) return out;
  auto xml = XmlPart::open(zip, rels, limits);
  if (!xml) return std::unexpected(xml.error());
  for (;;) {
    auto more = (*xml)->next();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    if (!(*xml)->is_start() || (*xml)->local_name() != "Relationship") continue;
    Relationship r;
    r.id = (*xml)->attribute("Id").value_or("");
    r.type = (*xml)->attribute("Type").value_or("");
    r.target = (*xml)->attribute("Target").value_or("");
    out.push_back(std::move(r));
  }
  return out;
}

Result<WorkbookParts, std::string> read_workbook_parts(const ZipArchive& zip,
                                                       std::string_view default_part,
                                                       std::string_view extension,
                                                       std::string_view not_found,
                                                       const ReadLimits& limits) {
  auto root = read_relationships(zip, "", limits);
  if (!root) return std::unexpected(root.error());
  WorkbookParts parts;
  // Only the end of the type is compared, because the transitional and strict forms of the format
  // use different URI prefixes. If several relationships match, the last one wins.
  for (const Relationship& r : *root)
    if (r.type.ends_with("/officeDocument")) parts.workbook = resolve_part_target("", r.target);
  if (parts.workbook.empty() && zip.has(default_part)) parts.workbook = std::string(default_part);
  // The default part is used only if no relationship named a workbook. A named part that is absent
  // or has another extension is refused here with the caller's message, without falling back.
  if (parts.workbook.empty() || !parts.workbook.ends_with(extension) || !zip.has(parts.workbook))
    return std::unexpected(std::string(not_found));
  auto rels = read_relationships(zip, parts.workbook, limits);
  if (!rels) return std::unexpected(rels.error());
  for (const Relationship& r : *rels) {
    std::string target = resolve_part_target(parts.workbook, r.target);
    if (r.type.ends_with("/sharedStrings"))
      parts.shared_strings = target;
    else if (r.type.ends_with("/styles"))
      parts.styles = target;
    // The move comes last because the branches above may still copy the target. A repeated id
    // keeps its last target.
    parts.targets[r.id] = std::move(target);
  }
  return parts;
}

Result<WorkbookParts, std::string> OpenXmlWorkbook::read_parts(std::string_view default_part,
                                                               std::string_view extension,
                                                               std::string_view not_found) {
  auto parts = read_workbook_parts(*zip_, default_part, extension, not_found, limits_);
  if (!parts) return std::unexpected(parts.error());
  // These two paths are moved out, so callers should use only the workbook and targets fields of
  // the returned parts.
  shared_strings_part_ = std::move(parts->shared_strings);
  styles_part_ = std::move(parts->styles);
  return parts;
}

void OpenXmlWorkbook::add_sheet(std::string name, const std::optional<std::string>& id,
                                const std::unordered_map<std::string, std::string>& targets) {
  auto target = id ? targets.find(*id) : targets.end();
  // Both lists grow together, so one index selects a sheet's name and its part. An id that is
  // absent or unknown stores an empty path, which sheet_part later reports as missing.
  names_.push_back(std::move(name));
  sheet_parts_.push_back(target == targets.end() ? std::string() : target->second);
}

Result<std::string, std::string> OpenXmlWorkbook::sheet_part(std::size_t index) const {
  // The index must be that of a sheet already added through add_sheet.
  const std::string& part = sheet_parts_[index];
  if (part.empty() || !zip_->has(part))
    return std::unexpected(fmt::format("missing worksheet part '{}'", part));
  return part;
}

}  // namespace verided::formats::sheets
