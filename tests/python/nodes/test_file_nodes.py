"""The file family through the Python face: the default registry offers its types, binary
content reaches Python as bytes, and a written file reads back."""

import verided

FILE_FAMILY = ["FileReaderNode", "FileWriterNode", "CSVProcessorNode", "DirectoryReaderNode", "XMLParserNode"]


def run_one(node_type, inputs, config=None):
    registry = verided.NodeRegistry()
    builder = verided.WorkflowBuilder()
    builder.add_node(node_type, "n", config or {})
    return verided.Runtime(registry).execute(builder.build(registry), inputs)["results"]["n"]


def test_default_registry_offers_the_file_family():
    registry = verided.NodeRegistry()
    for name in FILE_FAMILY:
        assert registry.has_type(name), name


def test_binary_content_reaches_python_as_bytes(tmp_path):
    blob = tmp_path / "blob"
    blob.write_bytes(b"\x00\x01\xff")
    out = run_one("FileReaderNode", {"path": str(blob)})
    assert out["content"] == b"\x00\x01\xff"
    assert out["format"] == "binary" and out["size_bytes"] == 3


def test_written_json_reads_back(tmp_path):
    target = tmp_path / "deep" / "out.json"
    written = run_one("FileWriterNode", {"path": str(target), "content": {"a": [1, 2.5, None]}})
    assert written["size_bytes"] == len(target.read_bytes())
    assert run_one("FileReaderNode", {"path": str(target)})["content"] == {"a": [1, 2.5, None]}
    assert [p.name for p in target.parent.iterdir()] == ["out.json"]


def test_csv_rows_and_xml_documents(tmp_path):
    rows = run_one("CSVProcessorNode", {"action": "read", "content": "name,age\nAnn,41\n"})
    assert rows["rows"] == [{"age": "41", "name": "Ann"}] and rows["columns"] == ["age", "name"]
    parsed = run_one("XMLParserNode", {"operation": "parse", "content": "<a x='1'>t</a>"})
    assert parsed["result"] == {"a": {"@x": "1", "#text": "t"}} and parsed["success"] is True
