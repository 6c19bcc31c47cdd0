"""The spreadsheet and PDF reader nodes through the Python face: the default registry offers
them, and workflows read a workbook and a PDF document written here."""

import zipfile

import pytest

import verided

MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG_NS = "http://schemas.openxmlformats.org/package/2006/relationships"


def write_workbook_parts(path, sheet_name, sheet_xml):
    # Inline strings, no shared strings or styles part: the least a workbook needs.
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("_rels/.rels",
                   f'<Relationships xmlns="{PKG_NS}"><Relationship Id="r1" '
                   f'Type="{REL_NS}/officeDocument" Target="xl/workbook.xml"/></Relationships>')
        z.writestr("xl/workbook.xml",
                   f'<workbook xmlns="{MAIN_NS}" xmlns:r="{REL_NS}"><sheets>'
                   f'<sheet name="{sheet_name}" sheetId="1" r:id="s1"/></sheets></workbook>')
        z.writestr("xl/_rels/workbook.xml.rels",
                   f'<Relationships xmlns="{PKG_NS}"><Relationship Id="s1" '
                   f'Type="{REL_NS}/worksheet" Target="worksheets/sheet1.xml"/></Relationships>')
        z.writestr("xl/worksheets/sheet1.xml", sheet_xml)


def write_workbook(path):
    write_workbook_parts(path, "Stock",
                         f'<worksheet xmlns="{MAIN_NS}"><sheetData>'
                         '<row r="1"><c r="A1" t="inlineStr"><is><t>item</t></is></c>'
                         '<c r="B1" t="inlineStr"><is><t>count</t></is></c></row>'
                         '<row r="2"><c r="A2" t="inlineStr"><is><t>bolt</t></is></c><c r="B2"><v>12</v></c></row>'
                         '<row r="3"><c r="A3" t="inlineStr"><is><t>nut</t></is></c><c r="B3"><v>0.5</v></c></row>'
                         '</sheetData></worksheet>')

def pdf_bytes(text):
    stream = f"BT /F1 24 Tf 72 700 Td ({text}) Tj ET".encode()
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
        b"/Resources << /Font << /F1 3 0 R >> >> /Contents 5 0 R >>",
        b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream",
        b"<< /Title (Inventory) >>",
    ]
    out = b"%PDF-1.4\n"
    offsets = []
    for i, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R /Info 6 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return out


def run_one(node_type, config, inputs):
    registry = verided.NodeRegistry()
    builder = verided.WorkflowBuilder()
    builder.add_node(node_type, "read", config)
    runtime = verided.Runtime(registry)
    return runtime.execute(builder.build(registry), inputs)["results"]["read"]


def test_default_registry_offers_both_readers():
    registry = verided.NodeRegistry()
    assert registry.has_type("ExcelReaderNode")
    assert registry.has_type("PDFReaderNode")


def test_workbook_rows_reach_python(tmp_path):
    path = tmp_path / "stock.xlsx"
    write_workbook(path)
    out = run_one("ExcelReaderNode", {}, {"file_path": str(path)})
    assert out["headers"] == ["item", "count"]
    assert out["data"] == [{"item": "bolt", "count": 12}, {"item": "nut", "count": 0.5}]
    assert out["row_count"] == 2
    assert out["sheet_names"] == ["Stock"]


def test_pdf_text_and_information_reach_python(tmp_path):
    path = tmp_path / "inventory.pdf"
    path.write_bytes(pdf_bytes("Bolts and nuts"))
    out = run_one("PDFReaderNode", {"extract_metadata": True}, {"file_path": str(path)})
    assert out["page_count"] == 1
    assert "Bolts and nuts" in out["text"]
    assert out["pages"][0]["page_number"] == 1
    assert out["metadata"] == {"Title": "Inventory"}


def write_one_cell_workbook(path, cell_xml):
    """A workbook whose sheet has a header "h" and one inline-string cell of raw bytes."""
    write_workbook_parts(path, "S",
                         f'<worksheet xmlns="{MAIN_NS}"><sheetData>'
                         '<row r="1"><c r="A1" t="inlineStr"><is><t>h</t></is></c></row>'
                         '<row r="2"><c r="A2" t="inlineStr"><is><t>'.encode() + cell_xml
                         + b'</t></is></c></row></sheetData></worksheet>')

@pytest.mark.parametrize("cell_xml", [
    b"<![CDATA[\xe0\x80\xaf]]>",
    b"<![CDATA[\xf0\x80\x80\xaf]]>",
    b"<![CDATA[\xc0\x80]]>",
    b"<![CDATA[\xed\xa0\x80]]>",
    b"\xe0\x80\xaf",
    b"\xff",
], ids=["overlong-3-in-cdata", "overlong-4-in-cdata", "overlong-2-in-cdata", "surrogate-in-cdata",
        "overlong-3-in-text", "stray-byte"])
def test_workbook_text_that_is_not_utf8_is_refused(tmp_path, cell_xml):
    path = tmp_path / "bad.xlsx"
    write_one_cell_workbook(path, cell_xml)
    with pytest.raises(RuntimeError, match=r"part 'xl/worksheets/sheet1\.xml': (text is not UTF-8|Input is not "
                                           r"proper UTF-8)"):
        run_one("ExcelReaderNode", {}, {"file_path": str(path)})


def test_workbook_text_keeps_its_white_space(tmp_path):
    path = tmp_path / "spaces.xlsx"
    write_one_cell_workbook(path, " \u00a0x\u3000 <![CDATA[\u2028]]>".encode())
    assert run_one("ExcelReaderNode", {}, {"file_path": str(path)})["data"] == [{"h": " \u00a0x\u3000 \u2028"}]
