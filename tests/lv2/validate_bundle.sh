#!/bin/sh
# Validates a generated LV2 bundle against the LV2 specification: every file
# of the bundle together with the specification's own Turtle (the installed
# bundles that declare a specification or ontology; plug-ins installed on the
# machine are left out, their faults are not ours). Fails on any error.
#   validate_bundle.sh <bundle folder> [specification folder, default /usr/lib/lv2]
set -eu
bundle=$1
specdir=${2:-/usr/lib/lv2}
command -v sord_validate >/dev/null || { echo "sord_validate is not installed" >&2; exit 1; }
[ -f "$bundle/manifest.ttl" ] || { echo "$bundle has no manifest.ttl" >&2; exit 1; }

spec=""
for manifest in "$specdir"/*.lv2/manifest.ttl; do
  if grep -Eq 'lv2:Specification|owl:Ontology' "$manifest"; then
    spec="$spec $(dirname "$manifest")/*.ttl"
  fi
done
[ -n "$spec" ] || { echo "no LV2 specification found in $specdir" >&2; exit 1; }

# shellcheck disable=SC2086  # the lists are globs on purpose
output=$(sord_validate $spec "$bundle"/*.ttl "$bundle"/presets/*.ttl 2>&1) && status=0 || status=$?
echo "$output"
if [ "$status" -ne 0 ] || echo "$output" | grep -q '^error'; then
  echo "FAILED: $bundle does not validate" >&2
  exit 1
fi
echo "$output" | grep -q '^Found 0 errors' || { echo "FAILED: no verdict from sord_validate" >&2; exit 1; }
