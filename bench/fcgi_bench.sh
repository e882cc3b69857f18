#!/usr/bin/env bash
# FastCGI throughput of the built ostrel behind nginx against a plain libfcgi responder, its peak
# memory under load, and the SIGHUP soak (mode "soak", also run by soak.sh).
#
# usage (as root): bench/fcgi_bench.sh BUILD_DIR [throughput|soak|all|profile]
#   BUILD_DIR is a Release build configured with -DOSTREL_BENCH=ON, with the targets ostrel and
#   fcgi_hello built. Needs nginx, wrk, unshare and ip.
#
# Everything runs in private mount, network and PID namespaces: nginx and the responders see empty
# tmpfs mounts over their fixed paths, the only network is loopback, and whatever is left running
# dies with the namespace's PID 1 when the script ends.
set -euo pipefail

build=${1:?usage: fcgi_bench.sh BUILD_DIR [throughput|soak|all]}
mode=${2:-throughput}
build=$(cd "$build" && pwd)
ostrel=$build/cmd/ostrel/ostrel
hello=$build/bench/fcgi_hello

if [ "${OSTREL_FCGIBENCH_INSIDE:-}" != 1 ]; then
  case $mode in throughput | soak | all | profile) ;; *) echo "unknown mode '$mode'" >&2 && exit 2 ;; esac
  for f in "$ostrel" "$hello"; do
    [ -x "$f" ] || { echo "missing $f: build the targets ostrel and fcgi_hello" >&2 && exit 2; }
  done
  for p in nginx wrk unshare ip; do
    command -v "$p" >/dev/null || { echo "missing program $p" >&2 && exit 2; }
  done
  [ "$(id -u)" = 0 ] || { echo "fcgi_bench.sh: run as root (it makes namespaces)" >&2 && exit 2; }
  # The tmpfs over /etc/nginx hides the host's copy; carry the parameter list in.
  params=$(cat /etc/nginx/fastcgi_params)
  export OSTREL_FCGIBENCH_INSIDE=1 OSTREL_FCGIBENCH_PARAMS=$params
  # A hard bound on the whole run, whatever hangs inside.
  exec timeout --kill-after=10 600 unshare --mount --net --pid --fork --mount-proc -- "$0" "$build" "$mode"
fi

# ---- inside the namespaces ----

sock=/run/ostrel/ostrel_fcgi.sock
url=http://127.0.0.1:8080/
work=/run/fcgibench

for d in /etc/nginx /etc/ostrel /run /var/log/nginx /var/lib/nginx /var/log/ostrel; do
  mkdir -p "$d"
  mount -t tmpfs -o mode=0755 tmpfs "$d"
done
# The logger prefers the local syslog socket when it exists; keep the host's out of reach.
if [ -e /dev/log ]; then
  mount --bind /dev/null /dev/log
fi
ip link set lo up
mkdir -p "$work" /var/lib/nginx/body /var/lib/nginx/fastcgi /etc/nginx/conf.d/bench \
  /var/log/nginx/vhost
printf '%s\n' "$OSTREL_FCGIBENCH_PARAMS" >/etc/nginx/fastcgi_params

# One worker (more than the spare cores lowers throughput on small machines) and nginx's default
# of one upstream connection per request.
cat >/etc/nginx/nginx.conf <<EOF
user www-data;
worker_processes 1;
pid /run/nginx.pid;
error_log /var/log/nginx/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  server {
    listen 127.0.0.1:8080;
    location / {
      fastcgi_pass unix:$sock;
      include fastcgi_params;
    }
  }
}
EOF
nginx
for _ in $(seq 100); do [ -s /run/nginx.pid ] && break; sleep 0.05; done

cat >/etc/ostrel/ostrel.json <<EOF
{"socket": "$sock", "tenants": {"bench": {"domains": ["x.test"],
  "ldap": {"uri": "ldap://127.0.0.1", "user_ou": "ou=p"}}}}
EOF

