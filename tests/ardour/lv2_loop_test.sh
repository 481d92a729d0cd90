#!/bin/bash
# lv2_loop_test.sh <plug-in name> <folder of the built LV2 bundles> <channels>
#
# loop_test.sh for the LV2 plug-ins: a loop recorded in an Ardour 7 session
# is there again when the session is opened the next day. The plug-in on a
# track as a looper (delay 0.5 s, all feedback, effect only, no saturation),
# a 0.3 s burst of low tones played into it at 0.1 s; what it plays from 1 s
# to 3 s is captured (A). The source is then turned down for good and the
# session saved: Ardour keeps the control ports in its XML and asks the
# plug-in for its state, which writes the tape into a file of the session's
# plug-in folder (state:makePath). A new Ardour opens the session and the
# plug-in, with only silence coming in, plays the loop again (B);
# loopcheck.py compares them as for the VST build, and the values set are
# read back after the re-open.
#
# Without the tape file B would be silent: the ports alone bring back the
# settings, not the loop. The Fx Loop build runs with its FX loop switched
# off, as it starts.
#
# Exit status 77 (skipped) where Ardour is not installed.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
name="$1" bundles="$(cd "$2" && pwd)" channels="$3"
if ! command -v ardour7-lua >/dev/null; then
  echo "skipped: Ardour 7 is not installed (Debian's package ardour; setup.sh installs it)"
  exit 77
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/novst"

# Values in the parameters' own units, as LV2 control ports take them.
values=("Delay Time=0.5" "Master feedback=100" "Effect Level=1" "Dry Level=0"
        "Saturation On/Off=0")
settings=() checks=()
for v in "${values[@]}"; do settings+=("P:$v"); checks+=(--value "$v"); done

# The saved session holds the tape as a file of its own.
saved_checks() {
  local tapes
  tapes=$(find "$work/out/session" -name tape.vlts -size +1k)
  [ -n "$tapes" ] || { echo "FAILED: the saved session holds no tape file"; return 1; }
  echo "tape file: ${tapes#"$work/out/"} ($(stat -c %s $tapes) bytes)"
}
export ARDOUR_TEST_LV2_PATH="$bundles"
. "$here/loop_session.sh"
run_loop_session "$work/novst"
