// Workbooks and PDF documents written by the tests themselves: zip containers of XML parts
// (xlsx, ods), BIFF12 records (xlsb), a compound document holding BIFF8 records (xls), and
// hand-laid PDF objects. Each writer produces the least its format needs to be read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace verided::nodes::file::testing {

// A scratch folder removed with the fixture.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  std::string path(const std::string& name) const { return (root_ / name).string(); }

 private:
  std::filesystem::path root_;
};

using Parts = std::vector<std::pair<std::string, std::string>>;
void write_zip(const std::string& path, const Parts& parts);
void write_file(const std::string& path, const std::string& bytes);

// A zip written byte by byte, for archives libzip would not write: every part stored except
// `bomb_name`, whose deflate stream repeats `unit` (at most 8 bytes) after `prefix` until
// `inflated_bytes` bytes, and whose entry declares `declared_bytes` as its size.
struct DeflateBomb {
  std::string name;
  std::string prefix;
  std::string unit;
  std::uint64_t inflated_bytes;
  std::uint32_t declared_bytes;
};
void write_zip_with_bomb(const std::string& path, const Parts& stored, const DeflateBomb& bomb);

// One cell of a test sheet: its A1 reference and what it holds.
struct TestCell {
  enum class Kind { Number, Text, Bool, Error, Date, Formula } kind;
  std::string ref;
  std::string value;  // the number's text, the text, "1"/"0", the error text ("#DIV/0!")
};
TestCell num(std::string ref, std::string v);
TestCell text(std::string ref, std::string v);
TestCell boolean(std::string ref, bool v);
TestCell error(std::string ref, std::string v);
TestCell date(std::string ref, std::string serial);  // a number shown in a date format

struct TestSheet {
  std::string name;
  std::vector<TestCell> cells;
  std::uint32_t claimed_rows = 0;  // xls: rows the sheet's dimensions claim, when above its own
};

// xlsx: texts go through the shared strings, dates through a date style.
Parts xlsx_parts(const std::vector<TestSheet>& sheets);
void write_xlsx(const std::string& path, const std::vector<TestSheet>& sheets);
// xlsb: the same sheets as BIFF12 records.
void write_xlsb(const std::string& path, const std::vector<TestSheet>& sheets);
// ods: the same sheets in content.xml (dates as date values).
void write_ods(const std::string& path, const std::vector<TestSheet>& sheets);
// xls: the same sheets as BIFF8 records in a compound document.
void write_xls(const std::string& path, const std::vector<TestSheet>& sheets);
// The same with the workbook stream below the cut-off, in the compound document's mini stream.
void write_small_xls(const std::string& path, const std::vector<TestSheet>& sheets);

// A PDF with one page per text (an empty text gives a page without content) and, when given,
// an information dictionary written as raw PDF syntax (e.g. "/Title (Report)").
std::string pdf_document(const std::vector<std::string>& page_texts, std::optional<std::string> info = std::nullopt);

}  // namespace verided::nodes::file::testing
