#!/usr/bin/env bash
# Installs the Debian package that `./dev package` made, uses the installed program as a
# user would, then purges the package: nothing of it may stay outside the user's home.
# Installs system-wide (as root, or through sudo), so it refuses to run where pallimor is
# installed already, and purges again on every way out.
set -euo pipefail
cd "$(dirname "$0")/.."

sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
scratch=$(mktemp -d)
started=()

fail() {
  echo "test-package: $*" >&2
  exit 1
}
installed() { dpkg-query -W -f='${Status}' pallimor 2>/dev/null | grep -q "install ok installed"; }
cleanup() {
  local pid
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${started[@]}"; do wait "$pid" 2>/dev/null || true; done
  if installed; then DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y -qq pallimor > /dev/null; fi
  rm -rf "$scratch"
}
# Runs a check until it holds, for up to $1 seconds (a busy machine may be slow).
within() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}
# A port that, with its HTTPS and WebSocket neighbours (+2, +3), was free a moment ago.
free_port() {
  python3 -c 'import socket
def free(p):
    with socket.socket() as s:
        try:
            s.bind(("0.0.0.0", p))
            return True
        except OSError:
            return False
for _ in range(100):
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        p = s.getsockname()[1]
    if p < 65000 and all(free(p + i) for i in (0, 2, 3)):
        print(p)
        break'
}
# Starts the installed program in the background with `env -i` and the given variables,
# logging to $1; sets $pid. Another program on this machine may take the port between
# the choice and the start: then it starts again on another one.
start_service() {
  local log=$1
  shift
  for _ in 1 2 3; do
    env -i PATH=/usr/bin:/bin "$@" pallimor --port "$(free_port)" > "$log" 2>&1 &
    pid=$!
    started+=("$pid")
    within 60 grep -qs "Ctrl-C to quit.\|Cannot listen on" "$log" || { cat "$log"; fail "no banner"; }
    grep -q "Cannot listen on" "$log" || return 0
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  cat "$log"
  fail "no free port"
}

