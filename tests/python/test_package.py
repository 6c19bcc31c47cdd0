import verided
import verided._verided as native


def test_package_reexports_the_native_module():
    assert native.__name__ == "verided._verided"
    for name in getattr(native, "__all__", ()):
        assert getattr(verided, name) is getattr(native, name)


def test_quickstart_runs_its_template_past_and_before_the_gate():
    import os
    import pathlib
    import subprocess
    import sys

    script = pathlib.Path(__file__).resolve().parents[2] / "examples" / "quickstart.py"
    done = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, timeout=60,
                          env=dict(os.environ))
    assert done.returncode == 0, done.stderr
    assert '"config": {"message": "daily orders"}' in done.stdout
    assert "total=120  flagged for review by node 'review'" in done.stdout
    assert "'review': {'reason': 'transitively_gated'" in done.stdout
    assert "verided_workflow_completed_total 2" in done.stdout
    # The durable part: checkpoints read back from the file and a task through the queue.
    assert 'ConfiguredInfra(level="local_file"' in done.stdout
    assert "latest checkpoint: level 2, completed ['__gate__score__needs_review__review__needs_review', " \
           "'log_total', 'review', 'score']" in done.stdout
    assert "task order-2: claimed by worker-1, completed, 0 pending" in done.stdout
