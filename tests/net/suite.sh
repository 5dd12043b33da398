#!/usr/bin/env bash
# The service and sign-in proxies against the stub service on an ephemeral
# loopback port.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${TOVARIN_BUILD_DIR:-$PWD/build}"
tests="$build/tests/net/net_tests"
[ -x "$tests" ] || { echo "net suite: $tests is not built"; exit 1; }

out=$(mktemp)
node tests/service/stub.mjs --port 0 >"$out" &
stub=$!
trap 'kill "$stub" 2>/dev/null || true; wait "$stub" 2>/dev/null || true; rm -f "$out"' EXIT
for _ in $(seq 100); do
  [ -s "$out" ] && break
  kill -0 "$stub" 2>/dev/null || { echo "net suite: the stub did not start"; exit 1; }
  sleep 0.05
done
url=$(node -e 'console.log(JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")).url)' "$out")
TOVARIN_STUB_URL="$url" "$tests" --gtest_filter='StubService.*' --gtest_brief=1
