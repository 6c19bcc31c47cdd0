"""The scripts under examples/ run as a new user runs them (a subprocess on the built
module) and do what they say; the code the README shows is taken from them, and the output
it shows is what they print. Its map lists the folders of the layering check's tier table."""

import os
import pathlib
import re
import subprocess
import sys
import uuid

import pytest

from pg_support import psql, schema_url

ROOT = pathlib.Path(__file__).resolve().parents[3]
EXAMPLES = ROOT / "examples"
README = ROOT / "README.md"
UUID = r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"


class Outputs:
    """Runs each example at most once for the module and keeps what it printed."""

    def __init__(self, env):
        self.env, self.seen = env, {}

    def __getitem__(self, name):
        if name not in self.seen:
            script = EXAMPLES / f"{name}.py"
            # The agent example runs against its own scripted model unless this names a server.
            env = {k: v for k, v in os.environ.items() if k != "VERIDED_EXAMPLE_LLM_URL"}
            done = subprocess.run([sys.executable, str(script)], capture_output=True, text=True,
                                  timeout=180, env={**env, **self.env})
            assert done.returncode == 0, done.stdout + done.stderr
            self.seen[name] = done.stdout.splitlines()
        return self.seen[name]


@pytest.fixture(scope="module")
def outputs():
    # The PostgreSQL part gets a schema of its own: other runs may use the same database.
    schema = "examples_" + uuid.uuid4().hex[:12]
    psql(f'CREATE SCHEMA "{schema}"')
    try:
        yield Outputs({"PG_URL": schema_url(schema)})
    finally:
        psql(f'DROP SCHEMA "{schema}" CASCADE')


def test_durable_workflow_killed_mid_run_leaves_its_checkpoint(outputs):
    lines = outputs["durable_workflow"]
    assert lines[0].startswith("worker: local_file, checkpoints in ")
    started = re.fullmatch(f"worker: price started in run ({UUID})", lines[1])
    assert started, lines
    run_id = started.group(1)
    assert lines[2] == "worker killed by signal 9"
    # The checkpoint read after the kill is the killed run's, written before `price` began.
    assert lines[3] == f'WorkflowCheckpoint(run_id="{run_id}", level=0, completed=1, pending=2)'
    orders = [{"id": 1, "total": 120}, {"id": 2, "total": 30}]
    assert lines[4] == f"completed: {({'fetch': {'orders': orders}})}"
    assert lines[5] == "pending:   ['price', 'report']"
    assert len(lines) == 6


HTTP_ANSWERS = [
    ("no token", '401 {"code":"UNAUTHORIZED","error":"missing authorization header"}'),
    ("create", '201 {"id":1,"owner":"ada","title":"write the README"}'),
    ("read", '200 {"id":1,"owner":"ada","title":"write the README"}'),
    ("missing", '404 {"error":"no task 9"}'),
    ("not a number", '400 {"error":{"code":"Bad Request","message":"invalid input"}}'),
    ("not an object", '400 {"error":{"code":"Bad Request","message":"Request rejected"}}'),
    ("2 MB body", "413 length limit exceeded"),
    ("websocket", "echo: hello"),
    ("events", """['{"id": 1, "title": "write the README", "owner": "ada"}']"""),
]


def test_http_api_answers_each_call_in_turn(outputs):
    answers = [tuple(part.strip() for part in line.split(":", 1))
               for line in outputs["http_api"]]
    assert answers == HTTP_ANSWERS


DATA_TOUR = [
    "created: {'done': None, 'id': 1, 'owner_email': '[REDACTED]', 'title': 'write the README'}",
    "updated: {'done': True, 'id': 1, 'owner_email': '[REDACTED]', 'title': 'write the README'}",
    "with PII clearance: {'done': True, 'id': 1, 'owner_email': 'ada@example.com', "
    "'title': 'write the README'}",
    "done: ['write the README', 'run the examples']",
    "count: 2 about the README: 1",
    "deleted: True left: 1",
]


def test_data_api_gives_the_same_answers_on_sqlite_and_postgres(outputs):
    lines = outputs["data_api"]
    assert lines == ["on sqlite", *DATA_TOUR, "on postgres", *DATA_TOUR,
                     "undeclared: {'id': 1, 'title': '[REDACTED]'}"]


def test_agent_calls_its_tool_and_answers_from_the_result(outputs):
    assert outputs["agent_tool"] == [
        "iteration 1",
        "  calls weather({'city': 'Oslo'})",
        "  weather returned {'celsius': 21, 'city': 'Oslo', 'sky': 'sunny'}",
        "iteration 2",
        "  says: It is sunny in Oslo, 21 °C.",
        "done after 2 iterations, tools used: ['weather']",
    ]


def test_mcp_tools_answer_the_sdk_client_on_both_transports(outputs):
    calls = ["add -> {\"sum\":42}", "shout -> {\"text\":\"HELLO!\"}"]
    assert outputs["mcp_tools"] == [
        "stdio: example-tools, tools ['add', 'shout']", *[f"stdio: {c}" for c in calls],
        "velder: verided-velder, tools ['add', 'shout']", *[f"velder: {c}" for c in calls],
    ]


def test_agent_to_agent_service_answers_the_client(outputs):
    assert outputs["agent_to_agent"] == [
        "card: reverser - Reverses the order of words",
        "skills: ['reverser']",
        "answer: ROLE_AGENT [{'text': 'agents to talk agents'}]",
    ]


