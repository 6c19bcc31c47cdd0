"""Loads a 10,000-role YAML organisation configuration three ways and prints the times.

The native loader (load_org_config_yaml, typed records with positions and checks) is run
beside a bare libyaml event loop over the same text (the goal: at least half its speed)
and beside PyYAML's yaml.load with CSafeLoader, which builds plain Python objects.
"""
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROLES_PER_DEPARTMENT = 100
DEPARTMENTS = 100


def organisation_yaml() -> str:
    lines = ["org:", "  org_id: bench", "  name: Bench", "  departments:"]
    for d in range(DEPARTMENTS):
        lines += [f"    - id: d{d}", f"      name: Department {d}", f"      head_role_id: d{d}r0", "      roles:"]
        for r in range(ROLES_PER_DEPARTMENT):
            lines += [f"        - id: d{d}r{r}", f"          name: Role {d}.{r}",
                      f"          reports_to_role_id: d{d}r0" if r else "          is_external: false"]
    lines += ["clearances:"]
    for d in range(DEPARTMENTS):
        lines += [f"  - {{role_id: d{d}r0, max_clearance: secret, compartments: [alpha]}}"]
    return "\n".join(lines) + "\n"


def main() -> int:
    root = Path(__file__).resolve().parent.parent
    build = Path(os.environ.get("BUILD", "build/release"))
    if not build.is_absolute():
        build = root / build
    exe = build / "bench" / "bench_zarn_yaml"
    if not exe.exists():
        print(f"bench_zarn_yaml: {exe} not built", file=sys.stderr)
        return 1
    text = organisation_yaml()
    with tempfile.NamedTemporaryFile("w", suffix=".yaml", delete=False) as f:
        f.write(text)
        path = f.name
    try:
        run = subprocess.run([str(exe), path, "5"], capture_output=True, text=True, check=False)
    finally:
        os.unlink(path)
    if run.returncode != 0 or not run.stdout.strip():
        print(run.stderr, file=sys.stderr)
        return 1
    figures = json.loads(run.stdout)
    print(f"YAML organisation configuration ({figures['roles']} roles, {len(text)} bytes)")
    print(f"  load_org_config_yaml:   {figures['load_s'] * 1000:.1f} ms")
    print(f"  bare libyaml events:    {figures['bare_s'] * 1000:.1f} ms")
    print(f"  ratio (goal >= 0.5):    {figures['bare_s'] / figures['load_s']:.2f}")
    try:
        import yaml
        best = min(_timed(lambda: yaml.load(text, Loader=yaml.CSafeLoader)) for _ in range(5))
        print(f"  PyYAML CSafeLoader:     {best * 1000:.1f} ms")
    except (ImportError, AttributeError):
        print("  PyYAML CSafeLoader:     not installed")
    return 0


def _timed(f) -> float:
    start = time.perf_counter()
    f()
    return time.perf_counter() - start


if __name__ == "__main__":
    sys.exit(main())
