"""ConstraintEnvelope from Python: setters, reads, comparison, intersection and the two readers."""

import json
import math
import warnings

import pytest

from verided._verided import (ConstraintEnvelope, IntersectionResult, TemplateRegistry, TrustProject,
                              intersect_constraints)


def test_new_envelope_restricts_nothing():
    env = ConstraintEnvelope()
    assert repr(env) == "ConstraintEnvelope(blocked_actions=0, blocked_paths=0)"
    assert env.get_operational() == {"allowed_actions": None, "blocked_actions": []}
    assert env.get_temporal() == {"max_session_hours": None, "allowed_hours": None, "cooldown_minutes": None}
    assert env.get_financial() == {"max_cost_per_session": None, "max_cost_per_action": None, "budget_tracking": False}
    assert env.get_communication() == {"allowed_channels": None, "blocked_channels": [], "requires_review": False}
    assert (env.get_signed_by(), env.get_signed_at()) == (None, None)
    written = json.loads(env.to_json())
    assert list(written) == ["operational", "data_access", "financial", "temporal", "communication",
                             "signed_by", "signed_at"]
    assert written["signed_by"] is None and written["signed_at"] is None
    assert ConstraintEnvelope.__text_signature__ == "()"


def test_setters_replace_the_field_whole():
    env = ConstraintEnvelope()
    env.set_blocked_actions(["deploy", "delete"])
    assert env.get_blocked_actions() == ["deploy", "delete"]
    assert repr(env) == "ConstraintEnvelope(blocked_actions=2, blocked_paths=0)"
    env.set_blocked_actions(("x",))
    assert env.get_blocked_actions() == ["x"]
    env.get_blocked_actions().append("y")
    assert env.get_blocked_actions() == ["x"]

    env.set_allowed_actions([])
    assert env.get_allowed_actions() == []
    env.set_allowed_actions(None)
    assert env.get_allowed_actions() is None

    env.set_max_cost_per_session(5)
    assert env.get_max_cost_per_session() == 5.0 and isinstance(env.get_max_cost_per_session(), float)
    env.set_max_cost_per_action(-1)
    env.set_max_session_hours(float("nan"))
    assert env.get_max_cost_per_action() == -1.0 and math.isnan(env.get_max_session_hours())
    env.set_max_cost_per_session(None)
    assert env.get_max_cost_per_session() is None

    env.set_budget_tracking(True)
    env.set_requires_review(True)
    env.set_blocked_paths(["/etc", "/etc"])
    env.set_blocked_patterns(["*.key"])
    env.set_blocked_channels(["slack"])
    assert env.get_budget_tracking() and env.get_requires_review()
    assert env.get_data_access() == {"read_paths": None, "write_paths": None, "blocked_paths": ["/etc", "/etc"],
                                     "blocked_patterns": ["*.key"]}
    assert env.get_blocked_channels() == ["slack"]


@pytest.mark.parametrize(
    "method, value, name",
    [
        ("set_blocked_actions", "deploy", "actions"),
        ("set_allowed_actions", [1], "actions"),
        ("set_max_cost_per_session", "5", "limit"),
        ("set_budget_tracking", 1, "enabled"),
        ("set_requires_review", None, "required"),
        ("set_blocked_channels", None, "channels"),
    ],
)
def test_setter_refusals_carry_the_parameter_note_and_change_nothing(method, value, name):
    env = ConstraintEnvelope()
    before = env.to_json()
    with pytest.raises(TypeError) as raised:
        getattr(env, method)(value)
    assert f"while processing '{name}'" in raised.value.__notes__
    assert env.to_json() == before


def test_hash_ignores_the_signature_and_follows_the_lists():
    a, b = ConstraintEnvelope(), ConstraintEnvelope()
    assert a.envelope_hash() == b.envelope_hash()
    assert len(a.envelope_hash()) == 64 and a.envelope_hash() == a.envelope_hash().lower()
    signed = json.loads(a.to_json())
    signed["signed_by"] = "authority"
    signed["signed_at"] = "2026-01-02T12:00:00Z"
    read = ConstraintEnvelope.from_json(json.dumps(signed))
    assert read.get_signed_by() == "authority"
    assert read.get_signed_at() == "2026-01-02T12:00:00+00:00"
    assert json.loads(read.to_json())["signed_at"] == "2026-01-02T12:00:00Z"
    assert read.envelope_hash() == a.envelope_hash()
    b.set_blocked_actions(["deploy"])
    assert b.envelope_hash() != a.envelope_hash()


