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

# As loop_test.sh: a session Ardour did not get through is tried once more.
for try in 1 2; do
  echo "=== Ardour session, try $try"
  t0=$(date +%s)
  ARDOUR_TEST_REPLAY=1 ARDOUR_TEST_LV2_PATH="$bundles" "$here/run.sh" "$name" "$work/novst" \
    "$work/out" CHANNELS="$channels" CLICK=0.1 BURST=0.3 GAIN=0.25 LENGTH=3 "${settings[@]}" \
    > "$work/run.txt"
  ran=$?
  grep -v $'^@@\t\\(PARAM\\|PRESET\\|PVALUE\\|VALUE\\|LV2\\)\t' "$work/run.txt"
  echo "Ardour: $(( $(date +%s) - t0 )) s"
  if [ $ran = 0 ]; then
    python3 "$here/check.py" "$work/run.txt" "${checks[@]}" --result ok || exit 1
    tapes=$(find "$work/out/session" -name tape.vlts -size +1k)
    [ -n "$tapes" ] || { echo "FAILED: the saved session holds no tape file"; exit 1; }
    echo "tape file: ${tapes#"$work/out/"} ($(stat -c %s $tapes) bytes)"
    python3 "$here/loopcheck.py" "$work/out/capture.wav" "$work/out/replay.wav" \
      --period 0.5 --a-from 1.0 --b-from 0.5 --periods 2
    exit $?
  fi
  echo "--- Ardour's logs"
  tail -n 30 "$work"/out/*.log
done
exit 1
