#!/usr/bin/env bash
# The Windows program's fatal start-up error under Wine: a folder without llama.cpp gives an error box
# captioned "Tamberlo" naming the missing server; dismissing it with Enter ends the program with status 0.
# Wine's relay trace prints each call with its arguments, so the box's text, caption and style can be read
# without touching the product.
#   fatal_box.sh PATH-TO-Tamberlo.exe
set -euo pipefail
exe=$(realpath "$1")
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
read -r -t 30 -u "$fd" display
export DISPLAY=":$display"

cp "$exe" "$work/Tamberlo.exe"
mkdir -p "$work/models"
export WINEPREFIX="${WINEPREFIX:-$work/prefix}"
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEDEBUG="+relay"
export WINE_TIMEOUT=120
(cd "$work" && "$root/scripts/wine-run" ./Tamberlo.exe) 2>"$work/trace.txt" &
pid=$!

window=$(timeout 90 xdotool search --sync --name '^Tamberlo$' | head -n 1) || { echo "FAIL: no window captioned Tamberlo"; exit 1; }
sleep 0.5
xdotool key --window "$window" Return
status=0
wait "$pid" || status=$?

fail=0
if [[ $status -ne 0 ]]; then echo "FAIL: exit status $status, expected 0"; fail=1; fi
# The call as the relay traced it: no owner, the text (line break escaped as \n), the caption, style 0x10.
call=$(grep -a 'Call user32.MessageBoxW(' "$work/trace.txt" | head -n 1)
echo "traced: $call"
if ! grep -qE 'MessageBoxW\(00000000,[0-9a-f]+ L"Cannot find the llama server:\\nZ:.*\\\\llama\.cpp\\\\llama-server\.exe",[0-9a-f]+ L"Tamberlo",00000010\)' <<<"$call"; then
  echo "FAIL: not the expected error box"
  fail=1
fi
if [[ $fail -eq 0 ]]; then echo "1 passed, 0 failed"; else echo "0 passed, 1 failed"; fi
exit $fail