def test_tighter_than():
    loose, tight = ConstraintEnvelope(), ConstraintEnvelope()
    tight.set_blocked_actions(["deploy"])
    tight.set_max_cost_per_session(10)
    assert loose.is_tighter_than(ConstraintEnvelope()) and loose.is_tighter_than(loose)
    assert tight.is_tighter_than(loose) and not loose.is_tighter_than(tight)
    nan = ConstraintEnvelope()
    nan.set_max_cost_per_session(float("nan"))
    assert not nan.is_tighter_than(nan)
    with pytest.raises(TypeError) as raised:
        loose.is_tighter_than("envelope")
    assert "while processing 'other'" in raised.value.__notes__


def test_intersect_takes_the_tightest_common_envelope_and_is_unsigned():
    a = ConstraintEnvelope()
    a.set_allowed_actions(["read", "write"])
    b = ConstraintEnvelope()
    b.set_allowed_actions(["read", "deploy"])
    both = a.intersect(b)
    assert both.get_allowed_actions() == ["read"] and both.get_blocked_actions() == []
    assert both.envelope_hash() == b.intersect(a).envelope_hash()
    assert both.is_tighter_than(a) and both.is_tighter_than(b)
    assert a.intersect(a).get_allowed_actions() == ["read", "write"]

    signed = json.loads(a.to_json())
    signed["signed_by"] = "authority"
    signed["signed_at"] = "2026-01-02T12:00:00Z"
    s = ConstraintEnvelope.from_json(json.dumps(signed))
    assert s.intersect(s).get_signed_by() is None
    assert a.get_allowed_actions() == ["read", "write"]


def test_from_json_reads_the_written_form_and_refuses_trailing_text():
    env = ConstraintEnvelope()
    env.set_blocked_actions(["deploy"])
    text = env.to_json()
    assert ConstraintEnvelope.from_json(text + " \n\t").get_blocked_actions() == ["deploy"]
    hours = json.loads(text)
    hours["temporal"]["allowed_hours"] = [[9, 17]]
    read = ConstraintEnvelope.from_json(json.dumps(hours))
    assert read.get_allowed_hours() == [(9, 17)]
    assert json.loads(read.to_json())["temporal"]["allowed_hours"] == [[9, 17]]
    with pytest.raises(ValueError, match="line 1"):
        ConstraintEnvelope.from_json("{")
    with pytest.raises(ValueError, match="trailing characters"):
        ConstraintEnvelope.from_json(text + "x")
    with pytest.raises(TypeError):
        ConstraintEnvelope.from_json(None)


@pytest.mark.parametrize(
    "texts, actions, paths, channels, budget",
    [
        (["no_delete", "/etc/passwd", "max cost 100", "slack"], ["no_delete", "max cost 100"], ["/etc/passwd"],
         ["slack"], True),
        (["Config FILE"], [], ["Config FILE"], [], False),
        (["budget path"], [], ["budget path"], [], False),
        (["notify ops", "price $"], ["price $"], [], ["notify ops"], True),
    ],
)
def test_from_legacy_places_texts_by_keyword(texts, actions, paths, channels, budget):
    env = ConstraintEnvelope.from_legacy(texts)
    assert env.get_blocked_actions() == actions
    assert env.get_blocked_paths() == paths
    assert env.get_blocked_channels() == channels
    assert env.get_budget_tracking() is budget


def test_from_legacy_of_nothing_is_a_new_envelope_and_a_text_is_no_list():
    assert ConstraintEnvelope.from_legacy([]).envelope_hash() == ConstraintEnvelope().envelope_hash()
    with pytest.raises(TypeError):
        ConstraintEnvelope.from_legacy("slack")


def test_project_created_with_an_envelope_enforces_it(tmp_path):
    env = ConstraintEnvelope()
    env.set_blocked_actions(["deploy"])
    project = TrustProject.create(str(tmp_path / "proj"), "demo", "alice", envelope=env)
    assert env.get_blocked_actions() == ["deploy"]
    assert project.check("deploy") == "blocked"
    assert project.check("read") == "auto_approved"
    assert project.shadow_check("deploy") == project.check("deploy")
    stored = json.loads((tmp_path / "proj" / "constraint-envelope.json").read_text())
    assert stored["operational"]["blocked_actions"] == ["deploy"]
    with pytest.raises(TypeError) as raised:
        TrustProject.create(str(tmp_path / "other"), "demo", "alice", envelope="deploy")
    assert "while processing 'envelope'" in raised.value.__notes__
    assert not (tmp_path / "other").exists()


def allowing(*actions):
    env = ConstraintEnvelope()
    env.set_allowed_actions(list(actions))
    return env


