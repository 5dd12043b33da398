#!/usr/bin/env bash
# The page in headless Chromium against a fake program interface and the stub
# service, all on loopback. Needs the build's generated settings module.
set -euo pipefail
cd "$(dirname "$0")/../.."
export TOVARIN_BUILD_DIR="${TOVARIN_BUILD_DIR:-$PWD/build}"
if [ ! -f "$TOVARIN_BUILD_DIR/generated/ui/lib/settings.js" ]; then
  cmake -S . -B "$TOVARIN_BUILD_DIR" -G Ninja -DTOVARIN_PROFILE=dev >/dev/null
fi
exec node --test --test-concurrency=2 tests/e2e/
