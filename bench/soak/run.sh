#!/usr/bin/env bash
# The soak's long form: the real program under slow and broken service calls
# with its panel open (tests/soak/soak.mjs describes the pattern), for
# TOVARIN_SOAK_MINUTES (default 30), driven through WebDriver or, with
# "desktop", with no automation at all (xdotool). Prints a line per round and
# the count of crashes and unexplained exits, which must be 0; the program is
# started again after each, so the count covers the whole time. Logs and
# crash stacks go to TOVARIN_SOAK_KEEP when it is set.
#
#   bench/soak/run.sh webdriver|desktop
set -euo pipefail
cd "$(dirname "$0")/../.."
driver=${1:-webdriver}
ulimit -c unlimited
exec tests/program/with-desktop.sh node tests/soak/soak.mjs --driver "$driver" \
  --seconds "$((${TOVARIN_SOAK_MINUTES:-30} * 60))"
