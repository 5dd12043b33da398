#!/bin/sh
# Plays a conversation into the test daemon: the user's lines into the sink
# behind the default source ("micsink"), the other side's lines into the
# default sink ("speakers"), or into YOU_SINK and OTHERS_SINK when set. "once"
# plays it once (about 20 s); "loop" repeats it until killed.
set -eu
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# Stopped with a signal ("loop" always is), it still removes its files.
trap 'exit 143' HUP INT TERM
say() { espeak-ng -s 150 -w "$dir/$1.wav" "$2"; }
say you1 "Good morning everyone, thanks for joining the weekly planning call today."
say others1 "Morning, happy to be here, the release notes are almost finished now."
say you2 "Great, then let us talk about the budget and the hiring plan next."
say others2 "Sounds good, I will share the spreadsheet with the whole team after this."
sox -n -r 22050 -c 1 "$dir/gap.wav" trim 0 1.5

play() { paplay --device="$1" "$dir/$2.wav"; paplay --device="$1" "$dir/gap.wav"; }
you=${YOU_SINK:-micsink}
others=${OTHERS_SINK:-speakers}
conversation() {
  play "$you" you1
  play "$others" others1
  play "$you" you2
  play "$others" others2
}
if [ "${1:-once}" = loop ]; then
  while :; do conversation; done
else
  conversation
fi
