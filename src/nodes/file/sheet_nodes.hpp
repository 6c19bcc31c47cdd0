// The spreadsheet and PDF reader nodes of the file family: `ExcelReaderNode` reads one
// sheet of an xlsx, xlsm, xlam, xls, xla, xlsb or ods workbook into rows of objects, and
// `PDFReaderNode` extracts the text of a PDF's pages and its document information. Both do
// their file work on the blocking pool. Registration is safe from any thread the registry
// allows.
#pragma once

#include "workflow/node_registry.hpp"

namespace verided::nodes::file {

void register_excel_reader_node(workflow::NodeRegistry& registry);
void register_pdf_reader_node(workflow::NodeRegistry& registry);

}  // namespace verided::nodes::file
