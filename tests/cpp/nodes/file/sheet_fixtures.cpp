#include "sheet_fixtures.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstring>
#include <fstream>
#include <map>
#include <random>

#include <fmt/format.h>

#include "formats/sheets/xlsb_reader.hpp"

namespace verided::nodes::file::testing {

ScratchDir::ScratchDir() {
  std::random_device rd;
  root_ = std::filesystem::temp_directory_path() / fmt::format("verided-sheet-{:x}", (std::uint64_t{rd()} << 32) | rd());
  std::filesystem::create_directories(root_);
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

void write_zip(const std::string& path, const Parts& parts) {
  int code = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(zip, nullptr) << code;
  for (const auto& [name, content] : parts) {
    // libzip reads the buffer when the archive is closed; the parts outlive that.
    zip_source_t* source = zip_source_buffer(zip, content.data(), content.size(), 0);
    ASSERT_NE(source, nullptr);
    ASSERT_GE(zip_file_add(zip, name.c_str(), source, ZIP_FL_OVERWRITE), 0) << name;
  }
  ASSERT_EQ(zip_close(zip), 0) << zip_strerror(zip);
}

TestCell num(std::string ref, std::string v) { return {TestCell::Kind::Number, std::move(ref), std::move(v)}; }
TestCell text(std::string ref, std::string v) { return {TestCell::Kind::Text, std::move(ref), std::move(v)}; }
TestCell boolean(std::string ref, bool v) { return {TestCell::Kind::Bool, std::move(ref), v ? "1" : "0"}; }
TestCell error(std::string ref, std::string v) { return {TestCell::Kind::Error, std::move(ref), std::move(v)}; }
TestCell date(std::string ref, std::string serial) { return {TestCell::Kind::Date, std::move(ref), std::move(serial)}; }

namespace {

struct At {
  std::uint32_t row;
  std::uint32_t column;
};

At position(const std::string& ref) {
  std::uint32_t column = 0;
  std::size_t i = 0;
  while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z') column = column * 26 + static_cast<std::uint32_t>(ref[i++] - 'A' + 1);
  return {static_cast<std::uint32_t>(std::stoul(ref.substr(i)) - 1), column - 1};
}

std::string xml_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Cells grouped by row, rows ascending, as the formats store them.
std::map<std::uint32_t, std::vector<const TestCell*>> by_row(const TestSheet& sheet) {
  std::map<std::uint32_t, std::vector<const TestCell*>> rows;
  for (const TestCell& c : sheet.cells) rows[position(c.ref).row].push_back(&c);
  return rows;
}

std::vector<std::string> shared_strings(const std::vector<TestSheet>& sheets) {
  std::vector<std::string> strings;
  for (const TestSheet& s : sheets)
    for (const TestCell& c : s.cells)
      if (c.kind == TestCell::Kind::Text && std::find(strings.begin(), strings.end(), c.value) == strings.end())
        strings.push_back(c.value);
  return strings;
}

std::size_t string_index(const std::vector<std::string>& strings, const std::string& s) {
  return static_cast<std::size_t>(std::find(strings.begin(), strings.end(), s) - strings.begin());
}

constexpr const char* kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

std::string root_rels(const std::string& workbook) {
  return fmt::format(
      R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="{}/officeDocument" Target="{}"/></Relationships>)",
      kRelNs, workbook);
}

std::string workbook_rels(std::size_t sheets, const std::string& ext) {
  std::string out =
      R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  for (std::size_t i = 0; i < sheets; ++i)
    out += fmt::format(R"(<Relationship Id="rId{}" Type="{}/worksheet" Target="worksheets/sheet{}.{}"/>)", i + 1, kRelNs,
                       i + 1, ext);
  out += fmt::format(R"(<Relationship Id="rIdS" Type="{}/sharedStrings" Target="sharedStrings.{}"/>)", kRelNs, ext);
  out += fmt::format(R"(<Relationship Id="rIdT" Type="{}/styles" Target="/xl/styles.{}"/>)", kRelNs, ext);
  return out + "</Relationships>";
}

std::string xlsx_cell(const TestCell& c, const std::vector<std::string>& strings) {
  switch (c.kind) {
    case TestCell::Kind::Number: return fmt::format(R"(<c r="{}"><v>{}</v></c>)", c.ref, c.value);
    case TestCell::Kind::Text: return fmt::format(R"(<c r="{}" t="s"><v>{}</v></c>)", c.ref, string_index(strings, c.value));
    case TestCell::Kind::Bool: return fmt::format(R"(<c r="{}" t="b"><v>{}</v></c>)", c.ref, c.value);
    case TestCell::Kind::Error: return fmt::format(R"(<c r="{}" t="e"><f>1/0</f><v>{}</v></c>)", c.ref, xml_escape(c.value));
    case TestCell::Kind::Date: return fmt::format(R"(<c r="{}" s="1"><v>{}</v></c>)", c.ref, c.value);
    case TestCell::Kind::Formula:
      return fmt::format(R"(<c r="{}" t="str"><f>A1</f><v>{}</v></c>)", c.ref, xml_escape(c.value));
  }
  return {};
}

}  // namespace

Parts xlsx_parts(const std::vector<TestSheet>& sheets) {
  const std::vector<std::string> strings = shared_strings(sheets);
  Parts parts;
  parts.emplace_back("[Content_Types].xml",
                     R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)");
  parts.emplace_back("_rels/.rels", root_rels("xl/workbook.xml"));
  std::string workbook = fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="{}" xmlns:r="{}"><sheets>)",
                                     kMainNs, kRelNs);
  for (std::size_t i = 0; i < sheets.size(); ++i)
    workbook += fmt::format(R"(<sheet name="{}" sheetId="{}" r:id="rId{}"/>)", xml_escape(sheets[i].name), i + 1, i + 1);
  parts.emplace_back("xl/workbook.xml", workbook + "</sheets></workbook>");
  parts.emplace_back("xl/_rels/workbook.xml.rels", workbook_rels(sheets.size(), "xml"));
  std::string sst = fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?><sst xmlns="{}">)", kMainNs);
  for (const std::string& s : strings) sst += fmt::format("<si><t>{}</t></si>", xml_escape(s));
  parts.emplace_back("xl/sharedStrings.xml", sst + "</sst>");
  parts.emplace_back("xl/styles.xml",
                     fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?><styleSheet xmlns="{}"><numFmts count="1">)"
                                 R"(<numFmt numFmtId="164" formatCode="yyyy\-mm\-dd"/></numFmts>)"
                                 R"(<cellXfs count="2"><xf numFmtId="0"/><xf numFmtId="164"/></cellXfs></styleSheet>)",
                                 kMainNs));
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    std::string xml = fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="{}"><sheetData>)", kMainNs);
    for (const auto& [row, cells] : by_row(sheets[i])) {
      xml += fmt::format(R"(<row r="{}">)", row + 1);
      for (const TestCell* c : cells) xml += xlsx_cell(*c, strings);
      xml += "</row>";
    }
    parts.emplace_back(fmt::format("xl/worksheets/sheet{}.xml", i + 1), xml + "</sheetData></worksheet>");
  }
  return parts;
}

