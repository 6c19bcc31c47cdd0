"""scripts/check-layers.py on a small tree of its own: tiers refuse upward dependencies,
accept same-tier and downward ones, refuse a component the tier table does not cover, and
keep the architecture map equal to the table."""

import json
import pathlib
import subprocess
import sys

import pytest

SCRIPT = pathlib.Path(__file__).resolve().parents[3] / "scripts" / "check-layers.py"

TIERS = """\
# lowest first
tier core        the base
tier capability  shared libraries
tier platform    the engine
tier subsystem   built on the engine

core               core        results and values
crypto             capability  signatures
workflow           platform    the node contract
events             platform    buses
workflow/adapter   subsystem   adapts the trust system
trust              subsystem   the trust system
"""

# name: (folder, declared deps); every declared dependency is also included.
COMPONENTS = {
    "verided_core": ("core", []),
    "verided_crypto": ("crypto", ["verided_core"]),
    "verided_workflow": ("workflow", ["verided_crypto", "verided_core"]),
    "verided_events": ("events", ["verided_workflow", "verided_core"]),
    "verided_trust": ("trust", ["verided_crypto", "verided_core"]),
    "verided_workflow_adapter": ("workflow/adapter", ["verided_trust", "verided_workflow"]),
}

DOC = """\
# map

<!-- tier map: written by scripts/check-layers.py --write-map from scripts/tiers.txt -->
<!-- end of tier map -->
"""


def header_of(folder):
    return f"{folder}/{folder.rsplit('/', 1)[-1]}.hpp"


def write_tree(root, components, tiers=TIERS):
    """layers.json, the tier table, a doc and a src tree whose includes match `components`."""
    src = root / "src"
    for name, (folder, deps) in components.items():
        (src / folder).mkdir(parents=True, exist_ok=True)
        includes = "".join(f'#include "{header_of(components[d][0])}"\n' for d in deps)
        (src / header_of(folder)).write_text("#pragma once\n" + includes)
    (root / "layers.json").write_text(json.dumps(
        {name: {"folder": folder, "deps": deps} for name, (folder, deps) in components.items()}))
    (root / "tiers.txt").write_text(tiers)
    (root / "doc.md").write_text(DOC)


def map_tiers(root):
    """{folder: tier} as the doc's map shows it: a tier's line, then its folders indented."""
    text = (root / "doc.md").read_text()
    block = text.split("```")[1].strip("\n").splitlines()
    tiers, tier = {}, None
    for line in block:
        if line.startswith("  "):
            tiers[line.split()[0]] = tier
        else:
            tier = line.split(":", 1)[0]
    return tiers


def check(root, *extra):
    return subprocess.run(
        [sys.executable, str(SCRIPT), str(root / "layers.json"), str(root / "src"),
         "--tiers", str(root / "tiers.txt"), "--doc", str(root / "doc.md"), *extra],
        capture_output=True, text=True)


def with_dep(name, dep):
    components = {k: (f, list(d)) for k, (f, d) in COMPONENTS.items()}
    components[name][1].append(dep)
    return components


def test_same_tier_downward_and_deeper_exception_edges_are_accepted(tmp_path):
    write_tree(tmp_path, COMPONENTS)
    check(tmp_path, "--write-map")
    result = check(tmp_path)
    assert result.returncode == 0, result.stdout
    assert "point one way and down" in result.stdout
    assert map_tiers(tmp_path) == {"core/": "core", "crypto/": "capability", "workflow/": "platform",
                                   "events/": "platform", "workflow/adapter/": "subsystem", "trust/": "subsystem"}


@pytest.mark.parametrize("name, dep, tiers", [
    ("verided_crypto", "verided_events", "capability tier) declares verided_events (platform"),
    ("verided_core", "verided_crypto", "core tier) declares verided_crypto (capability"),
    ("verided_events", "verided_trust", "platform tier) declares verided_trust (subsystem"),
    ("verided_events", "verided_workflow_adapter", "platform tier) declares verided_workflow_adapter (subsystem"),
])
def test_an_upward_dependency_is_refused_naming_both_components_and_tiers(tmp_path, name, dep, tiers):
    write_tree(tmp_path, with_dep(name, dep))
    check(tmp_path, "--write-map")
    result = check(tmp_path)
    assert result.returncode == 1
    upward = [line for line in result.stdout.splitlines() if line.startswith("upward dependency")]
    assert upward == [f"upward dependency: {name} ({tiers} tier); "
                      "a component may only depend on its own tier or lower ones"]


def test_a_folder_missing_from_the_table_and_a_row_without_folder_are_refused(tmp_path):
    components = dict(COMPONENTS, verided_extra=("extra", ["verided_core"]))
    write_tree(tmp_path, components, tiers=TIERS + "gone               capability  moved away\n")
    check(tmp_path, "--write-map")
    result = check(tmp_path)
    assert result.returncode == 1
    assert result.stdout.splitlines() == [
        "verided_extra (src/extra) has no tier: add its folder to the tier table",
        "src/extra has no tier: add it to the tier table",
        "the tier table names gone/, which is no folder of src/",
    ]


def test_a_map_that_differs_from_the_table_is_refused_until_rewritten(tmp_path):
    write_tree(tmp_path, COMPONENTS)
    check(tmp_path, "--write-map")
    (tmp_path / "tiers.txt").write_text(TIERS.replace("events             platform", "events             subsystem"))
    stale = check(tmp_path)
    assert stale.returncode == 1
    assert stale.stdout.splitlines() == [
        f"{tmp_path / 'doc.md'}: the tier map differs from the tier table; run check-layers.py --write-map"]
    assert check(tmp_path, "--write-map").returncode == 0
    assert check(tmp_path).returncode == 0
    assert map_tiers(tmp_path)["events/"] == "subsystem"
