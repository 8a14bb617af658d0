#!/usr/bin/env bash
# Drives the test application in a tmux pane of 120x40 over a freshly seeded
# configuration folder:
#   vxlsmoke.sh <program> <seeding tool> <work folder>
# Waits for the three buttons, presses each and checks the grid's rows and
# the JobName's message box, closes the box, moves the grid with the
# navigation keys, resizes the pane, quits with q and checks the exit status
# and that no sanitizer reported anything. Exit 77 (skipped) without tmux.
set -u
app=$1 seed=$2 work=$3

if ! command -v tmux >/dev/null 2>&1; then
  echo "tmux is not installed: skipped"
  exit 77
fi

rm -rf "$work"
mkdir -p "$work/temp"
opts=(--config-path "$work/databases" --temp-path "$work/temp")
if ! "$seed" "${opts[@]}" >"$work/seed.out" 2>&1; then
  echo "seeding failed:"; cat "$work/seed.out"; exit 1
fi

sock="$work/tmux.sock"
tmux_() { tmux -S "$sock" "$@"; }
cleanup() { tmux_ kill-server >/dev/null 2>&1 || true; }
trap cleanup EXIT

# The program's standard error (sanitizer reports included) and its exit
# status go to files; the pane stays until the status is written.
printf '%s\n' "cd '$work' && '$app' ${opts[*]} 2>'$work/stderr'; echo \$? >'$work/status'" >"$work/cmd.sh"
tmux_ -f /dev/null new-session -d -x 120 -y 40 -s smoke "bash '$work/cmd.sh'"

fail() {
  echo "FAILED: $*"
  echo "---- screen ----"; tmux_ capture-pane -p -t smoke 2>/dev/null
  echo "---- stderr ----"; cat "$work/stderr" 2>/dev/null
  exit 1
}
screen() { tmux_ capture-pane -p -t smoke; }
# wait_for <text>...: every text on the screen within 20 seconds.
wait_for() {
  for _ in $(seq 200); do
    local s all=1
    s=$(screen 2>/dev/null) || true
    for t in "$@"; do
      grep -qF -- "$t" <<<"$s" || { all=0; break; }
    done
    [ "$all" -eq 1 ] && return 0
    [ -f "$work/status" ] && fail "the program ended early (status $(cat "$work/status"))"
    sleep 0.1
  done
  fail "waiting for: $*"
}
# wait_gone <text>: the text leaves the screen within 20 seconds.
wait_gone() {
  for _ in $(seq 200); do
    screen | grep -qF -- "$1" || return 0
    sleep 0.1
  done
  fail "still on the screen: $1"
}
keys() { tmux_ send-keys -t smoke "$@"; }
# The line of the grid's current record (marked ">").
current_line() { screen | grep -E '^> ' | head -1; }
# wait_current <text>: the current record's line shows the text within 20
# seconds.
wait_current() {
  for _ in $(seq 200); do
    current_line | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  fail "current record without: $1 (it is: $(current_line))"
}

wait_for "Query - Swap Datasource" "Derived Table Query" "No Derived Table Query" "Form1"

# No Derived Table Query: eight rows, the message box with the job's name.
keys 3
wait_for "Harbour St warehouse fit-out" "[ OK ]" "R. Lindqvist" "DA-0912/2024"
[ "$(screen | grep -c 'Lot number')" -eq 2 ] || fail "two rows of Lot number expected"
keys Enter
wait_gone "[ OK ]"

# The navigation keys move the grid's current record.
keys End
wait_current "Permit expiry"
keys Home
wait_current "Lot 14"
keys Down
wait_current "Lot 7"
keys End Up
wait_current "Inspector"
# The navigator's First button: Shift-Tab three times from the third
# button (focused since 3 pressed it), Enter on the navigator's first.
keys BTab BTab BTab
keys Enter
wait_current "Lot 14"

# Derived Table Query: five rows, only job 8004's values.
keys 2
wait_for "[ OK ]"
screen | grep -qF "Vexalon Error #" && fail "the derived table query failed"
wait_for "Harbour St warehouse fit-out" "Lot 14" "M. Okafor"
screen | grep -qF "R. Lindqvist" && fail "job 8005's value in the derived table's rows"
keys Enter
wait_gone "[ OK ]"

# Swap: two message boxes, one after the other.
keys 1
wait_for "Harbour St warehouse fit-out" "[ OK ]" "R. Lindqvist"
keys Enter
wait_for "Harbour St warehouse fit-out" "[ OK ]" "Lot 14"
keys Escape
wait_gone "[ OK ]"
screen | grep -qF "R. Lindqvist" && fail "the second swap's rows expected"

# A resize redraws: the buttons stay on the bottom line.
tmux_ resize-window -t smoke -x 90 -y 24
for _ in $(seq 100); do
  last=$(screen | sed -n '24p')
  grep -qF "No Derived Table Query" <<<"$last" && break
  sleep 0.1
done
grep -qF "No Derived Table Query" <<<"$(screen | sed -n '24p')" || fail "no buttons on line 24 after the resize"
wait_for "[|<]" "Lot number"

# Narrower still: every caption whole, the buttons on lines of their own.
tmux_ resize-window -t smoke -x 70 -y 24
wait_for "[ Query - Swap Datasource ]" "[ Derived Table Query ]" "[ No Derived Table Query ]"

# The grid shows whole columns; the one that does not fit waits for Right.
tmux_ resize-window -t smoke -x 100 -y 24
wait_for "UserFieldID| >"
keys Right Right
wait_for "UserFieldValue"

keys q
for _ in $(seq 300); do
  [ -f "$work/status" ] && break
  sleep 0.1
done
[ -f "$work/status" ] || fail "the program did not end after q"
status=$(cat "$work/status")
[ "$status" = "0" ] || fail "exit status $status"
if grep -qE 'Sanitizer|runtime error' "$work/stderr"; then fail "sanitizer report"; fi
echo "smoke test passed"
