// PDFReaderNode: the page texts and document information of a PDF, read on the blocking
// pool with poppler.
#include <algorithm>
#include <charconv>
#include <exception>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include "async/blocking_pool.hpp"
#include "core/result_try.hpp"
#include "core/utf8.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/file/internal/file_io.hpp"
#include "nodes/file/internal/sheet_errors.hpp"
#include "nodes/file/internal/path_input.hpp"
#include "nodes/file/internal/pdf_pages.hpp"
#include "nodes/file/sheet_nodes.hpp"
#include "nodes/function_node.hpp"

namespace verided::nodes::file {

namespace pdf {

namespace {

using workflow::NodeError;

// A page number: an optional "+", then decimal digits within 64 bits.
std::optional<std::uint64_t> page_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // A sign on its own leaves nothing behind and is refused, and so is a second sign, as in "++7",
  // because it is not a digit.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Text made only of digits can still be too large: 18446744073709551616 is one past the 64-bit
  // maximum, so from_chars sets an error and no number is returned.
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

// Gives the refusals of the page grammar one shape: the input name "pages", what was expected, and
// the fragment that broke the rule rather than the whole text.
NodeError bad_pages(std::string expected, std::string_view got) {
  return NodeError::invalid_input("pages", std::move(expected), std::string(got));
}

// Appends the pages of one "start-end" piece to `out`. The caller passes only pieces that hold a
// dash, which is why the result of find is not tested. With n = 10, "2 - 4" appends 2, 3 and 4,
// while "4-2" and "8-12" are refused before anything is appended.
Result<void, NodeError> add_range(std::string_view piece, std::uint64_t n, std::vector<std::uint64_t>& out) {
  // The first dash splits the piece. In "1-2-3" the end text is therefore "2-3", which page_number
  // refuses, and in "5-" it is empty and refused too.
  const auto dash = piece.find('-');
  const std::string_view start_text = core::utf8::trim_white_space(piece.substr(0, dash));
  const std::string_view end_text = core::utf8::trim_white_space(piece.substr(dash + 1));
  auto start = page_number(start_text);
  if (!start) return std::unexpected(bad_pages("valid page number", start_text));
  auto end = page_number(end_text);
  if (!end) return std::unexpected(bad_pages("valid page number", end_text));
  // Zero is tested before the order of the bounds, so "3-0" is reported as a numbering mistake and
  // not as a reversed range.
  if (*start == 0 || *end == 0) return std::unexpected(bad_pages("1-based page numbers", piece));
  if (*end < *start) return std::unexpected(bad_pages("start <= end in range", piece));
  // Since start <= end holds by now, testing the end alone bounds both. It has to come before the
  // loop, or a piece such as "1-999999999999" would fill memory with page numbers.
  if (*end > n) return std::unexpected(bad_pages(fmt::format("page number <= {}", n), fmt::format("{}", *end)));
  for (std::uint64_t p = *start; p <= *end; ++p) out.push_back(p);
  return {};
}

}  // namespace

// Cuts the text at commas, sends pieces with a dash to add_range and reads the others as single
// pages. With n = 5, "3, 1-2,2" collects 3, 1, 2, 2 and returns 1, 2, 3. Empty pieces are skipped,
// so "1,,2" is accepted, and a blank text returns an empty list, not all pages.
Result<std::vector<std::uint64_t>, NodeError> parse_page_range(std::string_view text, std::uint64_t n) {
  std::vector<std::uint64_t> pages;
  std::size_t start = 0;
  for (;;) {
    const auto comma = text.find(',', start);
    const std::string_view piece = core::utf8::trim_white_space(
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (piece.find('-') != std::string_view::npos) {
      VERIDED_TRY(added, add_range(piece, n, pages));
    } else if (!piece.empty()) {
      auto page = page_number(piece);
      if (!page) return std::unexpected(bad_pages("valid page number", piece));
      if (*page == 0 || *page > n)
        return std::unexpected(bad_pages(fmt::format("page number between 1 and {}", n), fmt::format("{}", *page)));
      pages.push_back(*page);
    }
    // The test comes after the piece is handled, so the text behind the last comma is still read.
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // std::unique drops only neighbouring duplicates, so the sort has to run first.
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  return pages;
}

namespace {

using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using K = workflow::ParamType::Kind;

constexpr std::string_view kPdfType = "PDFReaderNode";

using settings::SettingKind;
using settings::SettingRead;

// The page range and metadata flag are configured, then overridden by an input of the same
// key; one of another kind is refused, as it would otherwise read every page or leave the
// metadata out without a word.
const workflow::NodeSettings& pdf_settings() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. The language makes this initialisation thread-safe.
  static const workflow::NodeSettings declared{{
      {.key = "file_path", .kind = SettingKind::Text, .description = "Path to the PDF file", .required = true},
      {.key = "pages",
       .kind = SettingKind::Text,
       .read = SettingRead::Both,
       .description = "Page range (e.g. 1-5, 1,3,5, 1-3,7)"},
      {.key = "extract_metadata",
       .kind = SettingKind::Bool,
       .read = SettingRead::Both,
       .description = "Whether to extract PDF metadata (default: false)",
       .default_value = Value(false)},
  }};
  return declared;
}

// The three descriptions that differ between the node and its registered record. The views do not
// own their text; both callers pass string literals.
struct OutputTexts {
  std::string_view pages;
  std::string_view page_count;
  std::string_view metadata;
};

// The one place that fixes the names, kinds and order of the outputs, so the node and its
// registered record can differ only in wording. The names must match the keys read_pdf returns.
std::vector<workflow::ParamDef> pdf_outputs(const OutputTexts& t, builtin::Describe d) {
  return builtin::make_params(
      {{"text", K::String, false, std::nullopt, "Full extracted text"},
       {"pages", workflow::ParamType::array_of(K::Object), false, std::nullopt, t.pages},
       {"page_count", K::Integer, false, std::nullopt, t.page_count},
       {"metadata", K::Object, false, std::nullopt, t.metadata}},
      d);
}

// A node describes its outputs more fully than the registered record does.
std::vector<workflow::ParamDef> node_outputs(builtin::Describe d) {
  return pdf_outputs({"Array of page objects with page_number and text", "Total number of pages in the PDF",
                      "PDF metadata (author, title, etc.)"},
                     d);
}
std::vector<workflow::ParamDef> registered_outputs() {
  return pdf_outputs({"Array of page objects", "Total number of pages", "PDF metadata"}, builtin::Describe::Yes);
}

// What one read needs, held by value because the job runs on another thread. `pages` left unset
// means the whole document.
struct PdfOrder {
  std::string path;
  std::optional<std::string> pages;
  bool extract_metadata = false;
};

// The reason goes both into the message and into the attached cause.
NodeError pdf_failure(std::string_view what, const std::string& path, std::string reason) {
  return NodeError::execution_failed(fmt::format("{} '{}': {}", what, path, reason), sheet::message_source(reason));
}

// poppler reports recoverable damage on standard error; the node reports failures itself.
void silence_poppler() {
  // The error function is one setting for the whole process, while reads may run at the same time
  // on several pool threads, so it is installed only once.
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

std::string utf8_of(const poppler::ustring& text) {
  const poppler::byte_array bytes = text.to_utf8();
  return std::string(bytes.begin(), bytes.end());
}

// poppler ends each page's text with a line feed and a form feed; a page without text is
// then "\f" alone. Both are layout, not content.
std::string page_text(const poppler::page& page) {
  // The form feeds go first because they stand last: "Hello\n\f" becomes "Hello\n" and then
  // "Hello". Line breaks inside the text stay.
  std::string text = utf8_of(page.text());
  while (!text.empty() && text.back() == '\f') text.pop_back();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// poppler hands back a text string in one unit per byte, except a UTF-16 string, which it
// decodes first; the two cannot be told apart when UTF-16 text stays below U+0100. Units that
// spell valid UTF-8 are read as UTF-8, anything else as the characters the units name.
std::string info_text(const poppler::ustring& value) {
  // A unit above 0xFF cannot be a single byte, so the string was already decoded and is converted
  // as it is. Otherwise the units are put back together as bytes: 0xC3 0xA9 is valid UTF-8 and
  // reads as "é", while a lone 0xE9 is not and becomes "é" through its code point.
  const bool bytewise = std::all_of(value.begin(), value.end(), [](unsigned short u) { return u <= 0xFF; });
  if (!bytewise) return utf8_of(value);
  std::string raw;
  raw.reserve(value.size());
  for (unsigned short u : value) raw.push_back(static_cast<char>(u));
  return core::utf8::is_valid(raw) ? raw : utf8_of(value);
}

// Returns null, not an empty object, when no entry has a value. Keys have invalid UTF-8 replaced
// before they are stored.
Value document_information(const poppler::document& doc) {
  ValueMap info;
  for (const std::string& key : doc.info_keys()) {
    // poppler renders string entries only; other kinds come back empty and are left out.
    const poppler::ustring value = doc.info_key(key);
    if (value.empty()) continue;
    info.insert(core::utf8::replace_invalid(key), info_text(value));
  }
  return info.empty() ? Value() : Value(std::move(info));
}

NodeResult read_pdf(const PdfOrder& order) {
  silence_poppler();
  auto bytes = io::read_all(order.path);
  if (!bytes) return std::unexpected(pdf_failure("failed to read PDF file", order.path, bytes.error()));
  // The loader takes the length as an int, so a larger size would not survive the cast below.
  if (bytes->size() > static_cast<std::size_t>(INT32_MAX))
    return std::unexpected(pdf_failure("failed to parse PDF", order.path, "document larger than 2 GiB"));
  // poppler keeps a pointer to these bytes instead of copying them, so `bytes` must outlive `doc`.
  // Declaring it first ensures that, as locals are destroyed in reverse order.
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(bytes->data(), static_cast<int>(bytes->size())));
  if (!doc) return std::unexpected(pdf_failure("failed to parse PDF", order.path, "not a readable PDF document"));
  // A negative count would turn into a huge number in the cast to size_t for reserve.
  const int page_count = std::max(doc->pages(), 0);
  if (doc->is_encrypted() || doc->is_locked())
    return std::unexpected(pdf_failure("failed to extract text from PDF", order.path, "the document is encrypted"));
  // Holds one entry per page of the document, whatever was selected, so page p is at p - 1. A page
  // poppler cannot create keeps its place as an empty string.
  std::vector<std::string> texts;
  texts.reserve(static_cast<std::size_t>(page_count));
  for (int i = 0; i < page_count; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    texts.push_back(page ? page_text(*page) : std::string());
  }
  std::vector<std::uint64_t> selected;
  if (order.pages) {
    VERIDED_TRY(parsed, parse_page_range(*order.pages, static_cast<std::uint64_t>(page_count)));
    selected = std::move(*parsed);
  } else {
    for (int p = 1; p <= page_count; ++p) selected.push_back(static_cast<std::uint64_t>(p));
  }
  core::Array pages;
  std::string full;
  for (std::uint64_t p : selected) {
    const std::string& text = p <= texts.size() ? texts[p - 1] : std::string();
    pages.emplace_back(ValueMap{{"page_number", static_cast<std::int64_t>(p)}, {"text", text}});
    // A page without text still gets its object in `pages` but adds no separator to the joined
    // text: "A", "" and "B" give three objects and "A\nB".
    if (text.empty()) continue;
    if (!full.empty()) full.push_back('\n');
    full += text;
  }
  // `page_count` is the size of the document, not of the selection: choosing page 2 of 10 still
  // reports 10. `metadata` is null unless it was asked for.
  return ValueMap{{"text", std::move(full)},
                  {"pages", std::move(pages)},
                  {"page_count", static_cast<std::int64_t>(page_count)},
                  {"metadata", order.extract_metadata ? document_information(*doc) : Value()}};
}

// Turns an exception from the read, such as running out of memory, into a node error with its
// cause attached, before it can leave the job.
NodeResult read_pdf_guarded(const PdfOrder& order) {
  try {
    return read_pdf(order);
  } catch (const std::exception& e) {
    return std::unexpected(NodeError::execution_failed(fmt::format("PDF read task failed: {}", e.what()),
                                                       sheet::message_source(e.what())));
  }
}

// The path is checked before any work is queued, so a refused one never reaches the pool. The
// order is then moved into the job, which owns all it reads.
async::Task<NodeResult> read_document(const settings::Values&, settings::Values now, ValueMap) {
  const core::SharedText& path = now.text("file_path");
  if (auto usable = check_path_input("file_path", path.view()); !usable) co_return std::unexpected(std::move(usable.error()));
  PdfOrder order{path.str(), now.optional_text("pages"), now.flag("extract_metadata")};
  auto work = async::blocking([order = std::move(order)]() { return read_pdf_guarded(order); });
  co_return co_await std::move(work);
}

}  // namespace
}  // namespace pdf

void register_pdf_reader_node(workflow::NodeRegistry& registry) {
  (void)registry.register_factory(builtin::declared_function_factory(
      catalogue::row(pdf::kPdfType, "file"), pdf::pdf_settings(), pdf::registered_outputs(), &pdf::node_outputs,
      &pdf::read_document));
}

}  // namespace verided::nodes::file
