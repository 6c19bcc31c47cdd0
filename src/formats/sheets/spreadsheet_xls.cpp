// The legacy binary workbook reader (xls, xla) on libfreexl. freexl opens by path, so the
// bytes already read within the size limit are handed over through an anonymous memory
// file rather than by reopening the workbook's path.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <optional>

#include <fmt/format.h>
#include <freexl.h>

#include "core/unique_fd.hpp"
#include "formats/sheets/internal/spreadsheet_xls_records.hpp"
#include "formats/sheets/spreadsheet_cells.hpp"

namespace verided::formats::sheets {

namespace {

std::string freexl_error_text(int code) {
  switch (code) {
    case FREEXL_INVALID_CFBF_HEADER:
    case FREEXL_CFBF_INVALID_SIGNATURE: return "not a legacy Excel workbook";
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND: return "no workbook stream in the compound document";
    case FREEXL_INSUFFICIENT_MEMORY: return "insufficient memory";
    case FREEXL_CRAFTED_FILE: return "the workbook is severely corrupted";
    default: return fmt::format("malformed legacy workbook (freexl error {})", code);
  }
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

unsigned number_at(std::string_view text, std::size_t from, std::size_t length) {
  unsigned v = 0;
  if (from + length <= text.size())
    std::from_chars(text.data() + from, text.data() + from + length, v);
  return v;
}

// freexl renders date cells as text; the stored serial number is recovered from it, in the
// workbook's own date system (whose origin is undone, not applied).
double serial_from_text(std::string_view text, int cell_type, bool base_1904) {
  double serial = 0;
  std::size_t time_at = 0;
  if (cell_type != FREEXL_CELL_TIME) {
    const std::int64_t days =
        days_from_civil(number_at(text, 0, 4), number_at(text, 5, 2), number_at(text, 8, 2));
    if (base_1904) {
      serial = static_cast<double>(days - days_from_civil(1904, 1, 1));
    } else {
      serial = static_cast<double>(days - days_from_civil(1899, 12, 30));
      if (serial < 61) serial -= 1;  // Excel counts a 29 February 1900 that never was
    }
    time_at = 11;
  }
  if (cell_type != FREEXL_CELL_DATE) {
    const unsigned seconds = number_at(text, time_at, 2) * 3600 +
                             number_at(text, time_at + 3, 2) * 60 + number_at(text, time_at + 6, 2);
    serial += seconds / 86400.0;
  }
  return serial;
}

class XlsWorkbook final : public Workbook {
 public:
  XlsWorkbook(core::UniqueFd fd, const void* handle) : fd_(std::move(fd)), handle_(handle) {}
  ~XlsWorkbook() override {
    if (handle_ != nullptr) freexl_close(handle_);
  }

  Result<void, std::string> load(const ReadLimits& limits, XlsRecordScan scan) {
    limits_ = limits;
    unsigned int count = 0;
    int rc = freexl_get_info(handle_, FREEXL_BIFF_SHEET_COUNT, &count);
    if (rc != FREEXL_OK) return std::unexpected(freexl_error_text(rc));
    unsigned int mode = 0;
    if (freexl_get_info(handle_, FREEXL_BIFF_DATEMODE, &mode) == FREEXL_OK)
      base_1904_ = mode == FREEXL_BIFF_DATEMODE_1904;
    for (unsigned short i = 0; i < count; ++i) {
      const char* name = nullptr;
      rc = freexl_get_worksheet_name(handle_, i, &name);
      if (rc != FREEXL_OK) return std::unexpected(freexl_error_text(rc));
      names_.emplace_back(name != nullptr ? name : "");
    }
    // Sheets are numbered as freexl numbers them: among worksheets or among all entries.
    if (scan.worksheet_entries == names_.size())
      typed_ = std::move(scan.typed_cells_worksheets);
    else if (scan.sheet_entries == names_.size())
      typed_ = std::move(scan.typed_cells_all);
    return {};
  }

  const std::vector<std::string>& sheet_names() const override { return names_; }

  Result<SheetGrid, std::string> read_sheet(std::size_t index) override {
    int rc = freexl_select_active_worksheet(handle_, static_cast<unsigned short>(index));
    if (rc != FREEXL_OK) return std::unexpected(freexl_error_text(rc));
    unsigned int rows = 0;
    unsigned short columns = 0;
    rc = freexl_worksheet_dimensions(handle_, &rows, &columns);
    if (rc != FREEXL_OK) return std::unexpected(freexl_error_text(rc));
    std::map<std::pair<std::uint32_t, std::uint32_t>, const Cell*> typed;
    for (const XlsTypedCell& t : typed_)
      if (t.sheet == index) typed[{t.row, t.column}] = &t.cell;
    GridBuilder grid(limits_.max_cells);
    // A sheet may claim rows without columns (no cells): its rows are not walked one by one.
    if (columns == 0) rows = 0;
    for (unsigned int r = 0; r < rows; ++r) {
      for (unsigned short c = 0; c < columns; ++c) {
        FreeXL_CellValue value;
        rc = freexl_get_cell_value(handle_, r, c, &value);
        if (rc != FREEXL_OK) return std::unexpected(freexl_error_text(rc));
        // freexl reports Boolean and error cells as integers; their records say what they are.
        auto known = typed.find({r, c});
        auto put = grid.put(r, c, known != typed.end() ? *known->second : to_cell(value));
        if (!put) return std::unexpected(put.error());
      }
    }
    return grid.finish();
  }

 private:
  Cell to_cell(const FreeXL_CellValue& v) const {
    switch (v.type) {
      case FREEXL_CELL_INT: return std::int64_t{v.value.int_value};
      case FREEXL_CELL_DOUBLE: return v.value.double_value;
      case FREEXL_CELL_TEXT:
      case FREEXL_CELL_SST_TEXT:
        return std::string(v.value.text_value != nullptr ? v.value.text_value : "");
      case FREEXL_CELL_DATE:
      case FREEXL_CELL_DATETIME:
      case FREEXL_CELL_TIME:
        return DateTimeCell{serial_from_text(
            v.value.text_value != nullptr ? v.value.text_value : "", v.type, base_1904_)};
      default: return EmptyCell{};
    }
  }

  core::UniqueFd fd_;  // the memory file freexl reads; closed after freexl lets go of it
  const void* handle_;
  ReadLimits limits_;
  bool base_1904_ = false;
  std::vector<std::string> names_;
  std::vector<XlsTypedCell> typed_;
};

// Every stream freexl might take for the workbook is walked; the first is the one read.
Result<XlsRecordScan, std::string> scan_workbooks(const std::vector<std::string>& streams,
                                                  const ReadLimits& limits) {
  std::optional<XlsRecordScan> first;
  for (const std::string& stream : streams) {
    auto scan = scan_xls_records(stream, limits);
    if (!scan) return std::unexpected(scan.error());
    if (!first) first = std::move(*scan);
  }
  return std::move(*first);
}

}  // namespace

WorkbookResult open_xls(FileBytes data, const ReadLimits& limits) {
  // A compound document starts with its signature; anything else is not worth a memory file.
  static constexpr std::string_view kSignature("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  if (!std::string_view(*data).starts_with(kSignature))
    return std::unexpected(std::string("not a legacy Excel workbook"));
  // freexl allocates every cell a sheet claims as it opens the file: look first.
  auto streams = compound_workbook_streams(*data, limits);
  if (!streams) return std::unexpected(streams.error());
  auto scan = scan_workbooks(*streams, limits);
  if (!scan) return std::unexpected(scan.error());
  core::UniqueFd fd(memfd_create("verided-xls", MFD_CLOEXEC));
  if (!fd)
    return std::unexpected(fmt::format("cannot stage the workbook: {}", std::strerror(errno)));
  std::size_t written = 0;
  while (written < data->size()) {
    const ssize_t n = ::write(fd.get(), data->data() + written, data->size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string reason = std::strerror(errno);
      return std::unexpected(fmt::format("cannot stage the workbook: {}", reason));
    }
    written += static_cast<std::size_t>(n);
  }
  const std::string path = fmt::format("/proc/self/fd/{}", fd.get());
  const void* handle = nullptr;
  const int rc = freexl_open(path.c_str(), &handle);
  if (rc != FREEXL_OK) {
    if (handle != nullptr) freexl_close(handle);
    return std::unexpected(freexl_error_text(rc));
  }
  auto book = std::make_unique<XlsWorkbook>(std::move(fd), handle);
  auto loaded = book->load(limits, std::move(*scan));
  if (!loaded) return std::unexpected(loaded.error());
  return std::unique_ptr<Workbook>(std::move(book));
}

}  // namespace verided::formats::sheets
