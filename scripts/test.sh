#!/usr/bin/env bash
# Installs what building and testing need, installs the package, then builds
# and runs every test: the C++ unit tests (ctest) and the Python tests (pytest).
set -euo pipefail
cd "$(dirname "$0")/.."
PY=${PYTHON:-python3}
JOBS=$(nproc 2>/dev/null || echo 2)

# System packages: a C++20 compiler, GoogleTest and zlib.
if ! dpkg -s g++ libgtest-dev zlib1g-dev >/dev/null 2>&1; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq g++ libgtest-dev zlib1g-dev >/dev/null
fi

"$PY" -m pip install -q --disable-pip-version-check "cmake>=3.26" ninja "scikit-build-core>=0.10" numpy pytest
"$PY" -m pip install -q --disable-pip-version-check --no-build-isolation .

cmake -S . -B build/tests -G Ninja -DCMAKE_BUILD_TYPE=Release ${CMAKE_ARGS:-} >/dev/null
cmake --build build/tests -j "$JOBS"
ctest --test-dir build/tests --output-on-failure -j "$JOBS"

"$PY" -m pytest -q tests/python