# Counts responses by status. With OSTREL_FCGIBENCH_LIMIT set, a thread stops itself after that many
# responses and leaves a file named OSTREL_FCGIBENCH_DONE plus its number, so that the caller can
# end the run (SIGINT: wrk then prints its figures) without waiting for the duration.
cat >"$work/status.lua" <<'EOF'
local threads = {}
function setup(thread)
  table.insert(threads, thread)
  thread:set("id", #threads)
end
function init(args)
  counts = {}
  seen = 0
  limit = tonumber(os.getenv("OSTREL_FCGIBENCH_LIMIT") or "0")
end
function response(status, headers, body)
  counts[status] = (counts[status] or 0) + 1
  seen = seen + 1
  if limit > 0 and seen == limit then
    local f = io.open(os.getenv("OSTREL_FCGIBENCH_DONE") .. id, "w")
    if f then f:close() end
    wrk.thread:stop()
  end
end
function done(summary, latency, requests)
  local total = {}
  for _, t in ipairs(threads) do
    for k, v in pairs(t:get("counts")) do total[k] = (total[k] or 0) + v end
  end
  local s = "status counts:"
  for k, v in pairs(total) do s = s .. " " .. k .. "=" .. v end
  print(s)
end
EOF

pid=0

# The first response through nginx from whatever serves the socket; 502 means nothing yet.
status() {
  curl -s -o /dev/null -w '%{http_code}' --max-time 2 "$url" || true
}

waitServing() {
  for _ in $(seq 200); do
    [ "$(status)" = 302 ] && return 0
    sleep 0.05
  done
  echo "nothing answers 302 on $url (see /var/log/ostrel/ostrel.log)" >&2
  cat /var/log/ostrel/ostrel.log >&2 2>/dev/null || true
  return 1
}

startOstrel() {
  rm -f "$sock"
  "$ostrel" --config=/etc/ostrel/ostrel.json >"$work/ostrel.out" 2>&1 &
  pid=$!
  waitServing
}

startHello() {
  mkdir -p "$(dirname "$sock")"
  "$hello" "$sock" 4 300 >"$work/hello.out" 2>&1 &
  pid=$!
  waitServing
}

stopResponder() {
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -f "$sock"
}

# Requests per second of one wrk run.
rps() {
  wrk -t2 -c"$1" -d"$2" "$url" | tee -a "$work/wrk.log" | awk '/^Requests\/sec:/ {print $2}'
}

median() {
  sort -g | awk '{v[NR] = $1} END {if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}

throughput() {
  local o=() h=() r
  for round in 1 2; do
    startOstrel
    r=$(rps 16 10s)
    o+=("$r")
    echo "round $round ostrel: $r req/s"
    stopResponder
    startHello
    r=$(rps 16 10s)
    h+=("$r")
    echo "round $round libfcgi: $r req/s"
    stopResponder
  done
  local om hm
  om=$(printf '%s\n' "${o[@]}" | median)
  hm=$(printf '%s\n' "${h[@]}" | median)
  echo "ostrel req/s (median of ${#o[@]}): $om"
  echo "libfcgi req/s (median of ${#h[@]}): $hm"
  awk -v o="$om" -v h="$hm" 'BEGIN {printf "ostrel/libfcgi req/s ratio: %.2f (target >= 1.0)\n", o / h}'

  startOstrel
  local before
  before=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status")
  r=$(rps 64 10s)
  local hwm
  hwm=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status")
  echo "ostrel at 64 connections: $r req/s; VmHWM $before kB idle, $hwm kB after"
  awk -v k="$hwm" 'BEGIN {printf "peak RSS: %.1f MiB (limit 16)\n", k / 1024}'
  stopResponder
}

# Entries of /proc/PID/fd or /proc/PID/task; they come and go while being listed.
count() {
  local e=("/proc/$pid/$1"/*)
  [ -e "${e[0]}" ] && echo "${#e[@]}" || echo 0
}

soak() {
  startOstrel
  local fd0 th0
  fd0=$(count fd)
  th0=$(count task)
  echo "soak start: pid $pid, $fd0 fds, $th0 threads"

  # SIGHUP every 100 ms for as long as the load runs.
  local hups=0
  (
    n=0
    while kill -HUP "$pid" 2>/dev/null; do
      n=$((n + 1))
      echo "$n" >"$work/hups"
      sleep 0.1
    done
  ) &
  local hupper=$!

  # 20,000 responses in all: each of the two wrk threads stops after 10,000; 120 s bounds it.
  local fdMax=0 thMax=0
  local t0=$SECONDS
  OSTREL_FCGIBENCH_LIMIT=10000 OSTREL_FCGIBENCH_DONE=$work/done. \
    wrk -t2 -c64 -d120s -s "$work/status.lua" "$url" >"$work/soak.wrk" 2>&1 &
  local load=$!
  while kill -0 "$load" 2>/dev/null; do
    if [ -e "$work/done.1" ] && [ -e "$work/done.2" ]; then
      kill -INT "$load" 2>/dev/null || true
    fi
    local f t
    f=$(count fd)
    t=$(count task)
    if [ "$f" -gt "$fdMax" ]; then fdMax=$f; fi
    if [ "$t" -gt "$thMax" ]; then thMax=$t; fi
    sleep 0.2
  done
  wait "$load" || true
  local elapsed=$((SECONDS - t0))
  kill "$hupper" 2>/dev/null || true
  wait "$hupper" 2>/dev/null || true
  hups=$(cat "$work/hups" 2>/dev/null || echo 0)
  cat "$work/soak.wrk"

  if ! kill -0 "$pid" 2>/dev/null; then
    echo "soak: FAIL, ostrel exited during the run"
    tail -n 20 /var/log/ostrel/ostrel.log 2>/dev/null || true
    return 1
  fi
  # The last reload may still be switching listeners; give it a bounded moment to settle.
  local fd1 th1
  for _ in $(seq 50); do
    fd1=$(count fd)
    th1=$(count task)
    [ "$fd1" = "$fd0" ] && [ "$th1" = "$th0" ] && break
    sleep 0.1
  done
  local line total n502 other
  line=$(grep '^status counts:' "$work/soak.wrk" || true)
  total=$(echo "$line" | tr ' ' '\n' | awk -F= 'NF == 2 {s += $2} END {print s + 0}')
  n502=$(echo "$line" | tr ' ' '\n' | awk -F= '$1 == 502 {s += $2} END {print s + 0}')
  other=$(echo "$line" | tr ' ' '\n' | awk -F= 'NF == 2 && $1 != 302 {s += $2} END {print s + 0}')
  local non2xx
  non2xx=$(echo "$line" | tr ' ' '\n' | awk -F= 'NF == 2 && ($1 < 200 || $1 > 299) {s += $2} END {print s + 0}')
  echo "soak: $hups SIGHUPs, $total responses in about $elapsed s; non-2xx $non2xx (the catch-all answers 302)," \
    "other than 302: $other, of them 502: $n502"
  echo "soak: fds $fd0 -> peak $fdMax -> $fd1; threads $th0 -> peak $thMax -> $th1"
  grep -c 'Received error' /var/log/ostrel/ostrel.log 2>/dev/null |
    sed 's/^/soak: ostrel log lines with "Received error": /' || true
  # What nginx saw go wrong upstream, by kind (connect() failures are the window between two
  # listeners; anything else is a connection the responder dropped).
  sed -n 's/.*\*[0-9]* \([a-z(]*[^,(]*\).*/\1/p' /var/log/nginx/error.log 2>/dev/null |
    sort | uniq -c | sed 's/^/soak: nginx error.log: /' || true
  grep -m 3 'upstream' /var/log/nginx/error.log | sed 's/^/soak: sample: /' || true
  local ok=1
  [ "$fd1" = "$fd0" ] || ok=0
  [ "$th1" = "$th0" ] || ok=0
  if [ "$ok" = 1 ]; then
    echo "soak: PASS (process up; fds and threads back to their starting counts)"
  else
    echo "soak: FAIL (fds or threads did not return to their starting counts)"
    ls -l "/proc/$pid/fd" 2>/dev/null || true
  fi
  stopResponder
}

# Where ostrel's time goes at 16 connections: perf's flat profile, system-wide (nginx and wrk
# included, so the split between them shows too), and ostrel's system calls per request.
profile() {
  startOstrel
  perf record -a -g -o "$work/perf.data" -- wrk -t2 -c16 -d10s "$url" 2>/dev/null |
    awk '/^Requests\/sec:/ {print "profile: " $2 " req/s under perf"}'
  # (head closes the pipes early; that is not a failure.)
  perf report -i "$work/perf.data" --stdio --no-children --sort comm,dso -g none 2>/dev/null |
    grep -v '^#' | grep '%' | head -n 15 || true
  perf report -i "$work/perf.data" --stdio --no-children --comm ostrel --sort sym -g none \
    2>/dev/null | grep -v '^#' | grep '%' | head -n 30 || true
  strace -f -c -o "$work/strace.txt" -p "$pid" &
  local tracer=$!
  sleep 0.5
  wrk -t2 -c16 -d3s "$url" | awk '/requests in/ {print "profile: " $1 " requests under strace"}'
  kill -INT "$tracer"
  wait "$tracer" || true
  head -n 25 "$work/strace.txt" || true
  echo "profile: ostrel log is $(wc -l </var/log/ostrel/ostrel.log) lines; last:"
  tail -n 2 /var/log/ostrel/ostrel.log
  stopResponder
}

case $mode in
profile) profile ;;
throughput) throughput ;;
soak) soak ;;
all) throughput && soak ;;
esac
nginx -s quit 2>/dev/null || true
