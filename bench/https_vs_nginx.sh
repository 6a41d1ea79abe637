#!/usr/bin/env bash
# HTTPS requests per second: Pallimor's HTTPS listener against nginx given the same
# certificate chain and key, on loopback, alternating runs.
#
# Every request is a new connection ("Connection: close") over TLS 1.3. wrk never offers a
# session, so its runs measure full handshakes. Then `openssl s_time` (CLIENTS processes at
# once) measures connections per second with full handshakes (-new) and with the session
# resumed (-reuse); both servers keep sessions in a server-side cache, without tickets keys.
#
#   bench/https_vs_nginx.sh [ROUNDS=3] [SECONDS=10] [CONNECTIONS=64] [CLIENTS=4]
#
# Needs a built program (build/pallimor), nginx and wrk (scripts/packages.d/bench).
# nginx runs from a temporary prefix with its own configuration, never the system one.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-3}
seconds=${2:-10}
connections=${3:-64}
clients=${4:-4}
program=${PALLIMOR_BIN:-build/pallimor}
nginx=$(command -v nginx || echo /usr/sbin/nginx)

for tool in "$program" "$nginx" "$(command -v wrk || true)"; do
  [[ -n "$tool" && -x "$tool" ]] || { echo "missing: ${tool:-wrk} (build first; apt-get install -y nginx wrk)" >&2; exit 2; }
done

work=$(mktemp -d /tmp/pallimor-bench-XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
  [[ -n "${KEEP_WRK_LOG:-}" && -f "$work/wrk.log" ]] && cp "$work/wrk.log" "$KEEP_WRK_LOG"
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  wait 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# Keep wrk's full output when asked: KEEP_WRK_LOG=file

# Free loopback ports: one for Pallimor whose + 2 and + 3 are free too, and one for nginx.
read -r port nginx_port < <(python3 - << 'PY'
import socket
def free(p):
    s = socket.socket()
    try:
        s.bind(("", p)); return True
    except OSError:
        return False
    finally:
        s.close()
def any_port():
    s = socket.socket(); s.bind(("127.0.0.1", 0)); p = s.getsockname()[1]; s.close(); return p
while True:
    p = any_port()
    if p <= 65532 and all(free(p + d) for d in (2, 3)):
        break
n = any_port()
while n in (p, p + 2, p + 3):
    n = any_port()
print(p, n)
PY
)
secure_port=$((port + 2))

# Pallimor, with its own home folder: it makes its CA and server certificate at start.
mkdir -p "$work/home"
HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" "$program" --port "$port" > "$work/pallimor.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  grep -q "Ctrl-C to quit." "$work/pallimor.log" && break
  sleep 0.2
done
grep -q "Ctrl-C to quit." "$work/pallimor.log" || { cat "$work/pallimor.log"; exit 1; }
code=$(cat "$work/home/.pallimor/token")
tls="$work/home/.pallimor/tls"
# The same chain Pallimor sends: the server certificate, then the CA.
cat "$tls/server.pem" "$tls/ca.pem" > "$work/chain.pem"
cp "$tls/server.key" "$work/server.key"

mkdir -p "$work/nginx/logs"
workers=$(nproc)
cat > "$work/nginx/nginx.conf" << CONF
worker_processes $workers;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log warn;
events { worker_connections 4096; }
http {
    access_log off;
    client_body_temp_path $work/nginx/body;
    proxy_temp_path $work/nginx/proxy;
    fastcgi_temp_path $work/nginx/fastcgi;
    uwsgi_temp_path $work/nginx/uwsgi;
    scgi_temp_path $work/nginx/scgi;
    server {
        listen 127.0.0.1:$nginx_port ssl;
        ssl_certificate $work/chain.pem;
        ssl_certificate_key $work/server.key;
        ssl_protocols TLSv1.3;
        ssl_session_cache shared:pallimor:10m;
        ssl_session_tickets off;
        location = /info {
            default_type application/json;
            return 200 '{"camera":false}';
        }
    }
}
CONF
"$nginx" -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
pids+=($!)

# Both must answer over TLS 1.3 before measuring.
for target in "127.0.0.1:$secure_port" "127.0.0.1:$nginx_port"; do
  for _ in $(seq 50); do
    curl -sk --tlsv1.3 -o /dev/null "https://$target/info?k=$code" && break
    sleep 0.2
  done
  version=$(curl -sk -o /dev/null -w '%{http_code} ' "https://$target/info?k=$code"; \
            echo | openssl s_client -connect "$target" -no_ticket 2> /dev/null | grep -m1 -o 'TLSv1\.[23]' || true)
  echo "ready: $target answers $version"
done

measure() {  # URL -> requests per second (wrk's full output goes to the log)
  wrk -t2 -c"$connections" -d"${seconds}s" -H "Connection: close" "$1" | tee -a "$work/wrk.log" | awk '/^Requests\/sec:/ {print $2}'
}

ours=()
theirs=()
ratios=()
for round in $(seq "$rounds"); do
  a=$(measure "https://127.0.0.1:$secure_port/info?k=$code")
  b=$(measure "https://127.0.0.1:$nginx_port/info?k=$code")
  r=$(awk -v a="$a" -v b="$b" 'BEGIN {print a / b}')
  ours+=("$a")
  theirs+=("$b")
  ratios+=("$r")
  printf 'round %d: pallimor %10.1f req/s   nginx %10.1f req/s   ratio %.2f\n' "$round" "$a" "$b" "$r"
done

median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
m_ours=$(median "${ours[@]}")
m_theirs=$(median "${theirs[@]}")
printf 'median:  pallimor %10.1f req/s   nginx %10.1f req/s   ratio %.2f (target >= 0.80)\n' \
  "$m_ours" "$m_theirs" "$(awk -v a="$m_ours" -v b="$m_theirs" 'BEGIN {print a / b}')"
# Each round's two runs sit side by side in time, so their ratio resists a busy machine best.
printf 'median of the rounds'"'"' ratios: %.2f\n' "$(median "${ratios[@]}")"

# Connections per second from `clients` s_time processes at once; MODE is -new or -reuse.
sessions() {  # PORT MODE
  local out="$work/s_time" running=()
  for i in $(seq "$clients"); do
    openssl s_time -connect "127.0.0.1:$1" "$2" -time "$seconds" -www "/info?k=$code" > "$out.$i" 2>&1 &
    running+=($!)
  done
  wait "${running[@]}" || true
  cat "$out".* >> "$work/wrk.log"
  # "N connections in T real seconds": each process's own count over its own time.
  awk '/connections in [0-9.]+ real seconds/ {rate += $1 / $4} END {printf "%.1f", rate}' "$out".*
  rm -f "$out".*
}

for mode in -new -reuse; do
  ours=()
  theirs=()
  ratios=()
  for round in $(seq "$rounds"); do
    a=$(sessions "$secure_port" "$mode")
    b=$(sessions "$nginx_port" "$mode")
    r=$(awk -v a="$a" -v b="$b" 'BEGIN {print (b > 0) ? a / b : 0}')
    ours+=("$a")
    theirs+=("$b")
    ratios+=("$r")
    printf 's_time %-6s round %d: pallimor %8.1f conn/s   nginx %8.1f conn/s   ratio %.2f\n' "$mode" "$round" "$a" "$b" "$r"
  done
  printf 's_time %-6s median of the rounds'"'"' ratios: %.2f (target >= 0.80)\n' "$mode" "$(median "${ratios[@]}")"
done
