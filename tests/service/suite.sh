#!/usr/bin/env bash
# The stub service's own checks: session rules, service answers and faults.
set -euo pipefail
cd "$(dirname "$0")/../.."
node --test tests/service/
