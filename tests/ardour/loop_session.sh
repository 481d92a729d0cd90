# Sourced by the loop tests (loop_test.sh, lv2_loop_test.sh) once $here,
# $name, $work and $channels are set and the arrays `settings` (run.sh's P:
# options) and `checks` (check.py's --value options) are filled.
#
# run_loop_session <folder for run.sh> [check.py options ...]
# records the loop in a session, saves it, reopens it with silence coming in
# and judges with tests/ardour/loopcheck.py whether it plays the same loop;
# check.py reads back the values set. A function `saved_checks`, where the
# test defines one, checks the saved session further. Ardour 7.3 itself fails
# now and then: a session that Ardour did not get through is printed whole
# and tried once more from scratch. Once Ardour got through, what it captured
# is judged, and a wrong loop fails at once. Exits with the verdict.
run_loop_session() {
  local folder="$1"
  shift
  local try t0 ran
  for try in 1 2; do
    echo "=== Ardour session, try $try"
    t0=$(date +%s)
    ARDOUR_TEST_REPLAY=1 "$here/run.sh" "$name" "$folder" "$work/out" CHANNELS="$channels" \
      CLICK=0.1 BURST=0.3 GAIN=0.25 LENGTH=3 "${settings[@]}" > "$work/run.txt"
    ran=$?
    # check.py shows the values it checks
    grep -v $'^@@\t\\(PARAM\\|PRESET\\|PVALUE\\|VALUE\\|LXVST\\|LV2\\)\t' "$work/run.txt"
    echo "Ardour: $(( $(date +%s) - t0 )) s"
    if [ $ran = 0 ]; then
      python3 "$here/check.py" "$work/run.txt" "${checks[@]}" "$@" --result ok || exit 1
      if declare -F saved_checks >/dev/null; then saved_checks || exit 1; fi
      python3 "$here/loopcheck.py" "$work/out/capture.wav" "$work/out/replay.wav" \
        --period 0.5 --a-from 1.0 --b-from 0.5 --periods 2
      exit $?
    fi
    echo "--- Ardour's logs"
    tail -n 30 "$work"/out/*.log
  done
  exit 1
}
