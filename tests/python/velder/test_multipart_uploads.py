"""`Multipart` and `UploadFile` received by typed handlers over loopback: lookups, reading,
the representation, refusals, and spill files that live exactly as long as their objects."""

import gc
import glob
import os
import tempfile

import pytest

from verided import Multipart, UploadFile
from typed_support import new_app, serving

BOUNDARY = "b0undary"
HEADERS = {"Content-Type": f"multipart/form-data; boundary={BOUNDARY}"}


def form(*parts):
    out = b""
    for name, filename, data, ctype in parts:
        out += f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"{name}\"".encode()
        if filename is not None:
            out += f"; filename=\"{filename}\"".encode()
        out += b"\r\n"
        if ctype is not None:
            out += f"Content-Type: {ctype}\r\n".encode()
        out += b"\r\n" + data + b"\r\n"
    return out + f"--{BOUNDARY}--\r\n".encode()


def spill_files():
    return set(glob.glob(os.path.join(tempfile.gettempdir(), "verided-velder-upload-*")))


@pytest.fixture(scope="module")
def kept():
    return []


@pytest.fixture(scope="module")
def client(kept):
    app = new_app()

    def inspect_form(m: Multipart):
        tags = m.field("tags")
        doc = m.files()[0]
        try:
            iter(m)
            iterable = True
        except TypeError:
            iterable = False
        with pytest.raises(TypeError):
            m[0]
        return {
            "len": len(m),
            "repr": repr(m),
            "first_tag": tags.read().decode(),
            "same_object": m.fields()[0] is tags,
            "tags": [p.read().decode() for p in m.fields_named("tags")],
            "files": len(m.files()),
            "missing": m.field("missing"),
            "missing_list": m.fields_named("missing"),
            "doc_repr": repr(doc),
            "doc_is_file": doc.is_file(),
            "tag_is_file": tags.is_file(),
            "tag_meta": [tags.filename, tags.content_type, tags.size],
            "iterable": iterable,
        }

    def keep_form(m: Multipart):
        big = m.field("big")
        kept.append(big)
        return {"size": big.size, "ok": big.read() == b"q" * big.size}

    def plain(m: Multipart):
        return {"len": len(m), "repr": repr(m)}

    app.handler_extract("inspect_form", inspect_form)
    app.handler_extract("keep_form", keep_form)
    app.handler_extract("plain", plain)
    with serving(app) as c:
        yield c


def test_lookups_reads_and_representations(client):
    body = form(("tags", None, b"a", None), ("doc", "a.png", b"\x89PNG" + b"\x00" * 1020, "image/png"),
                ("tags", None, b"b", None))
    status, result = client.json("POST", "/api/inspect_form", body, HEADERS)
    assert status == 200, result
    assert result == {
        "len": 3,
        "repr": "Multipart(fields=3)",
        "first_tag": "a",
        "same_object": True,
        "tags": ["a", "b"],
        "files": 1,
        "missing": None,
        "missing_list": [],
        "doc_repr": 'UploadFile(field_name="doc", filename=Some("a.png"), content_type=Some("image/png"), size=1024)',
        "doc_is_file": True,
        "tag_is_file": False,
        "tag_meta": [None, None, 1],
        "iterable": False,
    }


def test_empty_form_and_refused_bodies(client):
    assert client.json("POST", "/api/plain", form(), HEADERS) == (200, {"len": 0, "repr": "Multipart(fields=0)"})
    rejected = {"error": "Request rejected", "code": "INVALID_INPUT"}
    assert client.json("POST", "/api/plain", b"{}", {"Content-Type": "application/json"}) == (400, rejected)
    assert client.json("POST", "/api/plain", form(("f", "..", b"x", None)), HEADERS) == (400, rejected)
    too_many = form(*[(f"f{i}", None, b"v", None) for i in range(1025)])
    assert client.json("POST", "/api/plain", too_many, HEADERS) == (400, rejected)
    exactly = form(*[(f"f{i}", None, b"v", None) for i in range(1024)])
    assert client.json("POST", "/api/plain", exactly, HEADERS)[1]["len"] == 1024


def test_large_upload_spills_and_the_file_goes_with_the_last_object(client, kept):
    before = spill_files()
    body = form(("big", "big.bin", b"q" * 2_000_000, "application/octet-stream"))
    assert client.json("POST", "/api/keep_form", body, HEADERS) == (200, {"size": 2_000_000, "ok": True})
    (upload,) = kept
    created = spill_files() - before
    assert len(created) == 1  # the handler kept the object: its file outlives the request
    assert upload.size == 2_000_000 and upload.read() == b"q" * 2_000_000
    kept.clear()
    del upload
    gc.collect()
    assert not (created & spill_files())


def test_classes_are_not_constructible():
    with pytest.raises(TypeError):
        UploadFile()
    with pytest.raises(TypeError):
        Multipart()
    assert (UploadFile.__module__, Multipart.__module__) == ("verided._verided", "verided._verided")
    assert Multipart.field.__doc__.startswith("The FIRST part with the given form field name")
    assert UploadFile.size.__doc__ == "The byte length of this part's content. O(1) \u2014 never reads the file."
