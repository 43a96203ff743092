#!/usr/bin/env bash
# Resident memory of the real Linux program with its window, under Xvfb: its own process and each of the
# web view's helper processes, after start-up and after 20 turns typed into the page and answered (a
# Markdown answer of 2,400 characters in 300 pieces). The reference is WebKitGTK's own MiniBrowser showing
# the same page, served by the program without its window, and given the same turns the same way. The
# model server double is left out of both. Prints rows as bench/backend/report.h describes them.
#   bench/window/window_footprint.sh      (needs build/linux; TURNS=n changes the number of turns)
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
turns=${TURNS:-20}
minibrowser=/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser

tmp=$(mktemp -d /tmp/tamberlo-bench-window-XXXXXX)
xvfb_pid= subject_pid= host_pid=
cleanup() {
  [[ -n "$subject_pid" ]] && kill "$subject_pid" 2>/dev/null
  [[ -n "$host_pid" ]] && kill "$host_pid" 2>/dev/null
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "window_footprint: $*" >&2; exit 1; }
note() { echo "  window: $*" >&2; }

within() {  # within SECONDS COMMAND...: polls every 100 ms
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do ((SECONDS < deadline)) || return 1; sleep 0.1; done
}

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$tmp/display" 2>/dev/null &
xvfb_pid=$!
within 15 test -s "$tmp/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -1 "$tmp/display")"

answer=$(node --input-type=module -e "
  import { markdownSample } from '$root/bench/page/markdown-sample.mjs';
  const text = markdownSample(2400), pieces = [];
  for (let i = 0; i < text.length; i += 8) pieces.push(text.slice(i, i + 8));
  console.log(JSON.stringify(pieces));") || fail "cannot build the answer"

install() {  # install FOLDER: the program's layout with the model server double
  mkdir -p "$1/llama.cpp" "$1/models" "$1/user/config" "$1/user/cache" "$1/user/home"
  cp build/linux/tests/fake_llama_server "$1/llama.cpp/llama-server"
  printf 'GGUF' >"$1/models/bench-model.gguf"
}
user_env() {  # user_env FOLDER: per-user folders of its own, and the answer for the double
  echo HOME="$1/user/home" XDG_CONFIG_HOME="$1/user/config" XDG_CACHE_HOME="$1/user/cache" \
    WEBKIT_DISABLE_COMPOSITING_MODE=1 NO_AT_BRIDGE=1
}

rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
descendants() {  # every process below PID
  local child
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    echo "$child"
    descendants "$child"
  done
}
# Prints "own KB", "web KB", "network KB": the process itself and its WebKit helpers (summed per kind).
measure() {
  local pid=$1 own web=0 network=0 p name
  own=$(rss_kb "$pid")
  for p in $(descendants "$pid"); do
    name=$(cat "/proc/$p/comm" 2>/dev/null)
    case "$name" in
      WebKitWebProces*) web=$((web + $(rss_kb "$p"))) ;;
      WebKitNetworkPr*) network=$((network + $(rss_kb "$p"))) ;;
    esac
  done
  echo "$own $web $network"
}

ready() { curl -sf --max-time 2 "http://127.0.0.1:$1/api/status" | grep -q '"ready":true'; }
answers() { curl -sf --max-time 2 "http://127.0.0.1:$1/api/sessions" | grep -o '"role":"assistant"' | wc -l; }
answered() { [[ $(answers "$1") -ge $2 ]]; }

# Types the turns into the window's page, one after the other, each once the answer before it is stored.
type_turns() {  # type_turns WINDOW PORT
  local n
  for ((n = 1; n <= turns; n++)); do
    xdotool windowfocus --sync "$1" 2>/dev/null
    xdotool type --delay 2 "Tell me about step $n of cleaning a data set"
    xdotool key Return
    within 30 answered "$2" "$n" || fail "turn $n was not answered (the page did not take the typed text?)"
  done
}

# Runs one subject: starts it, measures after start-up, types the turns, measures again, ends it.
# Sets start_* and after_* (own, web, network) in kB.
run_subject() {  # run_subject PORT-FINDER WINDOW-TITLE-PATTERN COMMAND...
  local find_port=$1 title_pattern=$2; shift 2
  "$@" &
  subject_pid=$!
  local window port
  within 60 eval 'window=$(xdotool search --onlyvisible --name "$title_pattern" 2>/dev/null | head -1); [[ -n "$window" ]]' ||
    fail "no window for $*"
  port=$($find_port)
  within 30 ready "$port" || fail "the service on port $port never became ready"
  sleep 3  # the page's own start: status polling, drawing
  read -r start_own start_web start_network < <(measure "$subject_pid")
  type_turns "$window" "$port"
  sleep 3
  read -r after_own after_web after_network < <(measure "$subject_pid")
  kill "$subject_pid" 2>/dev/null
  wait "$subject_pid" 2>/dev/null
  subject_pid=
}

# The program: its port is the one it listens on.
ours_port() { ss -ltnpH 2>/dev/null | grep -F "pid=$subject_pid," | awk '{print $4}' | sed 's/.*://' | head -1; }
install "$tmp/ours"
cp build/linux/tamberlo "$tmp/ours/"
note "the program with its window, $turns turns"
# shellcheck disable=SC2046
run_subject ours_port '^Tamberlo - v' env $(user_env "$tmp/ours") FAKE_LLAMA_REPLY_JSON="$answer" "$tmp/ours/tamberlo"
ours=("$start_own" "$start_web" "$start_network" "$after_own" "$after_web" "$after_network")

# The reference: MiniBrowser on the page of the program without its window.
install "$tmp/ref"
coproc HOST { env $(user_env "$tmp/ref") FAKE_LLAMA_REPLY_JSON="$answer" build/linux/tests/service_host "$tmp/ref" 2>/dev/null; }
host_pid=$HOST_PID
read -r -t 30 url <&"${HOST[0]}" || fail "the service host printed no address"
ref_port=${url##*:}; ref_port=${ref_port%/}
host_port() { echo "$ref_port"; }
note "MiniBrowser on the same page, $turns turns"
# shellcheck disable=SC2046
run_subject host_port '^WebKitGTK MiniBrowser$' env $(user_env "$tmp/ref") "$minibrowser" "$url"
ref=("$start_own" "$start_web" "$start_network" "$after_own" "$after_web" "$after_network")

labels=("own process" "WebKitWebProcess" "WebKitNetworkProcess")
for i in 0 1 2 3 4 5; do
  when=$([[ $i -lt 3 ]] && echo "after start-up" || echo "after $turns turns")
  awk -v f="resident memory with window, $when: ${labels[i % 3]} (reference: MiniBrowser's)" \
    -v o="${ours[i]}" -v r="${ref[i]}" \
    'BEGIN { printf "Footprint\t%s\t%.1f MB\t%.1f MB\t%s\t-\t-\n", f, o / 1024, r / 1024, (r > 0 ? sprintf("%.2f", o / r) : "-") }'
done