def test_ml_pipeline_round_trips_through_the_registry_and_sees_drift(outputs):
    lines = outputs["ml_pipeline"]
    accuracy = re.fullmatch(r"accuracy on 20 unseen rows: (\d\.\d{3})", lines[0])
    assert accuracy and float(accuracy.group(1)) >= 0.9, lines
    assert lines[1:] == [
        "registered: fruit version 1",
        "read back: ['weight_g', 'width_cm', 'height_cm'] stage Development",
        "same predictions: True",
        "stage now: Production",
        "drift, usual supplier: False []",
        "drift, new supplier: True ['weight_g']",
    ]


def test_trust_records_verify_a_tampered_one_is_refused_and_decisions_are_audited(outputs):
    lines = outputs["trust_governance"]
    assert lines[:3] == ["genesis: acme signed by its own key: True", "trust level: 2",
                         "delegation: ada -> invoice-agent ['llm_call', 'tool_call']"]
    assert lines[3].startswith("tampered: signature verification failed: ")
    assert lines[4:7] == ["read_invoice: auto_approved (allowed=True)",
                          "pay_invoice: held (allowed=False)",
                          "delete_ledger: blocked (allowed=False)"]
    assert lines[7].startswith("audit row: {'role_address': 'D1-R1-R2', 'posture': 'supervised', "
                               "'action': 'delete_ledger', 'zone': 'Blocked', ")
    assert len(lines) == 8


def test_single_sign_on_accepts_the_token_and_refuses_the_forgery(outputs):
    assert outputs["single_sign_on"] == [
        "signed in: user-7 ada@example.com ['admins']",
        "forged: SSO callback failed: SSO token error: ID token signature/claim verification failed: "
        "the signature is invalid",
    ]


# ---- the README

def readme_sections():
    """(example name, [(language, block text)]) for each README section naming an example."""
    sections = []
    for part in re.split(r"^### ", README.read_text(), flags=re.M)[1:]:
        heading, _, body = part.partition("\n")
        named = re.search(r"`examples/(\w+)\.py`", heading)
        if named:
            blocks = re.findall(r"^```(\w+)\n(.*?)^```", body, flags=re.M | re.S)
            sections.append((named.group(1), blocks))
    return sections


SECTIONS = [pytest.param(name, blocks, id=name) for name, blocks in readme_sections()]


def test_readme_shows_each_example():
    assert sorted(name for name, _ in readme_sections()) == sorted(
        path.stem for path in EXAMPLES.glob("*.py") if path.stem != "quickstart")


def contains_block(source_lines, block_lines):
    """Whether the block's lines stand, one after another, in the source at one indent."""
    first = block_lines[0]
    for start, line in enumerate(source_lines):
        if line.strip() != first.strip() or not line.endswith(first):
            continue
        indent = line[:-len(first)]
        window = source_lines[start:start + len(block_lines)]
        same = [have == indent + want or not (want or have.strip())
                for have, want in zip(window, block_lines)]
        if len(window) == len(block_lines) and all(same):
            return True
    return False


@pytest.mark.parametrize("name, blocks", SECTIONS)
def test_readme_code_is_the_examples_code(name, blocks):
    source = (EXAMPLES / f"{name}.py").read_text().splitlines()
    code = [text for language, text in blocks if language == "python"]
    assert code
    for text in code:
        assert contains_block(source, text.rstrip("\n").splitlines()), text


@pytest.mark.parametrize("name, blocks", SECTIONS)
def test_readme_output_is_what_the_example_prints(outputs, name, blocks):
    # The section's output blocks, read one after another, are the whole output, line for
    # line: a line the README leaves out is as wrong as one it shows differently.
    shown = [line for language, text in blocks if language == "text" for line in text.rstrip("\n").splitlines()]
    assert shown
    printed = outputs[name]
    assert len(printed) == len(shown), (printed, shown)
    for line, out in zip(shown, printed):
        # "…" stands for what changes from run to run (run ids, paths, scores).
        pattern = ".+".join(re.escape(piece) for piece in line.split("…"))
        assert re.fullmatch(pattern, out), (line, out)


def tier_table():
    """{folder: tier} from the layering check's table, rows under their `tier` lines."""
    tiers, rows = [], {}
    for line in (ROOT / "scripts" / "tiers.txt").read_text().splitlines():
        fields = line.split("#", 1)[0].split()
        if len(fields) < 2:
            continue
        if fields[0] == "tier":
            tiers.append(fields[1])
        else:
            rows[fields[0].rstrip("/")] = fields[1]
    return tiers, rows


def readme_map():
    """[(tier, folder)] in the order the README's map lists them."""
    section = README.read_text().split("\n## Map\n", 1)[1].split("\n## ", 1)[0]
    listed, tier = [], None
    for line in section.splitlines():
        heading = re.fullmatch(r"    (\w+): .+", line)
        row = re.fullmatch(r"      src/(\S+)/ +\S.*", line)
        if heading:
            tier = heading.group(1)
        elif row:
            listed.append((tier, row.group(1)))
    return listed


def test_readme_map_lists_every_folder_of_the_tier_table_under_its_tier():
    tiers, rows = tier_table()
    listed = readme_map()
    assert sorted(folder for _, folder in listed) == sorted(rows)
    assert {folder: tier for tier, folder in listed} == rows
    # The tiers come lowest first, as the table names them.
    assert list(dict.fromkeys(tier for tier, _ in listed)) == tiers