def test_intersect_constraints_without_envelopes_has_no_basis():
    result = intersect_constraints([])
    assert (result.has_basis(), result.envelope, result.source_count) == (False, None, None)
    assert (result.empty_dimensions, result.warnings, result.is_empty()) == ([], [], False)
    assert repr(result) == "IntersectionResult(basis=no_basis, empty_dimensions=0, warnings=0)"
    with pytest.raises(TypeError):
        IntersectionResult()


def test_intersect_constraints_folds_in_order_and_reports_emptied_fields():
    result = intersect_constraints((allowing("read", "write"), allowing("read", "deploy")))
    assert result.source_count == 2 and result.has_basis() and not result.is_empty()
    assert result.envelope.get_allowed_actions() == ["read"]
    assert repr(result) == "IntersectionResult(basis=2 envelope(s), empty_dimensions=0, warnings=0)"
    assert result.envelope is not result.envelope
    assert result.envelope.envelope_hash() == result.envelope.envelope_hash()
    disjoint = intersect_constraints([allowing("read"), allowing("write"), ConstraintEnvelope()])
    assert disjoint.empty_dimensions == ["operational.allowed_actions"]
    assert disjoint.is_empty() and disjoint.has_basis() and disjoint.source_count == 3


@pytest.mark.parametrize("given", ["envelopes", [ConstraintEnvelope(), "x"], None])
def test_intersect_constraints_refuses_what_is_no_list_of_envelopes(given):
    with pytest.raises(TypeError) as raised:
        intersect_constraints(given)
    assert "while processing 'envelopes'" in raised.value.__notes__


def test_a_setter_holds_the_object_while_it_converts():
    env = ConstraintEnvelope()

    class Sneaky:
        def __len__(self):
            return 1

        def __getitem__(self, i):
            if i == 0:
                env.get_blocked_actions()
            raise IndexError

    with pytest.raises(RuntimeError) as raised:
        env.set_blocked_actions(Sneaky())
    assert str(raised.value) == "Already mutably borrowed"
    assert env.get_blocked_actions() == []


@pytest.mark.parametrize(
    "written, read",
    [
        ("2026-01-02T12:00:00Z", "2026-01-02T12:00:00+00:00"),
        ("2026-01-02T12:00:00.5Z", "2026-01-02T12:00:00.500+00:00"),
        ("2026-01-02T12:00:00.000123Z", "2026-01-02T12:00:00.000123+00:00"),
        ("2026-01-02T12:00:00.000000001Z", "2026-01-02T12:00:00.000000001+00:00"),
        ("1970-01-01T00:00:00Z", "1970-01-01T00:00:00+00:00"),
        ("2262-04-11T23:47:16.854775807Z", "2262-04-11T23:47:16.854775807+00:00"),
        ("2262-04-11T23:47:16.854775808Z", "2262-04-11T23:47:16.854775808+00:00"),
        ("2999-01-01T00:00:00Z", "2999-01-01T00:00:00+00:00"),
        ("9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999+00:00"),
    ],
)
def test_signed_at_keeps_the_exact_fraction(written, read):
    text = json.loads(ConstraintEnvelope().to_json())
    text["signed_at"] = written
    env = ConstraintEnvelope.from_json(json.dumps(text))
    assert env.get_signed_at() == read
    assert json.loads(env.to_json())["signed_at"] == read.replace("+00:00", "Z")


@pytest.mark.parametrize("cls", [ConstraintEnvelope, TemplateRegistry])
def test_classes_without_parameters_refuse_arguments(cls):
    with pytest.raises(TypeError, match="takes 0 positional arguments"):
        cls(1)
    with pytest.raises(TypeError, match="unexpected keyword argument 'x'"):
        cls(x=1)


def test_from_json_says_which_members_it_ignored():
    env = ConstraintEnvelope()
    env.set_blocked_actions(["deploy"])
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # the written form has no member to tell of
        assert ConstraintEnvelope.from_json(env.to_json()).get_blocked_actions() == ["deploy"]
    typo = json.loads(env.to_json())
    typo["operational"] = {"blocked_action": ["delete"]}
    typo["signed_by"] = "authority"
    typo["review_note"] = "from a later version"
    with pytest.warns(UserWarning) as told:
        read = ConstraintEnvelope.from_json(json.dumps(typo))
    # A stored or signed envelope still reads; the member it did not know is said, not applied.
    assert (read.get_blocked_actions(), read.get_signed_by()) == ([], "authority")
    assert sorted(str(w.message) for w in told) == [
        "ConstraintEnvelope.from_json ignored a member: operational: unknown field `blocked_action`, expected "
        "`allowed_actions` or `blocked_actions`",
        "ConstraintEnvelope.from_json ignored a member: unknown field `review_note`, expected one of `operational`, "
        "`data_access`, `financial`, `temporal`, `communication`, `signed_by`, `signed_at`",
    ]
