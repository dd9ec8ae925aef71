#!/usr/bin/env bash
# scripts/line-side-by-side on small logs of its own: a late reply that the
# simulator wrote before the command it overtook on the wire agrees with a
# trace in wire order; a line one side lacks is a disagreement; a reader
# that stops early (| head) ends it without a word.
set -uo pipefail
script=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0

cat >"$dir/trace.log" <<'LOG'
         1 2026-12-13 10:00:00.001 - * trace started by pellin-service-tool 6.104.0, process 1
       100 2026-12-13 10:00:00.100 COM1 > RD 1100
       152 2026-12-13 10:00:00.152 COM1 * no reply to RD 1100 within 52 ms
       212 2026-12-13 10:00:00.212 COM1 > RD 8
       236 2026-12-13 10:00:00.236 COM1 < 0
       299 2026-12-13 10:00:00.299 COM1 < 1  [late: came after its window; discarded]
LOG
# The simulator writes the late reply when it decides on it, stamped with
# the moment it goes out: before the next command's line, later in time.
cat >"$dir/sim.log" <<'LOG'
        2.000000 > RD 1100
        2.223000 < 0  [late by 118 ms (late=RD 1100:118)]
        2.210000 > RD 8
        2.226000 < 1
LOG
sed '/< 1  \[late/d' "$dir/trace.log" >"$dir/short.log"

expect() { # name, wanted status, text the output must hold, arguments...
  local name=$1 wanted=$2 text=$3 output status
  shift 3
  output=$("$script" "$@" 2>&1)
  status=$?
  if [[ $status -ne $wanted || $output != *"$text"* ]]; then
    echo "FAIL $name: exit status $status (wanted $wanted), output:"
    echo "$output"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

expect "a late reply in wire order" 0 "no disagreement in 4 commands and replies" \
  "$dir/trace.log" "$dir/sim.log"
expect "a reply the trace lacks" 1 "1 of 4 commands and replies disagree" \
  "$dir/short.log" "$dir/sim.log"

# Far more than a pipe holds, so that the reader is gone while it writes.
for i in $(seq 1 3000); do
  printf '%10d 2026-12-13 10:00:00.000 COM1 > RD %d\n' "$i" "$i"
done >"$dir/long.log"
awk '{ printf "%16.6f > %s %s\n", NR / 1000, $6, $7 }' "$dir/long.log" >"$dir/long-sim.log"
"$script" "$dir/long.log" "$dir/long-sim.log" 2>"$dir/err" | head -n 1 >/dev/null
if [[ -s $dir/err ]]; then
  echo "FAIL a closed output: it said"
  cat "$dir/err"
  failures=$((failures + 1))
else
  echo "ok   a closed output"
fi
exit $((failures > 0))
