"""LlmDeployment's Vertex AI presets: the credential source resolved first (a credential file
of each kind, Application Default Credentials, unreadable and malformed files), the
identifier refusals by fingerprint, the six labels and wire protocols. Nothing is sent."""

import json
import os

import pytest
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import rsa

from verided._verided import LlmDeployment

from .test_llm_deployment import fnv1a32

PRESETS = [
    # method, extra positional args, label, wire protocol
    ("vertex_claude", (), "vertex_claude", "anthropic_messages"),
    ("vertex_gemini", (), "vertex_gemini", "google_generate_content"),
    ("vertex_maas", (), "vertex_maas", "openai_chat"),
    ("vertex_llama", (), "vertex_llama", "openai_chat"),
    ("vertex_mistral", (), "vertex_mistral", "openai_chat"),
    ("vertex_endpoint", ("1234567890",), "vertex_endpoint", "openai_chat"),
]


@pytest.fixture
def no_adc(monkeypatch):
    monkeypatch.delenv("GOOGLE_APPLICATION_CREDENTIALS", raising=False)
    return monkeypatch


def build(method, project, region, *extra, **kwargs):
    return getattr(LlmDeployment, method)(project, region, *extra, **kwargs)


@pytest.fixture(scope="module")
def rsa_pem():
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    return key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                             serialization.NoEncryption()).decode()


@pytest.fixture
def credential_files(tmp_path, rsa_pem):
    documents = {
        "gcp_oauth": {"type": "service_account", "client_email": "svc@my-proj-1.iam.gserviceaccount.com",
                      "private_key": rsa_pem, "private_key_id": "kid-1"},
        "gcp_authorized_user": {"type": "authorized_user", "client_id": "cid", "client_secret": "user-secret",
                                "refresh_token": "refresh-secret"},
        "gcp_workload_identity": {"type": "external_account", "audience": "//iam.googleapis.com/pool",
                                  "subject_token_type": "urn:ietf:params:oauth:token-type:jwt",
                                  "token_url": "https://sts.googleapis.com/v1/token",
                                  "credential_source": {"file": str(tmp_path / "subject-token")}},
    }
    paths = {}
    for kind, document in documents.items():
        path = tmp_path / f"{kind}.json"
        path.write_text(json.dumps(document))
        paths[kind] = str(path)
    return paths


@pytest.mark.parametrize("method, extra, label, wire", PRESETS)
def test_each_preset_builds_on_the_metadata_server_without_a_file(no_adc, method, extra, label, wire):
    dep = build(method, "my-proj-1", "us-east5", *extra)
    assert (dep.preset_name(), dep.wire_protocol_kind(), dep.auth_strategy_kind()) == (label, wire, "gcp_metadata")
    assert repr(dep) == f'LlmDeployment(preset="{label}", wire_protocol="{wire}", auth="gcp_metadata")'
    # None and omission both select Application Default Credentials.
    assert build(method, "my-proj-1", "eu", *extra, credentials_path=None).auth_strategy_kind() == "gcp_metadata"


def test_signatures():
    for method, extra, _, _ in PRESETS:
        ids = "endpoint_id, " if extra else ""
        assert getattr(LlmDeployment, method).__text_signature__ == (
            f"($cls, project, region, {ids}credentials_path=None)")


@pytest.mark.parametrize("kind", ["gcp_oauth", "gcp_authorized_user", "gcp_workload_identity"])
def test_a_credential_file_is_dispatched_on_its_type(no_adc, credential_files, kind):
    for method, extra, _, _ in PRESETS:
        dep = build(method, "my-proj-1", "global", *extra, credentials_path=credential_files[kind])
        assert dep.auth_strategy_kind() == kind
        assert "secret" not in repr(dep) and "BEGIN" not in repr(dep)


def test_adc_reads_the_file_named_by_the_environment(no_adc, credential_files, tmp_path):
    no_adc.setenv("GOOGLE_APPLICATION_CREDENTIALS", credential_files["gcp_authorized_user"])
    assert LlmDeployment.vertex_gemini("my-proj-1", "us-central1").auth_strategy_kind() == "gcp_authorized_user"
    no_adc.setenv("GOOGLE_APPLICATION_CREDENTIALS", "")  # empty counts as unset
    assert LlmDeployment.vertex_gemini("my-proj-1", "us-central1").auth_strategy_kind() == "gcp_metadata"
    no_adc.setenv("GOOGLE_APPLICATION_CREDENTIALS", str(tmp_path / "missing.json"))
    with pytest.raises(ValueError) as info:
        LlmDeployment.vertex_gemini("my-proj-1", "us-central1")
    assert str(info.value) == "auth strategy 'gcp_adc' has no credential configured"


