"""The file family through the Python face: the default registry offers its types, binary
content reaches Python as bytes, and a written file reads back, by our readers and by
Python's `csv` and `xml.etree`; what a format cannot hold is refused."""

import csv
import json
import math
import re
import tomllib
import xml.etree.ElementTree as ET

import pytest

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


# ---- round trips: each writer's file read back by Python's own reader and by ours ----

DOCUMENT_ROUND_TRIPS = [
    {"big": 2**63 - 1, "neg": -0.0, "tiny": 5e-324, "huge": 1e300},
    {"s": "a\x00b\x1f\ud7ff\ue000\ufffe\n\r\t\"\\", "k\n": 1, "": 2, "a.b": 3},
    {"nested": {"empty": {}, "list": [[], {}, [1, "x", {"a": True}]]}},
    {"tables": [{"a": 1}, {"b": {"c": 2}}], "mixed": [{"a": 1}, 2]},
]
PEER_READERS = {"json": lambda raw: json.loads(raw), "toml": lambda raw: tomllib.loads(raw.decode())}


@pytest.mark.parametrize("extension", ["json", "toml"])
@pytest.mark.parametrize("document", DOCUMENT_ROUND_TRIPS)
def test_written_documents_read_back_equal(tmp_path, extension, document):
    target = tmp_path / f"out.{extension}"
    run_one("FileWriterNode", {"path": str(target), "content": document})
    assert PEER_READERS[extension](target.read_bytes()) == document
    assert run_one("FileReaderNode", {"path": str(target)})["content"] == document


def test_toml_writes_the_floats_json_has_no_form_for(tmp_path):
    target = tmp_path / "out.toml"
    run_one("FileWriterNode", {"path": str(target), "content": {"up": math.inf, "down": -math.inf, "nan": math.nan}})
    for back in (tomllib.loads(target.read_text()), run_one("FileReaderNode", {"path": str(target)})["content"]):
        assert back["up"] == math.inf and back["down"] == -math.inf and math.isnan(back["nan"])


@pytest.mark.parametrize("content,error", [
    ({"a": [1, math.nan]}, 'JSON serialization failed: NaN at "/a/1" has no JSON form'),
    ({"a": {"b": math.inf}}, 'JSON serialization failed: inf at "/a/b" has no JSON form'),
    (-math.inf, 'JSON serialization failed: -inf at "" has no JSON form'),
])
def test_json_refuses_floats_it_cannot_hold(tmp_path, content, error):
    target = tmp_path / "out.json"
    with pytest.raises(Exception, match=re.escape(error)):
        run_one("FileWriterNode", {"path": str(target), "content": content})
    assert not target.exists()


CSV_ROUND_TRIPS = [
    # (delimiter, rows written, header read back, rows read back)
    (",", [{"b": "x", "a": 1}, {"a": 2, "c": "late"}], ["a", "b", "c"],
     [{"a": "1", "b": "x", "c": ""}, {"a": "2", "b": "", "c": "late"}]),
    ("\t", [{"a": "1"}, {"z": "only here"}, {"a": "3", "m": "m"}], ["a", "z", "m"],
     [{"a": "1", "z": "", "m": ""}, {"a": "", "z": "only here", "m": ""}, {"a": "3", "z": "", "m": "m"}]),
    (";", [{"k": "a;b", "q": 'say "hi"'}, {"k": "line\nbreak", "r": "cr\rhere", "q": None}], ["k", "q", "r"],
     [{"k": "a;b", "q": 'say "hi"', "r": ""}, {"k": "line\nbreak", "q": "", "r": "cr\rhere"}]),
    ("|", [{"only": ""}, {"only": "", "t": True}], ["only", "t"], [{"only": "", "t": ""}, {"only": "", "t": "true"}]),
]


@pytest.mark.parametrize("delimiter,rows,header,back", CSV_ROUND_TRIPS)
def test_csv_writes_every_key_of_every_row(tmp_path, delimiter, rows, header, back):
    target = tmp_path / "out.csv"
    config = {"delimiter": delimiter}
    written = run_one("CSVProcessorNode", {"action": "write", "data": rows, "dest_path": str(target)}, config)
    assert written["columns"] == header
    with open(target, newline="", encoding="utf-8") as f:
        peer = csv.DictReader(f, delimiter=delimiter)
        assert [dict(r) for r in peer] == back and peer.fieldnames == header
    ours = run_one("CSVProcessorNode", {"action": "read", "source_path": str(target)}, config)
    assert ours["rows"] == back


