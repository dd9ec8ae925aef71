#!/usr/bin/env bash
# Replays one field case (tests/field/NAME/trace.log) into a scratch data
# folder of its own, removed afterwards: the tool's --replay says whether
# the run and its data files are the same.
#
#   replay_field_case.sh TOOL TRACE
set -uo pipefail
tool=$1
trace=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/pellin-field.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
"$tool" --replay "$trace" --data-dir "$scratch"
