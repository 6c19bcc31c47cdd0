"""LlmDeployment: the one-shot handle (inspection, repr, the take by LlmClient.from_deployment)
and the direct-provider, compatible, environment and local-server presets."""

import threading

import pytest

from verided._verided import LlmClient, LlmDeployment

from spelling_support import spellings

from .test_llm_client import KEY_VARS, run_clean

CONSUMED = "LlmDeployment already consumed by LlmClient.from_deployment()"
AXES = ["tools", "vision", "batch", "caching", "audio"]
PREFIXES = ["OPENAI", "ANTHROPIC", "GOOGLE", "COHERE", "MISTRAL", "PERPLEXITY", "HUGGINGFACE", "DEEPSEEK", "GROQ",
            "TOGETHER", "FIREWORKS", "OPENROUTER"]


@pytest.fixture
def clean_env(monkeypatch):
    for name in KEY_VARS + ["GEMINI_API_KEY"]:
        monkeypatch.delenv(name, raising=False)
    for prefix in PREFIXES:
        for suffix in ("_BASE_URL", "_API_KEY", "_MODEL"):
            monkeypatch.delenv(prefix + suffix, raising=False)
    return monkeypatch


def take(deployment):
    return LlmClient.from_deployment(deployment, ungoverned=True)


# ---- The handle.

def test_the_class_is_built_only_through_its_presets():
    with pytest.raises(TypeError):
        LlmDeployment()
    assert LlmDeployment.__doc__.startswith("LLM deployment target \u2014 factory for every supported preset.")
    assert LlmDeployment.openai.__text_signature__ == "($cls)"
    assert LlmDeployment.groq_with_key.__text_signature__ == "($cls, key)"
    assert LlmDeployment.openai_compatible.__text_signature__ == "($cls, base_url, api_key)"
    assert LlmDeployment.preset_name.__text_signature__ == "($self)"


def test_a_fresh_handle_answers_every_accessor():
    dep = LlmDeployment.openai()
    assert (dep.preset_name(), dep.wire_protocol_kind(), dep.auth_strategy_kind()) == (
        "openai", "openai_chat", "static_none")
    assert repr(dep) == 'LlmDeployment(preset="openai", wire_protocol="openai_chat", auth="static_none")'
    first, second = dep.supports(), dep.supports()
    assert list(first) == AXES and first is not second


def test_from_deployment_consumes_the_handle_once():
    dep = LlmDeployment.ollama("http://127.0.0.1:11434")
    other = LlmDeployment.ollama("http://127.0.0.1:11434")
    take(dep)
    for accessor in (dep.preset_name, dep.wire_protocol_kind, dep.auth_strategy_kind, dep.supports):
        with pytest.raises(RuntimeError) as info:
            accessor()
        assert str(info.value) == CONSUMED
    assert repr(dep) == "LlmDeployment(<consumed>)"
    with pytest.raises(RuntimeError) as info:
        take(dep)
    assert str(info.value) == CONSUMED
    assert other.preset_name() == "ollama"  # handles of one preset are independent


