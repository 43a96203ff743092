#!/usr/bin/env bash
# The Windows release archive as a user gets it: exactly the expected entries, texts with Windows line
# ends that say what goes where, a self-contained 64-bit GUI executable, and that executable, unpacked,
# starting under Wine far enough to report the llama-server.exe that the user has yet to add.
#   check_zip.sh dist/Tamberlo-VERSION-win64.zip
set -uo pipefail
archive=$(realpath "$1")
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0
check() {  # check NAME COMMAND...
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); echo "ok: $name"; else failed=$((failed + 1)); echo "FAIL: $name"; fi
}

layout() {
  local expected actual
  expected=$(printf '%s\n' README.txt Tamberlo.exe llama.cpp/ llama.cpp/README.txt models/ models/README.txt)
  actual=$(unzip -Z1 "$archive" | LC_ALL=C sort)
  [[ "$actual" == "$expected" ]] || { echo "entries:"; echo "$actual"; return 1; }
}

unzip -q "$archive" -d "$work/unpacked" || { echo "FAIL: cannot unpack $archive"; echo "0 passed, 1 failed"; exit 1; }
u=$work/unpacked

# Every line ends in CR LF, and the text names what it must.
text_says() {  # text_says FILE PHRASE...
  local file=$1; shift
  [[ -s "$file" ]] || { echo "$file is empty"; return 1; }
  if grep -qv $'\r$' "$file"; then echo "$file has lines without CR LF"; return 1; fi
  for phrase in "$@"; do
    grep -qF -- "$phrase" "$file" || { echo "$file does not mention $phrase"; return 1; }
  done
}

# PE32+ for x86-64, GUI subsystem, and no DLL beyond those that come with Windows.
executable() {
  local dump
  dump=$(x86_64-w64-mingw32-objdump -p "$u/Tamberlo.exe") || return 1
  grep -q 'file format pei-x86-64' <<<"$dump" || { echo "not a 64-bit PE file"; return 1; }
  grep -q 'Subsystem.*(Windows GUI)' <<<"$dump" || { echo "not a GUI program"; return 1; }
  local foreign
  foreign=$(grep 'DLL Name:' <<<"$dump" | grep -iE 'libstdc|libgcc|libwinpthread|mingw' || true)
  [[ -z "$foreign" ]] || { echo "needs MinGW DLLs: $foreign"; return 1; }
}

check "archive holds exactly the release layout" layout
check "README.txt for users" text_says "$u/README.txt" Tamberlo.exe "llama.cpp\\" "models\\" 127.0.0.1 \
  '%AppData%\Tamberlo\custom_instructions.txt' '%LocalAppData%\Tamberlo\llama-server.log'
check "llama.cpp/README.txt names the server" text_says "$u/llama.cpp/README.txt" 'llama.cpp\llama-server.exe' .dll
check "models/README.txt names the model files" text_says "$u/models/README.txt" .gguf
check "self-contained 64-bit Windows GUI executable" executable
check "unpacked Tamberlo.exe reports the missing llama-server.exe under Wine" bash "$root/tests/wine/fatal_box.sh" "$u"

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
