"""The governance-required refusal of bare clients and the once-per-site opt-out report.
The reported sites are process-wide, so every case runs in a fresh interpreter."""

import pytest

from .test_llm_client import run_clean

REFUSAL = (
    "A bare un-governed real-egress client was constructed while the VERIDED_GOVERNANCE_REQUIRED\n"
    "posture is active \u2014 a direct model call must not bypass governance unless explicitly\n"
    "allowed. Remedies on the constructor you called (LlmClient(...) or Agent(...)): (1) attach\n"
    "governance via the (governance, role_address) pair; or (2) pass ungoverned=True to opt this\n"
    "latency/cost-sensitive path out of governance.")

PROBE = (
    "import verided._verided as v\n"
    "cases = {{'client': lambda: v.LlmClient(), 'client_false': lambda: v.LlmClient(ungoverned=False),\n"
    "         'from_env': lambda: v.LlmClient.from_env(), 'agent': lambda: v.Agent(v.AgentConfig(model='m')),\n"
    "         'mock': lambda: v.LlmClient(provider='mock'), 'mock_static': v.LlmClient.mock,\n"
    "         'agent_mock': lambda: v.Agent(v.AgentConfig(model='m'), llm_client=v.LlmClient.mock())}}\n"
    "for name in {names!r}:\n"
    "    try:\n"
    "        cases[name]()\n"
    "        print(name, 'ok')\n"
    "    except ValueError as e:\n"
    "        assert str(e) == {refusal!r}, str(e)\n"
    "        print(name, 'refused')\n")


@pytest.mark.parametrize("value, refused", [("1", True), (" TRUE ", True), ("maybe", True), ("", False), ("off", False)])
def test_bare_real_clients_are_refused_while_the_posture_is_active(value, refused):
    names = ["client", "client_false", "from_env", "agent", "mock", "mock_static", "agent_mock"]
    out = run_clean(PROBE.format(names=names, refusal=REFUSAL), VERIDED_GOVERNANCE_REQUIRED=value,
                    OPENAI_API_KEY="sk-test")
    assert out.returncode == 0, out.stderr
    expected = "refused" if refused else "ok"
    assert out.stdout.splitlines() == [f"{n} {expected}" for n in names[:4]] + [f"{n} ok" for n in names[4:]]


def test_an_override_off_wins_over_the_environment():
    out = run_clean("import verided._verided as v\nv.set_governance_required(False)\nv.LlmClient()\nprint('ok')\n",
                    VERIDED_GOVERNANCE_REQUIRED="1", OPENAI_API_KEY="sk-test")
    assert out.stdout.strip() == "ok", out.stderr


def test_explicit_opt_out_is_reported_once_per_site():
    code = ("import verided._verided as v\n"
            "v.LlmClient(ungoverned=True)\n"
            "v.LlmClient(ungoverned=True)\n"
            "v.LlmClient.from_env(ungoverned=True)\n"
            "v.Agent(v.AgentConfig(model='m'), ungoverned=True)\n"
            "v.LlmClient(provider='mock', ungoverned=True)\n"
            "print('built')\n")
    out = run_clean(code, VERIDED_GOVERNANCE_REQUIRED="1", OPENAI_API_KEY="sk-test")
    assert out.stdout.strip() == "built", out.stderr
    warnings = [line for line in out.stderr.splitlines() if line.startswith("WARNING: ")]
    assert len(warnings) == 1
    assert warnings[0].startswith("WARNING: VERIDED_GOVERNANCE_REQUIRED is ACTIVE and a caller EXPLICITLY opted out "
                                  "of it at LlmClient(...) or Agent(...).")


def test_mock_opt_out_is_silent_and_posture_off_reports_nothing():
    out = run_clean("import verided._verided as v\nv.LlmClient(provider='mock', ungoverned=True)\n",
                    VERIDED_GOVERNANCE_REQUIRED="1")
    assert "WARNING" not in out.stderr
    out = run_clean("import verided._verided as v\nv.LlmClient(ungoverned=True)\n", OPENAI_API_KEY="sk-test")
    assert out.returncode == 0 and "WARNING" not in out.stderr