def test_concurrent_takes_hand_the_record_to_exactly_one_caller():
    dep = LlmDeployment.docker_model_runner()
    outcomes, start = [], threading.Barrier(8)

    def racer():
        start.wait()
        try:
            take(dep)
            outcomes.append("took")
        except RuntimeError as error:
            outcomes.append(str(error))

    threads = [threading.Thread(target=racer) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert sorted(outcomes) == [CONSUMED] * 7 + ["took"]


def test_from_deployment_refuses_other_objects():
    with pytest.raises(TypeError, match="LlmDeployment"):
        LlmClient.from_deployment("openai", ungoverned=True)


def test_a_posture_refusal_leaves_the_handle_live():
    code = ("import verided._verided as v\n"
            "dep = v.LlmDeployment.docker_model_runner()\n"
            "try:\n"
            "    v.LlmClient.from_deployment(dep)\n"
            "    print('built')\n"
            "except ValueError:\n"
            "    print('refused', dep.preset_name())\n"
            "v.LlmClient.from_deployment(dep, ungoverned=True)\n"
            "print(repr(dep))\n")
    out = run_clean(code, VERIDED_GOVERNANCE_REQUIRED="1")
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == ["refused docker_model_runner", "LlmDeployment(<consumed>)"]


# ---- Presets.

KEYLESS = [
    ("openai", "openai_chat"), ("anthropic", "anthropic_messages"), ("google", "google_generate_content"),
    ("cohere", "cohere_generate"), ("mistral", "mistral_chat"), ("perplexity", "openai_chat"),
    ("huggingface", "huggingface_inference"), ("deepseek", "openai_chat"), ("groq", "openai_chat"),
    ("together", "openai_chat"), ("fireworks", "openai_chat"), ("openrouter", "openai_chat"),
]


@pytest.mark.parametrize("name, wire", KEYLESS)
def test_keyless_presets(name, wire):
    dep = getattr(LlmDeployment, name)()
    assert (dep.preset_name(), dep.wire_protocol_kind(), dep.auth_strategy_kind()) == (name, wire, "static_none")


@pytest.mark.parametrize("name, label, auth", [
    ("openai_with_key", "openai", "api_key_bearer"),
    ("anthropic_with_key", "anthropic", "anthropic_api_key"),
    ("google_with_key", "google", "api_key_x_goog_api_key"),
    ("deepseek_with_key", "deepseek", "api_key_bearer"),
    ("groq_with_key", "groq", "api_key_bearer"),
    ("together_with_key", "together", "api_key_bearer"),
    ("fireworks_with_key", "fireworks", "api_key_bearer"),
    ("openrouter_with_key", "openrouter", "api_key_bearer"),
])
def test_keyed_presets_report_the_keyless_label_and_never_show_the_key(name, label, auth):
    dep = getattr(LlmDeployment, name)(key="sk-secret-123")
    assert (dep.preset_name(), dep.auth_strategy_kind()) == (label, auth)
    assert "sk-secret" not in repr(dep)


def test_a_keyed_preset_accepts_an_empty_key_but_not_a_non_text():
    assert LlmDeployment.groq_with_key("").auth_strategy_kind() == "api_key_bearer"
    with pytest.raises(TypeError, match="key"):
        LlmDeployment.groq_with_key(42)


@pytest.mark.parametrize("base_url, message", [
    ("ftp://api.example.com/v1", "endpoint scheme must be http or https"),
    ("http://10.1.2.3/v1", "endpoint targets a private network address"),
    ("http://127.0.0.1:8080/v1", "endpoint targets a private network address"),
    ("http://metadata.google.internal/v1", "endpoint targets a cloud metadata service"),
    ("not a url", "endpoint URL is not a valid URL"),
])
@pytest.mark.parametrize("preset", ["openai_compatible", "anthropic_compatible"])
def test_compatible_presets_refuse_guarded_urls(preset, base_url, message):
    with pytest.raises(ValueError) as info:
        getattr(LlmDeployment, preset)(base_url, "sk-secret")
    assert str(info.value) == message


def test_compatible_presets_keep_their_fixed_labels():
    oa = LlmDeployment.openai_compatible(base_url="https://api.anthropic.com/v1", api_key="k")
    an = LlmDeployment.anthropic_compatible("https://llm.example.com", "k")
    assert (oa.preset_name(), oa.wire_protocol_kind(), oa.auth_strategy_kind()) == (
        "openai_compatible", "openai_chat", "api_key_bearer")
    assert (an.preset_name(), an.wire_protocol_kind(), an.auth_strategy_kind()) == (
        "anthropic_compatible", "anthropic_messages", "anthropic_api_key")
    with pytest.raises(TypeError, match="api_key"):
        LlmDeployment.openai_compatible("https://llm.example.com", None)


@pytest.mark.parametrize("name, url, label, wire", [
    ("ollama", "http://127.0.0.1:11434", "ollama", "ollama_native"),
    ("ollama", "http://LocalHost:11434/v1", "ollama", "ollama_native"),
    ("ollama", "http://[::1]:11434", "ollama", "ollama_native"),
    ("docker_model_runner_with_url", "http://localhost:12434/engines/llama.cpp/v1", "docker_model_runner",
     "openai_chat"),
])
def test_local_servers_accept_loopback_urls(name, url, label, wire):
    dep = getattr(LlmDeployment, name)(url)
    assert (dep.preset_name(), dep.wire_protocol_kind(), dep.auth_strategy_kind()) == (label, wire, "static_none")


def test_fixed_local_servers():
    for dep, label, wire in [(LlmDeployment.ollama_default(), "ollama", "ollama_native"),
                             (LlmDeployment.docker_model_runner(), "docker_model_runner", "openai_chat")]:
        assert (dep.preset_name(), dep.wire_protocol_kind(), dep.auth_strategy_kind()) == (label, wire, "static_none")


@pytest.mark.parametrize("url, message", [
    ("http://example.com:11434", "local model server endpoint must be on this machine"),
    ("http://10.0.0.5:11434", "local model server endpoint must be on this machine"),
    ("ftp://127.0.0.1/", "endpoint scheme must be http or https"),
    ("http://metadata.google.internal/", "local model server endpoint must be on this machine"),
    ("http://localhost/metadata.google.internal", "endpoint targets a cloud metadata service"),
])
@pytest.mark.parametrize("preset", ["ollama", "docker_model_runner_with_url"])
def test_local_servers_refuse_other_hosts(preset, url, message):
    with pytest.raises(ValueError) as info:
        getattr(LlmDeployment, preset)(url)
    assert str(info.value).startswith(message)


def test_environment_presets_fall_back_to_no_credential(clean_env):
    clean_env.setenv("GROQ_API_KEY", "")
    dep = LlmDeployment.groq_from_env()
    assert (dep.preset_name(), dep.auth_strategy_kind()) == ("groq_from_env", "static_none")
    for prefix in PREFIXES:
        dep = getattr(LlmDeployment, prefix.lower() + "_from_env")()
        assert dep.preset_name() == prefix.lower() + "_from_env"
        assert dep.auth_strategy_kind() == "static_none"


@pytest.mark.parametrize("name, var, auth", [
    ("openai_from_env", "OPENAI_API_KEY", "api_key_bearer"),
    ("anthropic_from_env", "ANTHROPIC_API_KEY", "anthropic_api_key"),
    ("google_from_env", "GOOGLE_API_KEY", "api_key_x_goog_api_key"),
    ("google_from_env", "GEMINI_API_KEY", "api_key_x_goog_api_key"),
    ("cohere_from_env", "COHERE_API_KEY", "api_key_bearer"),
    ("openrouter_from_env", "OPENROUTER_API_KEY", "api_key_bearer"),
])
def test_environment_presets_attach_a_found_key(clean_env, name, var, auth):
    clean_env.setenv(var, "sk-env-secret")
    dep = getattr(LlmDeployment, name)()
    assert dep.auth_strategy_kind() == auth
    assert "sk-env" not in repr(dep)


# Each refused as openai_compatible refuses the same URL.
REFUSED_BASE_URLS = ["http://192.168.1.10/v1", "http://10.0.0.7:8080", "http://127.0.0.1:9/v1",
                     "http://localhost:9/v1", "http://169.254.169.254/latest", "ftp://example.com/v1", "not a url"]


def guard_reason(url):
    with pytest.raises(ValueError) as info:
        LlmDeployment.openai_compatible(url, "k")
    return str(info.value)


def refusal(variable, reason):
    return (f"{variable} failed the SSRF guard: {reason}; nothing is sent to the canonical endpoint instead "
            "(unset the variable to use it)")


@pytest.mark.parametrize("prefix", PREFIXES)
@pytest.mark.parametrize("url", REFUSED_BASE_URLS)
def test_a_refused_base_url_override_is_an_error_never_the_canonical_endpoint(clean_env, prefix, url):
    reason = guard_reason(url)
    clean_env.setenv(prefix + "_BASE_URL", url)
    clean_env.setenv(prefix + "_API_KEY", "sk-secret-key")
    with pytest.raises(ValueError) as info:
        getattr(LlmDeployment, prefix.lower() + "_from_env")()
    assert str(info.value) == refusal(prefix + "_BASE_URL", reason)
    assert "sk-secret" not in str(info.value) and url not in str(info.value)


@pytest.mark.parametrize("prefix", PREFIXES)
def test_an_accepted_base_url_override_is_kept(clean_env, prefix):
    clean_env.setenv(prefix + "_BASE_URL", "https://gateway.example.com/v1")
    clean_env.setenv(prefix + "_API_KEY", "sk-x")
    dep = getattr(LlmDeployment, prefix.lower() + "_from_env")()
    assert dep.preset_name() == prefix.lower() + "_from_env"


# The client's environment road reads the base-URL variable of the provider it builds, by
# the legacy key variables and by the selector alike.
CLIENT_BASE_URL_ROADS = [
    {"OPENAI_API_KEY": "sk-secret-key"},
    {"VERIDED_LLM_PROVIDER": "openai", "OPENAI_API_KEY": "sk-secret-key"},
    {"LLM_PROVIDER": "groq", "GROQ_API_KEY": "sk-secret-key", "PREFIX": "GROQ"},
    {"ANTHROPIC_API_KEY": "sk-secret-key", "PREFIX": "ANTHROPIC"},
    {"GOOGLE_API_KEY": "sk-secret-key", "PREFIX": "GOOGLE"},
    {"VERIDED_LLM_PROVIDER": "google", "GEMINI_API_KEY": "sk-secret-key", "PREFIX": "GOOGLE"},
    {"MISTRAL_API_KEY": "sk-secret-key", "PREFIX": "MISTRAL"},
    {"DEEPSEEK_API_KEY": "sk-secret-key", "PREFIX": "DEEPSEEK"},
]


@pytest.mark.parametrize("variables", CLIENT_BASE_URL_ROADS)
@pytest.mark.parametrize("url", REFUSED_BASE_URLS[2:5])
def test_the_client_from_env_refuses_a_refused_base_url(variables, url):
    reason = guard_reason(url)
    variables = dict(variables)
    prefix = variables.pop("PREFIX", "OPENAI")
    out = run_clean(
        "import verided._verided as v\n"
        "try:\n"
        "    v.LlmClient.from_env()\n"
        "    print('built')\n"
        "except Exception as e:\n"
        "    print(type(e).__name__, '|', e)\n",
        **variables, **{prefix + "_BASE_URL": url})
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "LlmError | from_env error: " + refusal(prefix + "_BASE_URL", reason)


def test_the_client_from_env_takes_an_accepted_base_url():
    out = run_clean("import verided._verided as v\nprint(v.LlmClient.from_env())\n", OPENAI_API_KEY="sk-x",
                    OPENAI_BASE_URL="https://gateway.example.com/v1")
    assert (out.returncode, out.stdout.strip()) == (0, "LlmClient(from_env)"), out.stderr


def test_environment_presets_are_read_at_call_time(clean_env):
    before = LlmDeployment.deepseek_from_env()
    clean_env.setenv("DEEPSEEK_API_KEY", "sk-late")
    after = LlmDeployment.deepseek_from_env()
    assert (before.auth_strategy_kind(), after.auth_strategy_kind()) == ("static_none", "api_key_bearer")


@pytest.mark.parametrize("label, expected", [
    ("openai", AXES),
    ("anthropic_compatible", ["tools", "vision", "batch", "caching"]),
    ("google", ["tools", "vision", "caching", "audio"]),
    ("ollama", ["tools", "vision"]),
    ("cohere", ["tools"]),
    ("perplexity", []),
    ("docker_model_runner", []),
])
def test_supports_follows_the_preset_label(label, expected):
    builders = {"anthropic_compatible": lambda: LlmDeployment.anthropic_compatible("https://llm.example.com", "k"),
                "ollama": LlmDeployment.ollama_default}
    dep = builders.get(label, getattr(LlmDeployment, label))()
    assert dep.supports() == {axis: axis in expected for axis in AXES}


# ---- Bedrock.

BEDROCK = [("llama", "openai_chat"), ("titan", "openai_chat"), ("mistral", "mistral_chat"),
           ("cohere", "cohere_generate"), ("claude", "anthropic_messages")]


@pytest.mark.parametrize("family, wire", BEDROCK)
def test_bedrock_families_by_both_credential_forms(family, wire):
    bearer = getattr(LlmDeployment, f"bedrock_{family}")("us-east-1", "token-secret")
    signed = getattr(LlmDeployment, f"bedrock_{family}_sigv4")(
        region="eu-west-1", access_key_id="AKIDSECRET", secret_access_key="sk-secret", session_token="st-secret")
    for dep, auth in ((bearer, "aws_bearer_token"), (signed, "aws_sigv4")):
        assert (dep.preset_name(), dep.wire_protocol_kind(), dep.auth_strategy_kind()) == (f"bedrock_{family}", wire,
                                                                                           auth)
        assert "secret" not in repr(dep).lower()
    assert signed.supports() == bearer.supports()


@pytest.mark.parametrize("region", ["", "US-EAST-1", "us-east-9", "eu-west-1 "])
def test_bedrock_refuses_regions_outside_the_allowlist(region):
    for build in (lambda: LlmDeployment.bedrock_claude(region, "token-secret"),
                  lambda: LlmDeployment.bedrock_llama_sigv4(region, "AKID", "sk-secret")):
        with pytest.raises(ValueError) as info:
            build()
        assert str(info.value) == f"region not in allowlist: {region}"
        assert "secret" not in str(info.value)


def test_bedrock_signatures():
    assert LlmDeployment.bedrock_claude.__text_signature__ == "($cls, region, bearer_token)"
    assert LlmDeployment.bedrock_titan_sigv4.__text_signature__ == (
        "($cls, region, access_key_id, secret_access_key, session_token=None)")
    with pytest.raises(TypeError, match="bearer_token"):
        LlmDeployment.bedrock_claude("us-east-1", None)


# ---- Azure OpenAI.

AZURE_VARS = ["AZURE_OPENAI_API_KEY", "AZURE_FEDERATED_TOKEN_FILE", "AZURE_TENANT_ID", "AZURE_CLIENT_ID",
              "AZURE_USE_MANAGED_IDENTITY"]


def fnv1a32(text):
    h = 0xcbf29ce484222325
    for byte in text.encode():
        h = ((h ^ byte) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return f"{h & 0xFFFFFFFF:08x}"


@pytest.fixture
def azure_env(monkeypatch):
    for name in AZURE_VARS:
        monkeypatch.delenv(name, raising=False)
    return monkeypatch


def test_azure_with_api_key():
    for dep in (LlmDeployment.azure_openai_with_api_key("my-res", "gpt-4o", "az-secret"),
                LlmDeployment.azure_openai_with_api_key("my-res", ".", "az-secret", api_version="2025-01-01-preview")):
        assert (dep.preset_name(), dep.wire_protocol_kind(), dep.auth_strategy_kind()) == (
            "azure_openai", "openai_chat", "azure_entra")
        assert "secret" not in repr(dep)
    assert LlmDeployment.azure_openai_with_api_key.__text_signature__ == (
        "($cls, resource, deployment, api_key, api_version=None)")


@pytest.mark.parametrize("resource, deployment, refused", [
    ("ab", "gpt-4o", "ab"), ("My-res", "gpt-4o", "My-res"), ("my_res", "gpt-4o", "my_res"),
    ("-myres", "gpt-4o", "-myres"), ("myres-", "gpt-4o", "myres-"), ("a" * 25, "gpt-4o", "a" * 25),
    ("my-res", "d" * 65, "d" * 65), ("my-res", "a/b", "a/b"), ("my-res", "..", ".."), ("x", "..", "x"),
])
def test_azure_identifiers_are_refused_by_fingerprint(resource, deployment, refused):
    with pytest.raises(ValueError) as info:
        LlmDeployment.azure_openai_with_api_key(resource, deployment, "az-secret")
    assert str(info.value) == (
        f"auth strategy 'azure_openai' rejected by upstream (fingerprint: {fnv1a32(refused)})")
    assert refused not in str(info.value).replace(fnv1a32(refused), "")


@pytest.mark.parametrize("env", [
    {"AZURE_OPENAI_API_KEY": "az-secret"},
    {"AZURE_FEDERATED_TOKEN_FILE": "/tmp/token", "AZURE_TENANT_ID": "contoso.com", "AZURE_CLIENT_ID": "cid"},
    {"AZURE_CLIENT_ID": "cid"},
    {"AZURE_FEDERATED_TOKEN_FILE": "/tmp/token", "AZURE_CLIENT_ID": "cid"},
    {"AZURE_USE_MANAGED_IDENTITY": "1"},
    {"AZURE_USE_MANAGED_IDENTITY": "TRUE"},
    *({"AZURE_USE_MANAGED_IDENTITY": spelt} for _, spelt in spellings("true")),
])
def test_azure_from_the_environment(azure_env, env):
    for name, value in env.items():
        azure_env.setenv(name, value)
    dep = LlmDeployment.azure_openai("my-res", "gpt-4o")
    assert (dep.preset_name(), dep.auth_strategy_kind()) == ("azure_openai", "azure_entra")


@pytest.mark.parametrize("env", [{}, {"AZURE_OPENAI_API_KEY": ""}, {"AZURE_USE_MANAGED_IDENTITY": "False"},
                                 {"AZURE_USE_MANAGED_IDENTITY": "0"}])
def test_azure_without_a_credential_fails_closed_first(azure_env, env):
    for name, value in env.items():
        azure_env.setenv(name, value)
    with pytest.raises(ValueError) as info:
        LlmDeployment.azure_openai("NOT valid", "..")
    assert str(info.value) == "auth strategy 'azure_entra' has no credential configured"


@pytest.mark.parametrize("word, suggestion", [("yes", ""), ("on", ""), ("truee", ' (did you mean "true"?)'),
                                              ("enabled", "")])
def test_azure_refuses_a_managed_identity_switch_it_cannot_read(azure_env, word, suggestion):
    azure_env.setenv("AZURE_USE_MANAGED_IDENTITY", word)
    with pytest.raises(ValueError) as info:
        LlmDeployment.azure_openai("my-res", "gpt-4o")
    assert str(info.value) == (
        f"auth strategy 'azure_entra' unsupported configuration: AZURE_USE_MANAGED_IDENTITY is \"{word}\", "
        'which is not a switch; the known values are "1", "true", "0", "false"' + suggestion)
