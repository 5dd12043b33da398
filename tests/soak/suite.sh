#!/usr/bin/env bash
# The soak's short form: the real program through WebDriver under slow and
# broken service calls with its panel open (tests/soak/soak.mjs), for
# TOVARIN_SOAK_SECONDS (default 90) and the 30 s its last held calls take to
# be answered. Fails on a crash, an unexplained exit or a call answered wrong
# or never. bench/soak/run.sh runs the long forms.
set -euo pipefail
cd "$(dirname "$0")/../.."
# A crash leaves a core; the soak prints its stacks.
ulimit -c unlimited
exec tests/program/with-desktop.sh node tests/soak/soak.mjs --driver webdriver --seconds "${TOVARIN_SOAK_SECONDS:-90}"