debs=(build/pallimor_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "expected one build/pallimor_*.deb: run ./dev package first"
deb=$(realpath "${debs[0]}")
installed && fail "pallimor is installed on this machine already; this test installs and purges it"
trap cleanup EXIT

# What bears the package's name outside home folders before it comes: after the purge,
# exactly this must be left.
traces() {
  find /usr /etc /opt /var -xdev \( -path /var/tmp -o -path /var/cache/apt \) -prune -o -iname '*pallimor*' -print \
    2> /dev/null | sort
}
traces > "$scratch/traces-before"

echo "== install $deb"
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "$deb" > "$scratch/apt.log" 2>&1 ||
  { cat "$scratch/apt.log"; fail "apt-get install failed"; }
[[ $(command -v pallimor) == /usr/bin/pallimor ]] || fail "pallimor is not /usr/bin/pallimor"
version=$(dpkg-deb -f "$deb" Version)
first=$(pallimor --help | sed -n 1p)
[[ $first == "pallimor: "*" $version "* ]] || fail "--help does not name version $version: $first"
readelf -S /usr/bin/pallimor | grep -q "\.symtab" && fail "/usr/bin/pallimor is not stripped"
man -w pallimor > /dev/null || fail "no manual page"

echo "== the panel's picture"
HOME="$scratch" pallimor --render-panel "$scratch/panel.png"
width=$(python3 -c 'import struct, sys; print(struct.unpack(">I", open(sys.argv[1], "rb").read(24)[16:20])[0])' \
  "$scratch/panel.png")
[[ $width == 600 ]] || fail "the panel's picture is $width pixels wide, not 600"
link=$(zbarimg --quiet --raw "$scratch/panel.png") || fail "no QR code in the panel's picture"
[[ $link == https://*:8047/#k=* ]] || fail "the QR code holds $link"

echo "== the service, from a scratch home, without a display"
home="$scratch/home"
mkdir "$home"
start_service "$scratch/service.log" HOME="$home"
service=$pid
port=$(sed -n 's|^Camera for OBS (Media Source): http://localhost:\([0-9]*\)/.*|\1|p' "$scratch/service.log")
code=$(cat "$home/.pallimor/token")
grep -q "^Pallimor is running. " "$scratch/service.log" || fail "the banner lacks its first line"
grep -q ":$port/#k=$code\$" "$scratch/service.log" || fail "the banner lacks the link with the access code"
page=$(curl -fsS "http://127.0.0.1:$port/") || fail "no page"
grep -qi "<!doctype html>" <<< "$page" || fail "the page is not the phone page"
info=$(curl -fsS "http://127.0.0.1:$port/info?k=$code") || fail "no /info"
[[ $info == '{"camera":false}' ]] || fail "/info says $info"
[[ $(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/info") == 403 ]] || fail "/info without the code"
kill -INT "$service"
status=0
wait "$service" || status=$?
[[ $status == 0 ]] || fail "the service ended with status $status after Ctrl-C"

echo "== the menu entry"
desktop-file-validate /usr/share/applications/pallimor.desktop
grep -qx "Exec=/usr/bin/pallimor %u" /usr/share/applications/pallimor.desktop || fail "the entry does not start /usr/bin/pallimor"
grep -q "x-scheme-handler/quorveldeck=pallimor.desktop;" /usr/share/applications/mimeinfo.cache ||
  fail "the sign-in links are not handed to pallimor"
[[ -f /usr/share/icons/hicolor/256x256/apps/pallimor.png ]] || fail "no icon"

echo "== \"Open at login\" on a desktop without a tray"
# A private X server; it writes its display number to descriptor 3.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3> "$scratch/display" 2> /dev/null &
started+=($!)
within 30 grep -q . "$scratch/display" || fail "Xvfb did not start"
display=":$(head -n 1 "$scratch/display")"
desk="$scratch/desk"
mkdir "$desk"
start_service "$scratch/desk.log" HOME="$desk" DISPLAY="$display"
desktop=$pid
window=""
find_window() { window=$(DISPLAY=$display xdotool search --onlyvisible --name '^Quorvel Vazo$' 2> /dev/null | sed -n 1p) && [[ -n $window ]]; }
within 60 find_window || { cat "$scratch/desk.log"; fail "no window without a tray"; }
# Backwards from the first button the focus visits Quit, About, "New access code…" and
# then the switch, which the space bar turns on.
DISPLAY=$display xdotool windowfocus --sync "$window" key shift+Tab shift+Tab shift+Tab shift+Tab space
entry="$desk/.config/autostart/pallimor.desktop"
within 30 test -f "$entry" || { cat "$scratch/desk.log"; fail "\"Open at login\" made no autostart entry"; }
grep -q "^Exec=/usr/bin/pallimor" "$entry" || fail "the autostart entry does not start /usr/bin/pallimor"
desktop-file-validate "$entry"
kill -INT "$desktop"
wait "$desktop" || fail "the windowed service did not end cleanly"

echo "== purge"
DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y -qq pallimor > "$scratch/apt.log" 2>&1 ||
  { cat "$scratch/apt.log"; fail "apt-get purge failed"; }
installed && fail "still installed after the purge"
left=()
while read -r path; do
  [[ -e $path ]] && left+=("$path")
done < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -e 's|^\./|/|' | grep -v '/$')
((${#left[@]} == 0)) || fail "left after the purge: ${left[*]}"
traces > "$scratch/traces-after"
diff "$scratch/traces-before" "$scratch/traces-after" || fail "the purge left traces of pallimor (above)"
if grep -qs "pallimor" /usr/share/applications/mimeinfo.cache; then fail "mimeinfo.cache still names pallimor"; fi
if grep -qas "pallimor" /usr/share/icons/hicolor/icon-theme.cache; then fail "the icon cache still names pallimor"; fi
echo "test-package: all checks passed"