void write_xlsx(const std::string& path, const std::vector<TestSheet>& sheets) { write_zip(path, xlsx_parts(sheets)); }

// ---- xlsb -------------------------------------------------------------------------------

namespace {

void put_u8(std::string& b, std::uint8_t v) { b.push_back(static_cast<char>(v)); }
void put_u16(std::string& b, std::uint16_t v) {
  for (int i = 0; i < 2; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put_u32(std::string& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put_f64(std::string& b, double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
}
// Latin-1 test texts as UTF-16LE (the fixtures use ASCII and a few accented letters via \u escapes
// only in the xlsx and ods writers).
void put_wide(std::string& b, const std::string& s) {
  put_u32(b, static_cast<std::uint32_t>(s.size()));
  for (char c : s) put_u16(b, static_cast<std::uint8_t>(c));
}

std::uint8_t error_code(const std::string& text) {
  if (text == "#DIV/0!") return 0x07;
  if (text == "#N/A") return 0x2A;
  if (text == "#REF!") return 0x17;
  if (text == "#NAME?") return 0x1D;
  if (text == "#NUM!") return 0x24;
  if (text == "#NULL!") return 0x00;
  return 0x0F;
}

std::string xlsb_cell(const TestCell& c, const std::vector<std::string>& strings) {
  std::string p;
  put_u32(p, position(c.ref).column);
  put_u32(p, c.kind == TestCell::Kind::Date ? 1u : 0u);
  switch (c.kind) {
    case TestCell::Kind::Number:
    case TestCell::Kind::Date: {
      const double d = std::stod(c.value);
      if (c.kind == TestCell::Kind::Number && d == static_cast<std::int32_t>(d) && std::abs(d) < (1 << 29)) {
        put_u32(p, (static_cast<std::uint32_t>(static_cast<std::int32_t>(d)) << 2) | 2u);  // RK integer
        return formats::sheets::xlsb::encode_record(0x0002, p);
      }
      put_f64(p, d);
      return formats::sheets::xlsb::encode_record(0x0005, p);
    }
    case TestCell::Kind::Text: put_u32(p, static_cast<std::uint32_t>(string_index(strings, c.value))); return formats::sheets::xlsb::encode_record(0x0007, p);
    case TestCell::Kind::Bool: put_u8(p, c.value == "1"); return formats::sheets::xlsb::encode_record(0x0004, p);
    case TestCell::Kind::Error: put_u8(p, error_code(c.value)); return formats::sheets::xlsb::encode_record(0x0003, p);
    case TestCell::Kind::Formula: put_wide(p, c.value); return formats::sheets::xlsb::encode_record(0x0008, p);
  }
  return {};
}

}  // namespace

void write_xlsb(const std::string& path, const std::vector<TestSheet>& sheets) {
  const std::vector<std::string> strings = shared_strings(sheets);
  Parts parts;
  parts.emplace_back("[Content_Types].xml",
                     R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)");
  parts.emplace_back("_rels/.rels", root_rels("xl/workbook.bin"));
  std::string workbook = formats::sheets::xlsb::encode_record(0x0083, "");  // BrtBeginBook
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    std::string p;
    put_u32(p, 0);
    put_u32(p, static_cast<std::uint32_t>(i + 1));
    put_wide(p, fmt::format("rId{}", i + 1));
    put_wide(p, sheets[i].name);
    workbook += formats::sheets::xlsb::encode_record(0x009C, p);
  }
  parts.emplace_back("xl/workbook.bin", workbook + formats::sheets::xlsb::encode_record(0x0084, ""));
  parts.emplace_back("xl/_rels/workbook.bin.rels", workbook_rels(sheets.size(), "bin"));
  std::string sst;
  for (const std::string& s : strings) {
    std::string p;
    put_u8(p, 0);
    put_wide(p, s);
    sst += formats::sheets::xlsb::encode_record(0x0013, p);
  }
  parts.emplace_back("xl/sharedStrings.bin", sst);
  std::string styles;
  {
    std::string fmt_record;
    put_u16(fmt_record, 164);
    put_wide(fmt_record, "yyyy\\-mm\\-dd");
    styles += formats::sheets::xlsb::encode_record(0x002C, fmt_record);
    styles += formats::sheets::xlsb::encode_record(0x0269, std::string(4, '\0'));
    for (std::uint16_t id : {std::uint16_t{0}, std::uint16_t{164}}) {
      std::string xf;
      put_u16(xf, 0xFFFF);
      put_u16(xf, id);
      xf.append(12, '\0');
      styles += formats::sheets::xlsb::encode_record(0x002F, xf);
    }
    styles += formats::sheets::xlsb::encode_record(0x026A, "");
  }
  parts.emplace_back("xl/styles.bin", styles);
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    std::string data = formats::sheets::xlsb::encode_record(0x0081, "") + formats::sheets::xlsb::encode_record(0x0091, "");  // worksheet, sheet data
    for (const auto& [row, cells] : by_row(sheets[i])) {
      std::string hdr;
      put_u32(hdr, row);
      hdr.append(13, '\0');
      data += formats::sheets::xlsb::encode_record(0x0000, hdr);
      for (const TestCell* c : cells) data += xlsb_cell(*c, strings);
    }
    data += formats::sheets::xlsb::encode_record(0x0092, "") + formats::sheets::xlsb::encode_record(0x0082, "");
    parts.emplace_back(fmt::format("xl/worksheets/sheet{}.bin", i + 1), data);
  }
  write_zip(path, parts);
}

// ---- ods --------------------------------------------------------------------------------

namespace {

std::string ods_cell(const TestCell* c) {
  if (c == nullptr) return "<table:table-cell/>";
  switch (c->kind) {
    case TestCell::Kind::Number:
      return fmt::format(R"(<table:table-cell office:value-type="float" office:value="{}"><text:p>{}</text:p></table:table-cell>)",
                         c->value, c->value);
    case TestCell::Kind::Text:
    case TestCell::Kind::Formula:
      return fmt::format(R"(<table:table-cell office:value-type="string"><text:p>{}</text:p></table:table-cell>)",
                         xml_escape(c->value));
    case TestCell::Kind::Bool:
      return fmt::format(R"(<table:table-cell office:value-type="boolean" office:boolean-value="{}"/>)",
                         c->value == "1" ? "true" : "false");
    case TestCell::Kind::Error:
      return fmt::format(R"(<table:table-cell office:value-type="string"><text:p>{}</text:p></table:table-cell>)",
                         xml_escape(c->value));
    case TestCell::Kind::Date:
      return fmt::format(R"(<table:table-cell office:value-type="date" office:date-value="{}"/>)", c->value);
  }
  return {};
}

}  // namespace

void write_ods(const std::string& path, const std::vector<TestSheet>& sheets) {
  std::string content =
      R"(<?xml version="1.0" encoding="UTF-8"?><office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
      R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0">)"
      R"(<office:body><office:spreadsheet>)";
  for (const TestSheet& sheet : sheets) {
    content += fmt::format(R"(<table:table table:name="{}"><table:table-column table:number-columns-repeated="3"/>)",
                           xml_escape(sheet.name));
    std::uint32_t next_row = 0;
    for (const auto& [row, cells] : by_row(sheet)) {
      if (row > next_row)
        content += fmt::format(R"(<table:table-row table:number-rows-repeated="{}"><table:table-cell/></table:table-row>)",
                               row - next_row);
      content += "<table:table-row>";
      std::uint32_t next_column = 0;
      for (const TestCell* c : cells) {
        const std::uint32_t column = position(c->ref).column;
        if (column > next_column)
          content += fmt::format(R"(<table:table-cell table:number-columns-repeated="{}"/>)", column - next_column);
        content += ods_cell(c);
        next_column = column + 1;
      }
      // Trailing empty cells as office suites write them, repeated to the sheet's edge.
      content += R"(<table:table-cell table:number-columns-repeated="16381"/></table:table-row>)";
      next_row = row + 1;
    }
    content += R"(<table:table-row table:number-rows-repeated="1048000"><table:table-cell table:number-columns-repeated="1024"/></table:table-row>)";
    content += "</table:table>";
  }
  content += "</office:spreadsheet></office:body></office:document-content>";
  write_zip(path, {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", content}});
}

// ---- xls --------------------------------------------------------------------------------

namespace {

std::string biff(std::uint16_t type, const std::string& payload) {
  std::string r;
  put_u16(r, type);
  put_u16(r, static_cast<std::uint16_t>(payload.size()));
  return r + payload;
}

std::string biff_bof(std::uint16_t kind) {
  std::string p;
  put_u16(p, 0x0600);
  put_u16(p, kind);
  put_u16(p, 0x0DBB);
  put_u16(p, 0x07CC);
  put_u32(p, 0);
  put_u32(p, 0x06);
  return biff(0x0809, p);
}

std::string biff_xf(std::uint16_t format) {
  std::string p;
  put_u16(p, 0);       // font
  put_u16(p, format);  // number format
  put_u16(p, 0x0001);  // locked cell
  p.append(14, '\0');
  return biff(0x00E0, p);
}

std::string biff_sheet(const TestSheet& sheet, const std::vector<std::string>& strings) {
  std::uint32_t rows = 0;
  std::uint16_t columns = 0;
  for (const TestCell& c : sheet.cells) {
    rows = std::max(rows, position(c.ref).row + 1);
    columns = std::max<std::uint16_t>(columns, static_cast<std::uint16_t>(position(c.ref).column + 1));
  }
  std::string out = biff_bof(0x0010);
  std::string dim;
  put_u32(dim, 0);
  put_u32(dim, std::max(rows, sheet.claimed_rows));
  put_u16(dim, 0);
  put_u16(dim, columns);
  put_u16(dim, 0);
  out += biff(0x0200, dim);
  for (const TestCell& c : sheet.cells) {
    const At at = position(c.ref);
    std::string p;
    put_u16(p, static_cast<std::uint16_t>(at.row));
    put_u16(p, static_cast<std::uint16_t>(at.column));
    switch (c.kind) {
      case TestCell::Kind::Number:
      case TestCell::Kind::Date:
        put_u16(p, c.kind == TestCell::Kind::Date ? 17 : 16);  // the two cell XFs after the style XFs
        put_f64(p, std::stod(c.value));
        out += biff(0x0203, p);
        break;
      case TestCell::Kind::Text:
      case TestCell::Kind::Formula:
        put_u16(p, 0);
        put_u32(p, static_cast<std::uint32_t>(string_index(strings, c.value)));
        out += biff(0x00FD, p);
        break;
      case TestCell::Kind::Bool:
      case TestCell::Kind::Error:
        put_u16(p, 16);
        put_u8(p, c.kind == TestCell::Kind::Bool ? static_cast<std::uint8_t>(c.value == "1") : error_code(c.value));
        put_u8(p, c.kind == TestCell::Kind::Error);
        out += biff(0x0205, p);
        break;
    }
  }
  return out + biff(0x000A, "");
}

// One stream named "Workbook" in a version 3 compound document: the FAT in sector 0, the
// directory in sector 1, the stream from sector 2 on (kept above the mini-stream cut-off).
// With `mini`, a stream below 4096 bytes goes to the root entry's mini stream instead: the mini
// allocation table in sector 2, the mini stream from sector 3 on.
std::string compound_document(std::string stream, bool mini = false) {
  if (!mini && stream.size() < 4096) stream.append(4096 - stream.size(), '\0');
  const std::uint32_t stream_size = static_cast<std::uint32_t>(stream.size());
  const std::uint32_t mini_sectors = (stream_size + 63) / 64;
  if (mini) stream.append(mini_sectors * 64 - stream.size(), '\0');
  const std::uint32_t first = mini ? 3 : 2;
  const std::uint32_t sectors = static_cast<std::uint32_t>((stream.size() + 511) / 512);
  std::string header;
  header += std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  header.append(16, '\0');
  put_u16(header, 0x003E);
  put_u16(header, 0x0003);
  put_u16(header, 0xFFFE);
  put_u16(header, 9);
  put_u16(header, 6);
  header.append(6, '\0');
  put_u32(header, 0);           // directory sectors (v3)
  put_u32(header, 1);           // FAT sectors
  put_u32(header, 1);           // first directory sector
  put_u32(header, 0);           // transaction signature
  put_u32(header, 0x1000);                   // mini stream cut-off
  put_u32(header, mini ? 2 : 0xFFFFFFFE);    // mini FAT
  put_u32(header, mini ? 1 : 0);
  put_u32(header, 0xFFFFFFFE);  // no DIFAT sectors
  put_u32(header, 0);
  put_u32(header, 0);  // DIFAT[0]: the FAT is sector 0
  for (int i = 1; i < 109; ++i) put_u32(header, 0xFFFFFFFF);
  std::string fat;
  put_u32(fat, 0xFFFFFFFD);
  put_u32(fat, 0xFFFFFFFE);
  if (mini) put_u32(fat, 0xFFFFFFFE);
  for (std::uint32_t i = 0; i < sectors; ++i) put_u32(fat, i + 1 == sectors ? 0xFFFFFFFE : first + i + 1);
  while (fat.size() < 512) put_u32(fat, 0xFFFFFFFF);
  auto entry = [](const std::string& name, std::uint8_t type, std::uint32_t child, std::uint32_t start, std::uint32_t size) {
    std::string e;
    for (char c : name) put_u16(e, static_cast<std::uint8_t>(c));
    e.append(64 - e.size(), '\0');
    put_u16(e, name.empty() ? 0 : static_cast<std::uint16_t>((name.size() + 1) * 2));
    put_u8(e, type);
    put_u8(e, 1);
    put_u32(e, 0xFFFFFFFF);
    put_u32(e, 0xFFFFFFFF);
    put_u32(e, child);
    e.append(16 + 4 + 16, '\0');
    put_u32(e, start);
    put_u32(e, size);
    put_u32(e, 0);
    return e;
  };
  std::string directory =
      entry("Root Entry", 5, 1, mini ? first : 0xFFFFFFFE, mini ? static_cast<std::uint32_t>(stream.size()) : 0) +
      entry("Workbook", 2, 0xFFFFFFFF, mini ? 0 : first, stream_size) + entry("", 0, 0xFFFFFFFF, 0, 0) +
      entry("", 0, 0xFFFFFFFF, 0, 0);
  std::string mini_fat;
  if (mini) {
    for (std::uint32_t i = 0; i < mini_sectors; ++i) put_u32(mini_fat, i + 1 == mini_sectors ? 0xFFFFFFFE : i + 1);
    while (mini_fat.size() < 512) put_u32(mini_fat, 0xFFFFFFFF);
  }
  stream.append(sectors * 512 - stream.size(), '\0');
  return header + fat + directory + mini_fat + stream;
}

}  // namespace

namespace {

std::string xls_stream(const std::vector<TestSheet>& sheets);

}  // namespace

void write_xls(const std::string& path, const std::vector<TestSheet>& sheets) {
  write_file(path, compound_document(xls_stream(sheets)));
}

void write_small_xls(const std::string& path, const std::vector<TestSheet>& sheets) {
  const std::string stream = xls_stream(sheets);
  ASSERT_LT(stream.size(), 4096u);
  write_file(path, compound_document(stream, true));
}

namespace {

std::string xls_stream(const std::vector<TestSheet>& sheets) {
  std::vector<std::string> strings;
  for (const TestSheet& s : sheets)
    for (const TestCell& c : s.cells)
      if ((c.kind == TestCell::Kind::Text || c.kind == TestCell::Kind::Formula) &&
          std::find(strings.begin(), strings.end(), c.value) == strings.end())
        strings.push_back(c.value);
  std::string globals = biff_bof(0x0005);
  std::string codepage;
  put_u16(codepage, 1200);
  globals += biff(0x0042, codepage);
  globals += biff(0x0022, std::string(2, '\0'));
  for (int i = 0; i < 16; ++i) globals += biff_xf(0);  // the style XFs every workbook starts with
  globals += biff_xf(0) + biff_xf(14);
  std::string sst;
  put_u32(sst, static_cast<std::uint32_t>(strings.size()));
  put_u32(sst, static_cast<std::uint32_t>(strings.size()));
  for (const std::string& s : strings) {
    put_u16(sst, static_cast<std::uint16_t>(s.size()));
    put_u8(sst, 0);
    sst += s;
  }
  // The sheet entries hold stream offsets: lay the globals out once to learn them.
  std::vector<std::string> bodies;
  for (const TestSheet& s : sheets) bodies.push_back(biff_sheet(s, strings));
  std::size_t entries = 0;
  for (const TestSheet& s : sheets) entries += 4 + 8 + s.name.size();
  std::size_t offset = globals.size() + entries + 4 + sst.size() + 4;
  std::string bound;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    std::string p;
    put_u32(p, static_cast<std::uint32_t>(offset));
    put_u8(p, 0);
    put_u8(p, 0);
    put_u8(p, static_cast<std::uint8_t>(sheets[i].name.size()));
    put_u8(p, 0);
    p += sheets[i].name;
    bound += biff(0x0085, p);
    offset += bodies[i].size();
  }
  std::string stream = globals + bound + biff(0x00FC, sst) + biff(0x000A, "");
  for (const std::string& b : bodies) stream += b;
  return stream;
}

}  // namespace

// ---- hand-made zip ------------------------------------------------------------------------

namespace {

std::uint32_t crc32_of(std::string_view data) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (char ch : data) {
    crc ^= static_cast<std::uint8_t>(ch);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Bits of a deflate stream, least significant first; Huffman codes go in most significant first.
class BitWriter {
 public:
  void bits(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) push((value >> i) & 1u);
  }
  void code(std::uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) push((value >> i) & 1u);
  }
  void literal(std::uint8_t byte) {
    if (byte < 144) code(0x30u + byte, 8);
    else code(0x190u + (byte - 144u), 9);
  }
  std::string finish() { return bytes_; }

 private:
  void push(std::uint32_t bit) {
    if (used_ == 0) bytes_.push_back('\0');
    bytes_.back() = static_cast<char>(bytes_.back() | (bit << used_));
    used_ = (used_ + 1) % 8;
  }
  std::string bytes_;
  int used_ = 0;
};

// One fixed-Huffman block: the literals, then copies of the last `unit` bytes 258 at a time.
std::string deflate_repeat(const std::string& prefix, const std::string& unit, std::uint64_t total) {
  BitWriter w;
  w.bits(1, 1);  // final block
  w.bits(1, 2);  // fixed codes
  for (char c : prefix + unit) w.literal(static_cast<std::uint8_t>(c));
  std::uint64_t produced = prefix.size() + unit.size();
  const std::uint32_t distance = static_cast<std::uint32_t>(unit.size());  // 1..8
  while (produced + 258 <= total) {
    w.code(0xC5, 8);  // length 258
    if (distance <= 4) {
      w.code(distance - 1, 5);
    } else {
      w.code(distance <= 6 ? 4 : 5, 5);
      w.bits((distance - 1) & 1u, 1);
    }
    produced += 258;
  }
  w.code(0, 7);  // end of block
  return w.finish();
}

void put_local(std::string& out, const std::string& name, std::uint16_t method, std::uint32_t crc,
               std::uint32_t packed, std::uint32_t size) {
  put_u32(out, 0x04034b50);
  put_u16(out, 20);
  put_u16(out, 0);
  put_u16(out, method);
  put_u16(out, 0);
  put_u16(out, 0x21);
  put_u32(out, crc);
  put_u32(out, packed);
  put_u32(out, size);
  put_u16(out, static_cast<std::uint16_t>(name.size()));
  put_u16(out, 0);
  out += name;
}

}  // namespace

void write_zip_with_bomb(const std::string& path, const Parts& stored, const DeflateBomb& bomb) {
  struct Entry {
    std::string name;
    std::uint16_t method;
    std::uint32_t crc;
    std::string data;
    std::uint32_t size;
    std::uint32_t offset = 0;
  };
  std::vector<Entry> entries;
  for (const auto& [name, content] : stored)
    if (name != bomb.name)
      entries.push_back({name, 0, crc32_of(content), content, static_cast<std::uint32_t>(content.size())});
  entries.push_back({bomb.name, 8, 0, deflate_repeat(bomb.prefix, bomb.unit, bomb.inflated_bytes), bomb.declared_bytes});
  std::string out;
  for (Entry& e : entries) {
    e.offset = static_cast<std::uint32_t>(out.size());
    put_local(out, e.name, e.method, e.crc, static_cast<std::uint32_t>(e.data.size()), e.size);
    out += e.data;
  }
  const std::uint32_t directory = static_cast<std::uint32_t>(out.size());
  for (const Entry& e : entries) {
    put_u32(out, 0x02014b50);
    put_u16(out, 20);
    put_u16(out, 20);
    put_u16(out, 0);
    put_u16(out, e.method);
    put_u16(out, 0);
    put_u16(out, 0x21);
    put_u32(out, e.crc);
    put_u32(out, static_cast<std::uint32_t>(e.data.size()));
    put_u32(out, e.size);
    put_u16(out, static_cast<std::uint16_t>(e.name.size()));
    put_u16(out, 0);
    put_u16(out, 0);
    put_u16(out, 0);
    put_u16(out, 0);
    put_u32(out, 0);
    put_u32(out, e.offset);
    out += e.name;
  }
  const std::uint32_t directory_size = static_cast<std::uint32_t>(out.size()) - directory;
  put_u32(out, 0x06054b50);
  put_u16(out, 0);
  put_u16(out, 0);
  put_u16(out, static_cast<std::uint16_t>(entries.size()));
  put_u16(out, static_cast<std::uint16_t>(entries.size()));
  put_u32(out, directory_size);
  put_u32(out, directory);
  put_u16(out, 0);
  write_file(path, out);
}

// ---- pdf --------------------------------------------------------------------------------

std::string pdf_document(const std::vector<std::string>& page_texts, std::optional<std::string> info) {
  std::vector<std::string> objects;  // object n is objects[n - 1]
  const std::size_t pages = page_texts.size();
  // 1 catalog, 2 page tree, 3 font, then per page its page object and content stream.
  std::string kids;
  for (std::size_t i = 0; i < pages; ++i) kids += fmt::format("{} 0 R ", 4 + 2 * i);
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (std::size_t i = 0; i < pages; ++i) {
    const std::string stream =
        page_texts[i].empty() ? std::string() : fmt::format("BT /F1 24 Tf 72 700 Td ({}) Tj ET", page_texts[i]);
    objects.push_back(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                                  "/Resources << /Font << /F1 3 0 R >> >> /Contents {} 0 R >>",
                                  5 + 2 * i));
    objects.push_back(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", stream.size(), stream));
  }
  if (info) objects.push_back(fmt::format("<< {} >>", *info));
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  const std::size_t xref = out.size();
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  for (std::size_t o : offsets) out += fmt::format("{:010} 00000 n \n", o);
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R{} >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1,
                     info ? fmt::format(" /Info {} 0 R", objects.size()) : std::string(), xref);
  return out;
}

}  // namespace verided::nodes::file::testing
