"""Appends 10,000 audit rows through FileAuditStore beside a raw write+fsync loop and prints both.

The native driver does the timing; the rows go to a directory below the build tree, on the
same file system as the checkout (a tmpfs would make fsync free). Goal: the store reaches at
least 0.8 of the raw loop's throughput.
"""
import os
import subprocess
import sys
import tempfile
from pathlib import Path


def main() -> int:
    build = Path(os.environ.get("BUILD", "build/release"))
    exe = build / "bench" / "bench_zarn_audit_store"
    if not exe.exists():
        print(f"bench_zarn_audit_store: {exe} not built", file=sys.stderr)
        return 1
    with tempfile.TemporaryDirectory(dir=build) as directory:
        run = subprocess.run([str(exe), directory], capture_output=True, text=True, check=False)
    sys.stdout.write(run.stdout)
    sys.stderr.write(run.stderr)
    return run.returncode


if __name__ == "__main__":
    sys.exit(main())
