#!/usr/bin/env bash
# The uploader against the stub service on loopback (the test program starts
# and stops its own stub on an ephemeral port).
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${TOVARIN_BUILD_DIR:-$PWD/build}"
"$build/tests/transcribe/transcribe_stub_tests"
