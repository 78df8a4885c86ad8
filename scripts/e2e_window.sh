#!/usr/bin/env bash
# End to end, as a person would use it: starts the real veldrin.exe under Wine
# on a virtual screen, scans a small folder in Solo mode and then in Cascade
# mode against our own verdict server on 127.0.0.1, reads the window back with
# ui-driver.exe and checks it. Leaves a screenshot of the finished window in
# the Windows build tree (build/windows/e2e/veldrin-window.png).
#
#   scripts/e2e_window.sh [linux-build-dir] [windows-build-dir]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/.." && pwd)"
linux_build="$(cd "${1:-$repo/build/linux}" && pwd)"
windows_build="$(cd "${2:-$repo/build/windows}" && pwd)"
server="$linux_build/tools/verdict-server/veldrin-verdict-server"
veldrin="$windows_build/veldrin.exe"
driver="$windows_build/tools/ui-driver/ui-driver.exe"
for f in "$server" "$veldrin" "$driver"; do
  [ -x "$f" ] || [ -f "$f" ] || { echo "e2e: missing $f" >&2; exit 1; }
done

source "$here/wine-env.sh"
"$here/wine-prefix.sh"
source "$here/wine-display.sh"

work="$(mktemp -d)"
out="$windows_build/e2e"
mkdir -p "$out"
server_pids=()
end_servers() {
  local pid
  for pid in "${server_pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  server_pids=()
}
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  end_servers
  veldrin_stop_xvfb
  rm -rf "$work"
}
trap cleanup EXIT
veldrin_start_xvfb

# The folder: a look-alike malicious sample and a plain program from the
# corpus generator (the model card lists their scores), a program Wine ships,
# and a text file.
files="$work/files"
mkdir -p "$files"
/usr/bin/python3 "$here/corpus_samples.py" generate --out "$work/samples" --tools "$work/tools.tsv" \
  --only malicious/x86_64-000.exe plain/x86_64-000.dll >/dev/null 2>&1
cp "$work/samples/malicious/x86_64-000.exe" "$files/x86_64-000.exe"
cp "$work/samples/plain/x86_64-000.dll" "$files/plain-tool.dll"
echo "not a program" > "$files/readme.txt"
wine_notepad=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/notepad.exe
[ -f "$wine_notepad" ] && cp "$wine_notepad" "$files/notepad.exe"
# A program at a path of well over 260 characters and a name ending in a dot:
# both must be listed and read as they are.
deep="$files"
for part in a b c d e; do deep="$deep/$(printf "%0.s$part" $(seq 60))"; done
mkdir -p "$deep"
cp "$work/samples/plain/x86_64-000.dll" "$deep/deep-plain.dll"
echo "a note" > "$files/notes."
expected_files="$(find "$files" -type f | wc -l)"
expected_pe=$((expected_files - 2))
windows_path() { local p="$1"; echo "Z:${p//\//\\}"; }
target="$(windows_path "$files")"

failures=0
passes=0
check() {  # check NAME EXPECTED ACTUAL
  if [ "$2" == "$3" ]; then
    echo "ok       $1"
    passes=$((passes + 1))
  else
    echo "MISMATCH $1: expected '$2', got '$3'"
    failures=$((failures + 1))
  fi
}
field() { grep -m1 "^$1: " "$2" | cut -d' ' -f2- | tr -d '\r'; }
verdict_of() { grep "^row: " "$2" | tr -d '\r' | awk -F'\t' -v f="$1" '$2 == f { print $3 }'; }
hash_of() { grep "^row: " "$2" | tr -d '\r' | awk -F'\t' -v f="$1" '$2 == f { print $5 }'; }

run_scan() {  # run_scan MODE LOG [SCREENSHOT]
  timeout 300 wine "$veldrin" </dev/null >"$2.program" 2>&1 &
  local program=$!
  wine "$driver" "$target" "$1" 120 ${3:+--keep-open} >"$2" 2>&1 </dev/null || true
  if [ -n "${3:-}" ]; then
    sleep 1
    import -display "$DISPLAY" -window root "$3"
    wine "$driver" --close 120 >>"$2" 2>&1 </dev/null || true
  fi
  wait "$program" 2>/dev/null || true
  cat "$2"
}

run_driver() {  # run_driver LOG DRIVER-ARGUMENTS...: one program, driven once
  local log="$1"; shift
  timeout 300 wine "$veldrin" </dev/null >"$log.program" 2>&1 &
  local program=$!
  wine "$driver" "$@" >"$log" 2>&1 </dev/null || true
  wait "$program" 2>/dev/null || true
  cat "$log"
}

