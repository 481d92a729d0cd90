#!/bin/bash
# ardour_test.sh <plug-in name> <folder of the built plug-ins> <channels>
#
# One of our plug-ins in Ardour 7, headless, as a musician would meet it:
# Ardour finds and inserts it, lists its 82 parameters and 12 programs, sets
# "Delay Time" to half a second and "Master feedback" to 50 %, plays a click
# through it (echoes every half second, each weaker), exports, saves, and
# after opening the session again the values are back. Ardour runs with a
# configuration of its own in a temporary folder.
#
# Exit status 77 (skipped) where Ardour is not installed.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
name="$1" vst="$2" channels="$3"
. "$here/lxvst_folder.sh" "$name" "$vst"

checks=(--paramcount 82 --presetcount 12 --param "Master feedback" --preset "0 - Defaults"
        --preset "11 - String Warmth" --value "Delay Time=0.000138888889"
        --value "Master feedback=0.5" --echoes capture:0.5:0.5:3 --result ok)
# The export is Ardour's mixdown of the track to its stereo master bus: for
# the stereo plug-in that is the plug-in's output itself.
if [ "$channels" = 2 ]; then checks+=(--echoes export:0.5:0.5:3); fi

# Ardour 7.3 itself fails now and then (its exporter corrupts its heap, see
# run.sh): a session that fails is tried once more from scratch, after its
# whole output is printed. A fault of the plug-in fails both tries.
for try in 1 2; do
  echo "=== Ardour session, try $try"
  "$here/run.sh" "$name" "$work/lxvst" "$work/out" CHANNELS="$channels" \
    "P:Delay Time=0.000138888889" "P:Master feedback=0.5" > "$work/run.txt"
  cat "$work/run.txt"
  if python3 "$here/check.py" "$work/run.txt" "${checks[@]}"; then exit 0; fi
  echo "--- Ardour's logs"
  tail -n 30 "$work"/out/*.log
done
exit 1