def unreadable_cases(tmp_path):
    plain = tmp_path / "plain.json"
    plain.write_text("{}")
    locked = tmp_path / "locked.json"
    locked.write_text("{}")
    locked.chmod(0)
    cases = [
        (str(tmp_path / "missing.json"), "entity not found"),
        ("", "entity not found"),  # the empty text is a path, not a request for ADC
        (str(tmp_path), "is a directory"),
        (str(tmp_path / ("x" * 300)), "invalid filename"),
        (str(plain / "below"), "uncategorized error"),  # a file used as a directory
    ]
    if os.geteuid() != 0:  # root reads any file
        cases.append((str(locked), "permission denied"))
    return cases


def test_an_unreadable_file_is_reported_by_its_kind_only(no_adc, tmp_path):
    for path, kind in unreadable_cases(tmp_path):
        for method, extra, _, _ in PRESETS:
            with pytest.raises(ValueError) as info:
                build(method, "my-proj-1", "us-east5", *extra, credentials_path=path)
            assert str(info.value) == f"vertex credentials_path unreadable ({kind})", path
    # A NUL would cut the path at the system call: refused before the file is looked for.
    for method, extra, _, _ in PRESETS:
        with pytest.raises(ValueError, match="^path holds a control character"):
            build(method, "my-proj-1", "us-east5", *extra, credentials_path=str(tmp_path / "a\0b"))


@pytest.mark.parametrize("content, message", [
    ("not json", "auth strategy 'gcp_adc' has no credential configured"),
    ('{"client_id": "x"}', "auth strategy 'gcp_adc' has no credential configured"),
    ('{"type": "user_key"}', "unsupported GCP credential type 'user_key' for strategy 'gcp_adc'"),
    ('{"type": "Not Canonical"}',
     f"unsupported GCP credential type '<non-canonical:{fnv1a32('Not Canonical')}>' for strategy 'gcp_adc'"),
])
def test_malformed_and_unsupported_files(no_adc, tmp_path, content, message):
    path = tmp_path / "creds.json"
    path.write_text(content)
    with pytest.raises(ValueError) as info:
        LlmDeployment.vertex_claude("my-proj-1", "us-east5", str(path))
    assert str(info.value) == message


def test_a_reader_refusal_of_a_supported_type_names_no_secret(no_adc, tmp_path):
    path = tmp_path / "creds.json"
    path.write_text(json.dumps({"type": "service_account", "private_key": "top-secret-pem"}))
    with pytest.raises(ValueError) as info:
        LlmDeployment.vertex_maas("my-proj-1", "us-east5", str(path))
    assert "top-secret" not in str(info.value) and str(path) not in str(info.value)


@pytest.mark.parametrize("project", ["abcde", "My-proj-1", "1my-proj", "a" * 31, "my_proj_1"])
def test_bad_projects_are_refused_by_fingerprint(no_adc, project):
    for method, extra, _, _ in PRESETS:
        with pytest.raises(ValueError) as info:
            build(method, project, "us-east5", *extra)
        assert str(info.value) == f"auth strategy 'gcp_oauth' rejected by upstream (fingerprint: {fnv1a32(project)})"


def test_regions_and_endpoint_ids(no_adc):
    for region in ["us", "eu", "global", "europe-west3"]:
        assert LlmDeployment.vertex_claude("my-proj-1", region).preset_name() == "vertex_claude"
    for region in ["europe-west5", "US-EAST5", ""]:
        with pytest.raises(ValueError) as info:
            LlmDeployment.vertex_claude("my-proj-1", region)
        assert str(info.value) == f"region not in allowlist: {region}"
    for endpoint_id in ["1" * 21, "12a", ""]:
        with pytest.raises(ValueError) as info:
            LlmDeployment.vertex_endpoint("my-proj-1", "us-east5", endpoint_id)
        assert str(info.value) == (
            f"auth strategy 'gcp_oauth' rejected by upstream (fingerprint: {fnv1a32(endpoint_id)})")
    assert LlmDeployment.vertex_endpoint("my-proj-1", "us-east5", "1" * 20).preset_name() == "vertex_endpoint"


def test_the_credential_source_is_judged_before_the_identifiers(no_adc, tmp_path):
    with pytest.raises(ValueError) as info:
        LlmDeployment.vertex_endpoint("BAD", "nowhere", "x", credentials_path=str(tmp_path / "missing"))
    assert str(info.value) == "vertex credentials_path unreadable (entity not found)"


@pytest.mark.parametrize("kwargs, name", [
    ({"credentials_path": 5}, "credentials_path"),
    ({"credentials_path": b"/tmp/x"}, "credentials_path"),
    ({"project": None}, "project"),
    ({"region": 1}, "region"),
])
def test_argument_types_are_checked(no_adc, kwargs, name):
    args = {"project": "my-proj-1", "region": "us-east5", **kwargs}
    with pytest.raises(TypeError) as info:
        LlmDeployment.vertex_gemini(**args)
    assert name in str(info.value) + "".join(getattr(info.value, "__notes__", []))