# Runs in this shell, never in $(...), so that the clean-up knows every
# server it has to end.
start_server() {  # start_server LOG ARGUMENTS...: sets port
  local log="$1"; shift
  "$server" --port 0 --api-key-file "$work/key" "$@" >"$log" 2>&1 &
  server_pids+=("$!")
  port=""
  for _ in $(seq 100); do
    port="$(grep -o 'listening on 127.0.0.1:[0-9]*' "$log" | grep -o '[0-9]*$' || true)"
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || { echo "e2e: verdict server did not start" >&2; cat "$log" >&2; exit 1; }
}

under() {  # under LIMIT SECONDS: yes when SECONDS < LIMIT
  awk -v l="$1" -v s="$2" 'BEGIN { if (s != "" && s + 0 < l + 0) print "yes"; else print "no (" s ")" }'
}

echo "== Solo"
run_scan solo "$out/solo.txt"
check "solo: files scanned" "$expected_files" "$(field scanned "$out/solo.txt")"
check "solo: PE files" "$expected_pe" "$(field pe "$out/solo.txt")"
check "solo: malicious" "1" "$(field malicious "$out/solo.txt")"
check "solo: look-alike sample" "MALICIOUS" "$(verdict_of x86_64-000.exe "$out/solo.txt")"
check "solo: plain program" "Benign" "$(verdict_of plain-tool.dll "$out/solo.txt")"
check "solo: text file" "Skip" "$(verdict_of readme.txt "$out/solo.txt")"
check "solo: program at a path over 260 characters" "Benign" "$(verdict_of deep-plain.dll "$out/solo.txt")"
check "solo: name ending in a dot" "Skip" "$(verdict_of notes. "$out/solo.txt")"
check "solo: summary" "Done — $expected_pe PE, 1 malicious, 0 suspicious" "$(field status "$out/solo.txt")"
check "solo: warning box" "Veldrin: Done — $expected_pe PE, 1 malicious, 0 suspicious" "$(field box "$out/solo.txt")"
check "solo: exit code" "0" "$(field exit "$out/solo.txt")"

# Typed as a relative path: "notes." and "notes" are two files, each judged
# on its own bytes.
echo "== A relative target"
mkdir -p "$work/rel"
cp "$work/samples/malicious/x86_64-000.exe" "$work/rel/notes."
cp "$work/samples/plain/x86_64-000.dll" "$work/rel/notes"
(cd "$work" && run_driver "$out/relative.txt" rel solo 120)
check "relative: name ending in a dot" "MALICIOUS" "$(verdict_of notes. "$out/relative.txt")"
check "relative: the same name without the dot" "Benign" "$(verdict_of notes "$out/relative.txt")"
check "relative: each file its own hash" "$(sha256sum "$work/rel/notes." | cut -c1-16)... $(sha256sum "$work/rel/notes" | cut -c1-16)..." \
  "$(hash_of notes. "$out/relative.txt") $(hash_of notes "$out/relative.txt")"

# Under Wine a link to a folder is listed as a plain folder that carries its
# target's file id, so each link back up the tree is a loop that only the
# folder ids can stop. Were the ids lost (read as zero, say), the walk would
# go round the links until the path limit: the rows and the summary must be
# exactly those of the tree walked once.
echo "== Folder loops through links"
loops="$work/loops"
mkdir -p "$loops/sub/deeper"
echo "top" > "$loops/top.txt"
echo "mid" > "$loops/sub/mid.txt"
echo "low" > "$loops/sub/deeper/low.txt"
ln -s .. "$loops/sub/up"
ln -s ../.. "$loops/sub/deeper/up2"
loop_entries=$(($(find "$loops" -type f | wc -l) + $(find "$loops" -type l | wc -l)))
run_driver "$out/loops.txt" "$(windows_path "$loops")" solo 120
check "folder loop: summary" "Done — 0 PE scanned. All clean." "$(field status "$out/loops.txt")"
# A link's ERROR row is counted as a file scanned, like every other row.
check "folder loop: files scanned" "$loop_entries" "$(field scanned "$out/loops.txt")"
# The window shows a link's row under the link's own name with the verdict
# word only; how many rows each name got, by verdict.
for row in "top.txt Skip" "mid.txt Skip" "low.txt Skip" "up ERROR" "up2 ERROR"; do
  name="${row%% *}"
  check "folder loop: rows of $name" "1 ${row#* }" \
    "$(verdict_of "$name" "$out/loops.txt" | sort | uniq -c | sed 's/^ *//' | paste -sd, -)"
