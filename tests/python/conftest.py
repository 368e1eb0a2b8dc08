"""Fixtures of the Python tests: captures written by the builders into tmp_path,
and a runner for checks that need a fresh interpreter."""

import os
import subprocess
import sys
import textwrap

import pytest

import builders


@pytest.fixture
def write(tmp_path):
    """write(builder, *args, name=None, **fields) -> path of a new capture in tmp_path."""
    count = iter(range(1_000_000))

    def write(builder, *args, name=None, **fields):
        path = tmp_path / (name or f"{builder.__name__}{next(count)}.bin")
        return builder(path, *args, **fields)

    return write


# One small valid capture per format, as the builders make it by default.
FORMATS = ["ds1000z", "ds1000e", "ds2000", "ds4000", "tektronix_wfm", "isf", "dho", "keysight", "siglent", "lecroy",
           "rohde_schwarz"]


@pytest.fixture(params=FORMATS)
def any_capture(request, write):
    """(format name, path) of each format's default capture."""
    return request.param, write(getattr(builders, request.param))


@pytest.fixture
def run_python(tmp_path):
    """Runs a script in a fresh interpreter that imports the same trazel; returns stdout."""

    def run(script, **env):
        environment = dict(os.environ, **env)
        environment["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
        result = subprocess.run([sys.executable, "-c", textwrap.dedent(script)], capture_output=True, text=True,
                                env=environment, cwd=tmp_path, timeout=120)
        assert result.returncode == 0, result.stderr
        return result.stdout

    return run
