"""docs/velder/extractors.md, the migration guide the legacy-handler notice names, runs: its
Python snippets, one after another, are one script, run as a user runs it."""

import pathlib
import re
import subprocess
import sys

GUIDE = pathlib.Path(__file__).resolve().parents[3] / "docs" / "velder" / "extractors.md"


def test_the_guides_snippets_run_in_order_as_one_script():
    blocks = re.findall(r"^```python\n(.*?)^```", GUIDE.read_text(), flags=re.M | re.S)
    assert len(blocks) >= 3
    done = subprocess.run([sys.executable, "-c", "\n".join(blocks)], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr
