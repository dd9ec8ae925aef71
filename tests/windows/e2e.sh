#!/usr/bin/env bash
# The Windows build end to end, under Wine: pellin-service-tool.exe in an
# 80 x 25 terminal (tmux) against pellin-plc-sim on a pseudo-terminal that
# Wine presents as COM5. Start-up and identification, the menu, a direct
# command on the wire, Monitor Flags, a random-access test past its first
# climate minute (the port vanishing and coming back during it), Esc and the
# quit question, its data file against the layout of the Linux run's, and
# Ctrl+C ending the program in order.
#
#   tests/windows/e2e.sh LINUX_BUILD WINDOWS_BUILD
#
# WINEPREFIX must name a prepared prefix, with its wineserver running (./test
# starts one for its Windows phase). Everything the run makes stays in
# WINDOWS_BUILD/e2e. Each check prints ok or FAIL; the exit status is 1 when
# one failed.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
linux=$(cd "$1" && pwd)
windows=$(cd "$2" && pwd)
: "${WINEPREFIX:?WINEPREFIX must name the Wine prefix}"
wine=${PELLIN_WINE64:-/usr/lib/wine/wine64}
sim=$linux/sim/pellin-plc-sim
tool=$windows/src/app/pellin-service-tool.exe
golden=$here/../data/random_access_1234_00.spf
port=5

scratch=$windows/e2e
rm -rf "$scratch"
mkdir -p "$scratch/line" "$scratch/data"
link=$scratch/line/com$port
socket=$scratch/tmux.sock
failures=0
sim_pid=

ok() { echo "ok   $1"; }
fail() {
  echo "FAIL $1"
  failures=$((failures + 1))
}
# tmux's own note on a pane whose program has ended is no part of it.
screen() { tmux -S "$socket" capture-pane -p -t tool 2>/dev/null | grep -v '^Pane is dead'; }
send() { tmux -S "$socket" send-keys -t tool -l "$1"; }
key() { tmux -S "$socket" send-keys -t tool "$@"; }

# Waits until the screen shows the text or the seconds are up; the screen
# is printed when they are.
wait_for() { # text seconds
  local deadline=$((SECONDS + $2))
  while ((SECONDS < deadline)); do
    screen | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  echo "---- waited $2 s for \"$1\"; the screen:"
  screen
  echo "----"
  return 1
}
# Waits until a command succeeds or the seconds are up.
wait_until() { # seconds command...
  local deadline=$((SECONDS + $1))
  shift
  while ((SECONDS < deadline)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

start_sim() {
  "$sim" --link "$link" --log "$scratch/plc.log" --seed 1 >>"$scratch/sim.out" 2>&1 &
  sim_pid=$!
  wait_until 20 test -e "$link"
}
sim_alive() { [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; }

cleanup() {
  # Only the simulator this script started, and only while it lives.
  if sim_alive; then
    kill "$sim_pid"
    wait "$sim_pid" 2>/dev/null
  fi
  tmux -S "$socket" kill-server 2>/dev/null
  rm -f "$WINEPREFIX/dosdevices/com$port"
}
trap cleanup EXIT

# Lines reduced to their layout: every number (dates, times, values) and
# every reading that did not come ("---": the port was away) one '#', the
# blanks before it one blank, runs of lines of the same shape (the climate
# lines, the histogram's rows) one line, and the gap of a lost line left out
# (it is looked at on its own). CR LF line ends are checked apart.
# The specified lines, to the summary's last: what a test adds after them
# (failed accesses, the line losses) is its own.
layout() {
  tr -d '\r' <"$1" | grep -v '^Line lost ' | sed '/^Mean UnLoad Time:/q' |
    sed -E 's/ *([0-9]+([.:,-][0-9]+)*|---)/ #/g' | uniq
}

# COM5 of the prefix is the simulator's link: a name with no registry entry
# is Wine's at once, and follows the link to whichever pty is behind it.
ln -sfn "$link" "$WINEPREFIX/dosdevices/com$port"
start_sim || fail "the simulator did not start"

# --- start-up and identification -------------------------------------------
started=$(date +%s%N)
tmux -S "$socket" new-session -d -x 80 -y 25 -s tool \
  "cd '$scratch/data' && exec '$wine' '$tool' --trace ../trace.log"
tmux -S "$socket" set-option -t tool remain-on-exit on >/dev/null
if wait_for "Enter Port Number to Pellin" 60; then
  echo "     start-up to the port prompt: $((($(date +%s%N) - started) / 1000000)) ms"
  ok "start-up: the port prompt"
else
  fail "start-up: the port prompt"
fi
key BSpace
send "$port"
key Enter
wait_for "Enter Operator Name" 20 || fail "the operator's question"
send "Tester"
key Enter
if wait_for "Enter [0..6]" 30 && screen | grep -q "SNr. #1234" && screen | grep -q "PLN220-IC/HRBT" &&
  screen | grep -q "Comport $port"; then
  ok "identification and the menu"
else
  fail "identification and the menu"
fi
title=$(tmux -S "$socket" display -p -t tool '#{pane_title}')
[[ $title == " PLN (#1234, C$port)" ]] && ok "the window title" || fail "the window title: '$title'"
screen | grep -qF "Test Sequence Random Access     7" && ok "the menu's entries" ||
  fail "the menu's entries"

# --- a direct command on the wire ------------------------------------------
send 1
key Enter
wait_for "or esc to quit" 20 || fail "the direct commands' screen"
send "rd 1915"
key Enter
if wait_until 10 grep -q '> rd 1915' "$scratch/plc.log" &&
  wait_until 10 sh -c "tmux -S '$socket' capture-pane -p -t tool | grep -qE '^rd 1915 +1 '"; then
  ok "a direct command went out and its reply is shown"
else
  fail "a direct command went out and its reply is shown"
  screen
fi
key Escape
wait_for "Enter [0..6]" 20 || fail "back to the menu from the direct commands"

# --- Monitor Flags ---------------------------------------------------------
send 2
key Enter
if wait_for "GtClse 0002" 20 && wait_for "PltShv 0010" 5; then
  ok "Monitor Flags shows the relays"
else
  fail "Monitor Flags shows the relays"
fi
key Escape
wait_for "Enter [0..6]" 20 || fail "back to the menu from Monitor Flags"

# --- a random-access test, the port vanishing and coming back ---------------
send 7
key Enter
wait_for "Standard Test [Y/N]" 30 || fail "the random-access test's first question"
send Y
wait_for "Enter Interval Time (>1sec)" 30 || fail "the interval question"
send 1
key Enter
wait_for "Invers. Mode [Y/N]" 30 || fail "the inverse mode question"
send N
if wait_for $'\u2502Wt  1\u2502' 90; then
  ok "the test's first access"
else
  fail "the test's first access"
fi
# The first climate line is in the file a minute into the test.
climate_line() { grep -qE '^ +-?[0-9]+\.[0-9] +[0-9]+\.[0-9]' "$scratch/data/1234_00.spf"; }
if wait_until 150 climate_line; then
  ok "the first climate minute"
else
  fail "the first climate minute"
fi
# The adapter pulled: the simulator drops its pty and removes the link.
if sim_alive && kill -USR1 "$sim_pid"; then
  wait "$sim_pid"
  status=$?
  sim_pid=
  [ "$status" -eq 3 ] || fail "the simulator's port did not vanish (status $status)"
fi
if wait_for "Line lost: reopening COM$port" 30; then
  ok "a vanished port is shown as lost"
else
  fail "a vanished port is shown as lost"
fi
start_sim || fail "the simulator did not start again"
# The store started anew has its plates back where they began: the test
# either goes on, or finds the plate elsewhere than it left it and ends by
# itself with its summary. Still running, Esc and the quit question end it.
summary_shown() { screen | grep -qF "Mean UnLoad Time"; }
if ! wait_until 30 summary_shown; then
  key Escape
  if wait_for "Quit/Term ?" 60; then
    ok "Esc asks the quit question"
  else
    fail "Esc asks the quit question"
  fi
  send Q
fi
wait_until 60 grep -q "Complete Test Summary" "$scratch/data/1234_00.spf" ||
  fail "the summary was written"
if grep -q '^Line lost ' "$scratch/data/1234_00.spf"; then
  ok "the port came back and the gap is in the data file"
else
  fail "the port came back and the gap is in the data file"
fi
# The summary stays on the screen until a key is pressed.
wait_for "Mean UnLoad Time" 30 || fail "the summary on the screen"
send c
if wait_for "Enter [0..6]" 30; then
  ok "back at the menu after the test"
else
  fail "back at the menu after the test"
fi

# --- the data file: CR LF lines, the Linux run's layout ---------------------
data=$scratch/data/1234_00.spf
if [ -s "$data" ] && ! tr -d '\r' <"$data" | cmp -s - "$data" &&
  [ "$(grep -c $'\r$' "$data")" -eq "$(wc -l <"$data")" ] &&
  [ "$(tr -cd '\r' <"$data" | wc -c)" -eq "$(wc -l <"$data")" ]; then
  ok "every line of the data file ends in CR LF"
else
  fail "every line of the data file ends in CR LF"
fi
if diff <(layout "$golden") <(layout "$data") >"$scratch/layout.diff"; then
  ok "the data file has the Linux run's layout"
else
  fail "the data file has the Linux run's layout:"
  cat "$scratch/layout.diff"
fi
for record in 1234_00.csv 1234_00_climate.csv; do
  if [ -s "$scratch/data/$record" ] &&
    head -1 "$scratch/data/$record" | cmp -s - <(head -1 "$here/../data/random_access_$record"); then
    ok "the record $record has its columns"
  else
    fail "the record $record has its columns"
  fi
done

# --- Ctrl+C ends the program in order ---------------------------------------
# During a second test, after its first access: the test ends as its quit
# does, its summary in its data file, and the program ends. Ctrl+C as the
# console control handler gets it (SIGINT to Wine gives CTRL_C_EVENT, as
# GenerateConsoleCtrlEvent does on Windows).
send 7
key Enter
wait_for "Standard Test [Y/N]" 30 || fail "the second test's first question"
send Y
wait_for "Enter Interval Time (>1sec)" 30 || fail "the second test's interval question"
send 1
key Enter
wait_for "Invers. Mode [Y/N]" 30 || fail "the second test's inverse mode question"
send N
wait_until 30 test -e "$scratch/data/1234_01.spf" || fail "the second test's data file"
wait_for $'\u2502Wt  1\u2502' 90 || fail "the second test's first access"
pid=$(tmux -S "$socket" display -p -t tool '#{pane_pid}')
if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
  kill -INT "$pid"
fi
if wait_until 60 sh -c "[ \"\$(tmux -S '$socket' display -p -t tool '#{pane_dead}')\" = 1 ]"; then
  ok "Ctrl+C ends the program"
else
  fail "Ctrl+C ends the program"
fi
grep -q "Complete Test Summary" "$scratch/data/1234_01.spf" &&
  ok "Ctrl+C ended the running test with its summary in the data file" ||
  fail "Ctrl+C ended the running test with its summary in the data file"
grep -q ' \* stop: Ctrl+C$' "$scratch/trace.log" && ok "the trace notes the Ctrl+C" ||
  fail "the trace notes the Ctrl+C"
sed -n '/ \* stop: Ctrl+C$/,$p' "$scratch/trace.log" | grep -q ' \* port closed$' &&
  ok "the port was closed at the end" || fail "the port was closed at the end"
status=$(tmux -S "$socket" display -p -t tool '#{pane_dead_status}')
# Ended in order, then as Windows ends a program that Ctrl+C stopped
# (STATUS_CONTROL_C_EXIT, 0xC000013A; Wine hands its shell the low byte).
[ "$status" = 58 ] && ok "it ends as stopped by Ctrl+C (STATUS_CONTROL_C_EXIT)" ||
  fail "it ends as stopped by Ctrl+C (status '$status', expected 58)"
if [ -z "$(screen | tr -d ' \n')" ]; then
  ok "the console is left clear"
else
  fail "the console is left clear:"
  screen
fi

if ((failures > 0)); then
  echo "windows e2e: $failures checks failed (files in $scratch)"
  exit 1
fi
echo "windows e2e: every check passed"