done

echo "== Cascade"
key="$(head -c 32 /dev/urandom | base64 | tr '+/' '-_' | tr -d '=')"
printf '%s\n' "$key" > "$work/key"
mkdir -p "$work/requests"
start_server "$work/server.log" --default-verdict suspicious --confidence 0.75 --record-dir "$work/requests"
export VELDRIN_SERVER_URL="http://127.0.0.1:$port" VELDRIN_API_KEY="$key"
run_scan cascade "$out/cascade.txt" "$out/veldrin-window.png"
check "cascade: files scanned" "$expected_files" "$(field scanned "$out/cascade.txt")"
check "cascade: server's verdict replaces the local one" "SUSPICIOUS" "$(verdict_of x86_64-000.exe "$out/cascade.txt")"
check "cascade: malicious" "0" "$(field malicious "$out/cascade.txt")"
check "cascade: suspicious" "1" "$(field suspicious "$out/cascade.txt")"
check "cascade: summary" "Done — $expected_pe PE, 1 suspicious" "$(field status "$out/cascade.txt")"
check "cascade: requests to the server" "1" "$(find "$work/requests" -name '*.body' | wc -l)"
check "cascade: file name sent" "x86_64-000.exe" \
  "$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["file_name"])' "$work/requests/1.body" 2>/dev/null || echo none)"

# A server that answers every request with 429 keeps a malicious file waiting
# 30 seconds between its tries: Stop and closing the window must not.
echo "== Stop and close while the server rate-limits"
stop_files="$work/stop-files"
mkdir -p "$stop_files"
cp "$work/samples/malicious/x86_64-000.exe" "$stop_files/x86_64-000.exe"
start_server "$work/server-429.log" --status 429
export VELDRIN_SERVER_URL="http://127.0.0.1:$port"
run_driver "$out/stop.txt" "$(windows_path "$stop_files")" cascade 120 --stop-after 3
check "stop: the scan ends within 5 s of Stop" "yes" "$(under 5 "$(field stop-seconds "$out/stop.txt")")"
check "stop: summary" "Stopped — 1 PE, 1 malicious, 0 suspicious" "$(field status "$out/stop.txt")"
check "stop: the file keeps its row" "SRV ERR" "$(verdict_of x86_64-000.exe "$out/stop.txt")"
run_driver "$out/close.txt" "$(windows_path "$stop_files")" cascade 120 --close-after 3
check "close: the process ends within 5 s of closing" "yes" "$(under 5 "$(field close-seconds "$out/close.txt")")"
check "close: exit code" "0" "$(field exit "$out/close.txt")"

# A server that fails: the file stays malicious and the summary says why.
echo "== A server that answers 500"
start_server "$work/server-500.log" --status 500
export VELDRIN_SERVER_URL="http://127.0.0.1:$port"
run_driver "$out/failed.txt" "$(windows_path "$stop_files")" cascade 120
check "server failure: summary" \
  "Done — 1 PE, 1 malicious, 0 suspicious. Verdict server failed for 1 file: Server returned HTTP 500." \
  "$(field status "$out/failed.txt")"
check "server failure: the file's row" "SRV ERR" "$(verdict_of x86_64-000.exe "$out/failed.txt")"
unset VELDRIN_API_KEY

# Every server of this run has this run's key file on its command line, also
# one started in a subshell whose pid never reached server_pids.
running_servers() {  # prints the pids of this run's verdict servers still alive
  local cmdline args i
  for cmdline in /proc/[0-9]*/cmdline; do
    mapfile -d '' -t args 2>/dev/null <"$cmdline" || continue
    [ "${args[0]:-}" == "$server" ] || continue
    for ((i = 1; i + 1 < ${#args[@]}; i++)); do
      if [ "${args[i]}" == "--api-key-file" ] && [ "${args[i + 1]}" == "$work/key" ]; then
        cmdline="${cmdline#/proc/}"
        echo "${cmdline%/cmdline}"
        break
      fi
    done
  done
}

echo "== No verdict server left behind"
end_servers
left="$(running_servers | paste -sd' ' -)"
check "verdict servers still running after the clean-up" "none" "${left:-none}"
# Not to be left running once reported.
for pid in $left; do kill "$pid" 2>/dev/null || true; done

echo "screenshot: $out/veldrin-window.png"
echo "window: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
