#!/usr/bin/env bash
# The whole program end to end: the real program with its real page on Xvfb
# with openbox, a private PulseAudio daemon speaking into the microphone and
# the output, and the stub service on an ephemeral port; the page is driven
# through WebKitGTK's WebDriver (tests/program/with-desktop.sh describes the
# setup and TOVARIN_PROGRAM_SHOTS).
set -euo pipefail
cd "$(dirname "$0")/../.."
exec tests/program/with-desktop.sh node --test --test-reporter=spec tests/program/