@pytest.mark.parametrize("config,rows,error", [
    ({}, [{"a": 1}, "loose text"], "failed to write CSV row: row 2 is string, not an object"),
    ({}, [{"a": 1}, None], "failed to write CSV row: row 2 is null, not an object"),
    ({"delimiter": '"'}, [{"a": 1}], "invalid CSV delimiter"),
    ({"delimiter": "\n"}, [{"a": 1}], "invalid CSV delimiter"),
])
def test_csv_refuses_what_no_reader_could_get_back(tmp_path, config, rows, error):
    target = tmp_path / "out.csv"
    with pytest.raises(Exception, match=re.escape(error)):
        run_one("CSVProcessorNode", {"action": "write", "data": rows, "dest_path": str(target)}, config)
    assert not target.exists()


XML_NS = "http://www.w3.org/XML/1998/namespace"


def etree_document(path):
    """A document read by xml.etree, in the shape our reader gives: prefixes as written,
    namespace declarations as "@xmlns:p" members, text trimmed, same-named siblings as a
    list. An element without attributes, children or text is None (etree cannot tell
    `<a/>` from `<a></a>`)."""
    prefixes = {XML_NS: "xml"}
    declared, stack, document = [], [], {}

    def qualified(name):
        if not name.startswith("{"):
            return name
        uri, local = name[1:].split("}")
        return f"{prefixes[uri]}:{local}" if prefixes[uri] else local

    def insert(members, name, value):
        if name not in members:
            members[name] = value
        elif isinstance(members[name], list):
            members[name].append(value)
        else:
            members[name] = [members[name], value]

    for event, item in ET.iterparse(path, events=("start-ns", "start", "end")):
        if event == "start-ns":
            prefixes[item[1]] = item[0]
            declared.append(item)
        elif event == "start":
            members = {("@xmlns:" + p if p else "@xmlns"): uri for p, uri in declared}
            members.update({"@" + qualified(k): v for k, v in item.attrib.items()})
            declared = []
            stack.append(members)
        else:
            members = stack.pop()
            text = ((item.text or "") + "".join(child.tail or "" for child in item)).strip()
            if text:
                members["#text"] = text
            value = text if list(members) == ["#text"] else (members or None)
            insert(stack[-1] if stack else document, qualified(item.tag), value)
    return document


def without_empty_objects(value):
    if isinstance(value, dict):
        return {k: without_empty_objects(v) for k, v in value.items()} or None
    if isinstance(value, list):
        return [without_empty_objects(v) for v in value]
    return value


def generate_xml(data):
    return run_one("XMLParserNode", {"operation": "generate", "data": data})


XML_ROUND_TRIPS = [
    # (data written, the document read back)
    ({"r": {"@n": 5, "@ok": True, "@f": 2.5, "#text": 7}}, {"r": {"@n": "5", "@ok": "true", "@f": "2.5", "#text": "7"}}),
    ({"r": {"@a": "x\ny\tz\r\nw", "#text": "l1\r\nl2\rl3"}}, {"r": {"@a": "x\ny\tz\r\nw", "#text": "l1\r\nl2\rl3"}}),
    ({"r": {"@a": "<&>\"'", "b": "<&>]]>", "c": "&amp;"}}, {"r": {"@a": "<&>\"'", "b": "<&>]]>", "c": "&amp;"}}),
    ({"ns:r": {"@xmlns:ns": "urn:x", "@ns:at": "v", "ns:b": {"ns:c": "1"}}},
     {"ns:r": {"@xmlns:ns": "urn:x", "@ns:at": "v", "ns:b": {"ns:c": "1"}}}),
    ({"r": {"@xml:lang": "en", "#text": "hi"}}, {"r": {"@xml:lang": "en", "#text": "hi"}}),
    ({"r": {"@xmlns": "urn:d", "@xmlns:p": "urn:p", "@a": "1", "@p:a": "2", "c": {"@xmlns": "", "d": "x"}}},
     {"r": {"@xmlns": "urn:d", "@xmlns:p": "urn:p", "@a": "1", "@p:a": "2", "c": {"@xmlns": "", "d": "x"}}}),
    ({"r": {"items": {"i": [1, 2, {"@k": "3"}]}}}, {"r": {"items": {"i": ["1", "2", {"@k": "3"}]}}}),
    ({"r": {}}, {"r": {}}),
    ({"r": None}, {"r": None}),
    ({"r": {"e": {}, "n": None}}, {"r": {"e": {}, "n": None}}),
    ({"r": "\u00e9 \u00fc \U0001d11e \x7f \x85 end"}, {"r": "\u00e9 \u00fc \U0001d11e \x7f \x85 end"}),
    ({"r": -0.5}, {"r": "-0.5"}),
    ({"\u65e5\u672c": {"\u0e01": "x", "\u00e9t\u00e9": "y"}}, {"\u65e5\u672c": {"\u0e01": "x", "\u00e9t\u00e9": "y"}}),
]


