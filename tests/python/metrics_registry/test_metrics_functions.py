"""The functions of the process-global metrics registry: installing it and rendering it."""

import os
import subprocess
import sys
import textwrap


def test_metrics_registry_functions():
    # A process of its own: the registry, once installed, stays for the process.
    code = textwrap.dedent("""
        import verided._verided as m
        try:
            m.observability_render_prometheus()
        except RuntimeError as e:
            print(e)
        print(repr(m.observability_init_global()), repr(m.observability_render_prometheus()))
        m.observability_init_global()
        print(repr(m.observability_render_prometheus()))
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60,
                         env=dict(os.environ), check=True).stdout
    assert out.splitlines() == [
        "no process-global metrics registry is installed: call verided.observability_init_global() before "
        "rendering, or the facade has nowhere to record and this scrape would be permanently empty",
        "None ''",
        "''",
    ]
