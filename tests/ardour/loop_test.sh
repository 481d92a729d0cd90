#!/bin/bash
# loop_test.sh <plug-in name> <folder of the built plug-ins> <channels>
#
# A loop recorded in an Ardour session is there again when the session is
# opened the next day. In Ardour 7, headless: the plug-in on a track as a
# looper (delay 0.5 s, all feedback, effect only, no saturation so that the
# loop keeps its level), a 0.3 s burst of low tones played into it at 0.1 s;
# what it plays from 1 s to 3 s, long after the input stopped, is captured
# (A). The source is then turned down for good, the session saved (the
# plug-in's bank chunk, tape included, goes into the .ardour file as base64)
# and Ardour quits. A new Ardour opens the session and the plug-in, with only
# silence coming in, plays the loop again (B). tests/ardour/loopcheck.py
# compares them: B must be A's loop (correlation >= 0.999 at the best lag
# within one period, same level); the values set are read back through
# Ardour after each re-open, and the session file's size is printed.
#
# What this does not show: Ardour also keeps every parameter's value in its
# own XML, so the values would come back without the chunk too (the tape
# would not: without the chunk B is silent). The Fx Loop build runs with its
# FX loop switched off, as it starts; its extra outputs are silent in A and B.
#
# Exit status 77 (skipped) where Ardour is not installed.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
name="$1" vst="$2" channels="$3"
. "$here/lxvst_folder.sh" "$name" "$vst"

# Values as Ardour gives them to a VST plug-in, 0..1: a delay of 0.5 s of
# the 3600 s range, feedback and effect level full, dry level and the
# saturation switch off. Ardour shows parameter names cut to 15 characters.
values=("Delay Time=0.000138888889" "Master feedback=1" "Effect Level=1" "Dry Level=0"
        "Saturation On/O=0")
settings=() checks=()
for v in "${values[@]}"; do settings+=("P:$v"); checks+=(--value "$v"); done

. "$here/loop_session.sh"
run_loop_session "$work/lxvst" --chunk
