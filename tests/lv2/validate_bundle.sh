#!/bin/sh
# Validates a generated LV2 bundle against LV2's own vocabularies: every file
# of the bundle together with the Turtle of the installed bundles that define
# no plug-in (lv2core, atom, time, units, ...; plug-ins installed on the
# machine are left out, their faults are not ours). Fails on any error.
#   validate_bundle.sh <bundle folder> [vocabulary folder, default /usr/lib/lv2]
set -eu
bundle=$1
vocabdir=${2:-/usr/lib/lv2}
command -v sord_validate >/dev/null || { echo "sord_validate is not installed" >&2; exit 1; }
[ -f "$bundle/manifest.ttl" ] || { echo "$bundle has no manifest.ttl" >&2; exit 1; }

vocab=""
for manifest in "$vocabdir"/*.lv2/manifest.ttl; do
  if ! grep -Eq 'a +lv2:Plugin|lv2:Plugin *[;.]' "$manifest"; then
    vocab="$vocab $(dirname "$manifest")/*.ttl"
  fi
done
[ -n "$vocab" ] || { echo "no LV2 vocabularies found in $vocabdir (package lv2-dev)" >&2; exit 1; }

# shellcheck disable=SC2086  # the lists are globs on purpose
output=$(sord_validate $vocab "$bundle"/*.ttl "$bundle"/presets/*.ttl 2>&1) && status=0 || status=$?
echo "$output"
if [ "$status" -ne 0 ] || echo "$output" | grep -q '^error'; then
  echo "FAILED: $bundle does not validate" >&2
  exit 1
fi
echo "$output" | grep -q '^Found 0 errors' || { echo "FAILED: no verdict from sord_validate" >&2; exit 1; }