@pytest.mark.parametrize("data,back", XML_ROUND_TRIPS)
def test_generated_xml_reads_back_equal(tmp_path, data, back):
    generated = generate_xml(data)
    assert generated["success"] is True, generated.get("error")
    target = tmp_path / "out.xml"
    run_one("FileWriterNode", {"path": str(target), "content": generated["result"]})
    assert etree_document(str(target)) == without_empty_objects(back)
    content = run_one("FileReaderNode", {"path": str(target)})["content"]
    ours = run_one("XMLParserNode", {"operation": "parse", "content": content})
    assert ours["success"] is True and ours["result"] == back


XML_REFUSALS = [
    ({"r": "a\x01b"}, 'the text of element "r" holds U+0001, which XML cannot hold'),
    ({"r": "a\x00b"}, "holds U+0000"),
    ({"r": "a\ufffeb"}, "holds U+FFFE"),
    ({"r": {"@a": "\x1f"}}, 'attribute "a" of element "r" holds U+001F'),
    ({"r": {"#text": "\x0b"}}, "holds U+000B"),
    ({"a": 1, "b": 2}, 'the data object has 2 members ["a", "b"]; a document has one root element'),
    ({"a": [1, 2]}, 'the root element "a" is an array; a document has one root element'),
    ({}, "the data object is empty; a document has one root element"),
    ({"ns:a": 1}, 'the prefix "ns" of element "ns:a" has no namespace declared ("@xmlns:ns")'),
    ({"r": {"@p:x": "1"}}, 'the prefix "p" of attribute "p:x" has no namespace declared'),
    ({"r": {"@xmlns:p": "urn:p", "p:in": {"q:out": 1}}}, 'the prefix "q" of element "q:out"'),
    ({"r": {"@xmlns:p": ""}}, "is empty, which XML 1.0 cannot hold"),
    ({"r": {"@xmlns:xml": "urn:o"}}, "binds a reserved prefix or namespace"),
    ({"r": {"@xmlns:xmlns": "urn:o"}}, 'declares the reserved prefix "xmlns"'),
    ({"r": {"@xmlns:p": "urn:x", "@xmlns:q": "urn:x", "@p:a": 1, "@q:a": 2}}, "are one name in the namespace"),
    ({"a:b:c": 1}, 'invalid element name "a:b:c": a qualified name is prefix:local'),
    ({"\U0001f600": 1}, "a name only XML 1.0's fifth edition allows, which many readers refuse"),
    ({"r": {"@\uff21": 1}}, 'invalid attribute name "\uff21"'),
    ({"r": b"\x00\x01"}, 'element "r" holds bytes'),
    ({"r": {"l": []}}, 'element "l" is an empty array'),
    ({"r": {"l": [[1], 2]}}, 'element "l" holds an array inside an array'),
    ({"r": {"@a": None}}, 'attribute "a" of element "r" is null'),
    ({"r": {"@a": [1]}}, 'attribute "a" of element "r" is array'),
    ({"r": {"#text": {"x": 1}}}, '"#text" of element "r" is object'),
]


@pytest.mark.parametrize("data,error", XML_REFUSALS)
def test_xml_generation_refuses_what_no_reader_reads(data, error):
    generated = generate_xml(data)
    assert generated["success"] is False and generated["result"] is None
    assert generated["error"].startswith("XML generation error: ") and error in generated["error"]


