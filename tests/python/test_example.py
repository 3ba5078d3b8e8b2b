import os
import re
import subprocess
import sys


def test_the_readme_example_runs(tmp_path):
    with open(os.path.join(os.environ["PYX_SOURCE_DIR"], "README.md"), encoding="utf-8") as readme:
        text = readme.read()
    section = text[text.index("## Python"):]
    script = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    run = subprocess.run([sys.executable, "-c", script], cwd=tmp_path, capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    assert "picked up 100.0 μL" in run.stdout
    assert re.search(r"^firmware L\d", run.stdout, re.M)
    assert "flow_ul_min must be from" in run.stdout
    assert "INFO:pyxola:tty.pyxsim-1: Switching valve onto PORT2. (Clockwise) -> OK" in run.stderr
    assert os.listdir(tmp_path) == []
