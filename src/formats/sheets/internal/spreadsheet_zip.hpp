// The zip container of Open XML and OpenDocument workbooks (libzip) and a pull reader over
// one XML part (libxml2's text reader), both bounded: a part's uncompressed bytes are
// counted as they are inflated and the element depth is capped, so a hostile archive
// fails with a reader error instead of exhausting memory. The reader never loads a DTD,
// never substitutes entities and never touches the network. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/result.hpp"
#include "formats/sheets/spreadsheet_cells.hpp"

namespace verided::formats::sheets {

class ZipArchive {
 public:
  static Result<std::unique_ptr<ZipArchive>, std::string> open(FileBytes data);
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  bool has(std::string_view name) const;
  // The whole part, refused beyond `max_bytes` of uncompressed data.
  Result<std::string, std::string> read(std::string_view name, std::uint64_t max_bytes) const;

  void* handle() const { return zip_; }

 private:
  ZipArchive(void* zip, FileBytes data) : zip_(zip), data_(std::move(data)) {}
  void* zip_;
  FileBytes data_;  // the archive's bytes, alive as long as libzip reads them
};

// Pulls the nodes of one XML part in document order.
class XmlPart {
 public:
  static Result<std::unique_ptr<XmlPart>, std::string> open(const ZipArchive& zip,
                                                            std::string_view name,
                                                            const ReadLimits& limits);
  ~XmlPart();
  XmlPart(const XmlPart&) = delete;
  XmlPart& operator=(const XmlPart&) = delete;

  // Moves to the next node; false at the end of the part.
  Result<bool, std::string> next();
  bool is_start() const;  // an element start (also an empty element)
  bool is_end() const;    // an element end (never reported for an empty element)
  bool is_empty_element() const;
  bool is_text() const;  // text, CDATA or significant white space
  int depth() const;
  std::string_view local_name() const;
  std::string_view prefixed_name() const;
  std::optional<std::string> attribute(const char* qualified_name) const;
  // The first attribute with this local name, whatever its prefix.
  std::optional<std::string> attribute_by_local_name(std::string_view local) const;
  std::string_view value() const;  // the text of a text node

  // Reads the text of the current element up to its end, concatenating text nodes.
  Result<std::string, std::string> element_text();

  struct Stream;

 private:
  XmlPart() = default;
  std::unique_ptr<Stream> stream_;
  void* reader_ = nullptr;
  int max_depth_ = 64;
};

// Resolves a relationship target against the folder of the part that owns it.
std::string resolve_part_target(std::string_view owner_part, std::string_view target);

// The id -> target map of a part's relationships ("xl/workbook.xml" reads
// "xl/_rels/workbook.xml.rels"); missing relationships give an empty list.
struct Relationship {
  std::string id;
  std::string type;
  std::string target;
};
Result<std::vector<Relationship>, std::string> read_relationships(const ZipArchive& zip,
                                                                  std::string_view part,
                                                                  const ReadLimits& limits);

// The parts an Open XML workbook package names: the workbook part (the package's
// officeDocument target, else `default_part`), the shared strings and styles parts its
// relationships point at, and every relationship id's target (the sheets).
struct WorkbookParts {
  std::string workbook;
  std::string shared_strings;
  std::string styles;
  std::unordered_map<std::string, std::string> targets;
};
// Fails with `not_found` unless the workbook part is present and ends in `extension`.
Result<WorkbookParts, std::string> read_workbook_parts(const ZipArchive& zip,
                                                       std::string_view default_part,
                                                       std::string_view extension,
                                                       std::string_view not_found,
                                                       const ReadLimits& limits);

// What the Open XML readers (text and binary parts) share: the archive, the sheets the
// workbook part lists with their parts, and the shared strings and date styles loaded on
// the first sheet read.
class OpenXmlWorkbook : public Workbook {
 public:
  OpenXmlWorkbook(std::unique_ptr<ZipArchive> zip, ReadLimits limits)
      : zip_(std::move(zip)), limits_(limits) {}

  const std::vector<std::string>& sheet_names() const override { return names_; }

 protected:
  // Reads the package's parts and keeps the shared strings and styles parts it names.
  Result<WorkbookParts, std::string> read_parts(std::string_view default_part,
                                                std::string_view extension,
                                                std::string_view not_found);

  // A sheet of the workbook part; its relationship id picks its part (none when unknown).
  void add_sheet(std::string name, const std::optional<std::string>& id,
                 const std::unordered_map<std::string, std::string>& targets);

  // The part of the sheet at `index`, refused when the archive lacks it.
  Result<std::string, std::string> sheet_part(std::size_t index) const;

  std::unique_ptr<ZipArchive> zip_;
  ReadLimits limits_;
  std::string shared_strings_part_;
  std::string styles_part_;
  bool shared_loaded_ = false;
  std::vector<std::string> shared_;
  std::vector<bool> date_styles_;

 private:
  std::vector<std::string> names_;
  std::vector<std::string> sheet_parts_;
};

// Opens the archive and loads a workbook reader over it; `Book` is built from the archive
// and the limits and has `load()` read its workbook part.
template <class Book>
WorkbookResult open_zip_workbook(FileBytes data, const ReadLimits& limits) {
  auto zip = ZipArchive::open(std::move(data));
  if (!zip) return std::unexpected(zip.error());
  auto book = std::make_unique<Book>(std::move(*zip), limits);
  auto loaded = book->load();
  if (!loaded) return std::unexpected(loaded.error());
  return std::unique_ptr<Workbook>(std::move(book));
}

}  // namespace verided::formats::sheets