# XML's white space is space, tab, CR and LF; every other character is text and stays.
@pytest.mark.parametrize("document,expected", [
    ("<a> \t\r\n100\n </a>", {"a": "100"}),
    ("<a>100\xa0</a>", {"a": "100\xa0"}),
    ("<a>\xa0</a>", {"a": "\xa0"}),
    ("<a>\u2028x\u2029</a>", {"a": "\u2028x\u2029"}),
    ("<a>\u3000\u0085\u2003</a>", {"a": "\u3000\u0085\u2003"}),
    ("<a k='v'><![CDATA[\xa0]]></a>", {"a": {"@k": "v", "#text": "\xa0"}}),
    ("<r><a>\xa0</a><a> 1 </a></r>", {"r": {"a": ["\xa0", "1"]}}),
])
def test_parsed_text_keeps_white_space_xml_does_not_trim(document, expected):
    ours = run_one("XMLParserNode", {"operation": "parse", "content": document})
    assert ours == {"result": expected, "success": True}
    assert ours["result"] == etree_document_text(document)


def etree_document_text(document):
    root = ET.fromstring(document)

    def value(e):
        text = (e.text or "") + "".join(c.tail or "" for c in e)
        text = text.strip(" \t\r\n")
        members = {"@" + k: v for k, v in e.attrib.items()}
        for c in e:
            v = value(c)
            if c.tag in members:
                members[c.tag] = (members[c.tag] if isinstance(members[c.tag], list) else [members[c.tag]]) + [v]
            else:
                members[c.tag] = v
        if text:
            members["#text"] = text
        return text if list(members) == ["#text"] else members

    return {root.tag: value(root)}


def test_a_document_of_other_white_space_is_no_document():
    ours = run_one("XMLParserNode", {"operation": "parse", "content": "\xa0\u3000"})
    assert ours["success"] is False and ours["error"].startswith("XML parse error: ")


@pytest.mark.parametrize("document", [
    '<a x="&lt;&amp;&gt;&quot;&apos;"/>',
    '<a x="&#10;&#9;&#13;&#x41;"/>',
    '<a x="one\ntwo\tthree\r\nfour"/>',
    "<a x='\"' y=\"'\">t</a>",
    "<a><b><![CDATA[<kept> & ]]>x</b><!-- dropped --></a>",
])
def test_parsed_documents_match_etree(tmp_path, document):
    target = tmp_path / "in.xml"
    target.write_bytes(document.encode())
    ours = run_one("XMLParserNode", {"operation": "parse", "content": document})
    assert ours["result"] == etree_document(str(target))


# ---- a path holding a control is refused before the file system is touched ----

# Each node and the input that names its path, with the rest of a call that would succeed.
PATH_INPUTS = [
    ("FileReaderNode", "path", {}),
    ("FileWriterNode", "path", {"content": "x"}),
    ("DirectoryReaderNode", "path", {}),
    ("CSVProcessorNode", "source_path", {"action": "read"}),
    ("CSVProcessorNode", "dest_path", {"action": "write", "data": [{"a": 1}]}),
    ("ExcelReaderNode", "file_path", {}),
    ("PDFReaderNode", "file_path", {}),
]


@pytest.mark.parametrize("node_type, name, rest", PATH_INPUTS, ids=[f"{n}.{i}" for n, i, _ in PATH_INPUTS])
@pytest.mark.parametrize("suffix", ["\x00.txt", "\x00/../pub/x", "\x1b[0m", "\n"], ids=["NUL", "NUL dotdot", "ANSI", "newline"])
def test_a_path_holding_a_control_is_refused_before_any_file_is_touched(tmp_path, node_type, name, rest, suffix):
    secret = tmp_path / "secret.txt"
    secret.write_text("s3cret")
    with pytest.raises(RuntimeError) as refused:
        run_one(node_type, {name: str(secret) + suffix, **rest})
    assert f"invalid input '{name}': expected a path without control characters, got a control character" in str(
        refused.value)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["secret.txt"]  # nothing created beside it


def test_a_writer_path_with_a_nul_creates_no_directory(tmp_path):
    # The NUL would end the path at "evil.txt": the directory step would create it outside "out".
    target = f"{tmp_path}/evil.txt\x00/../out/x"
    with pytest.raises(RuntimeError, match="without control characters"):
        run_one("FileWriterNode", {"path": target, "content": "x"})
    assert list(tmp_path.iterdir()) == []
