#!/usr/bin/env bash
# Whole-run benchmarks: NetShip beside a minimal program that does the same
# file work with plain system calls (bench/baseline_mail.cpp), and beside cp
# for the bundles, measured in the same run. A run consumes its mail, so every
# repetition works on freshly generated input (bench/generate_mail.cpp); the
# median wall time of the repetitions counts, peak memory is the largest seen.
#
#   scripts/bench.sh [build-dir]      (make bench; default build dir: build)
#   REPEAT=9 scripts/bench.sh         repetitions per case (default 5)
#   CASES="routed1000 bundle100M" scripts/bench.sh
#
# Output: a Markdown table for the README, printed and kept in
# scratch/bench/results.md.
set -euo pipefail
export LC_ALL=C

top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
build=${1:-${BUILD:-build}}
repeat=${REPEAT:-5}
work=$top/scratch/bench
tools=$build/bench-tools
all_cases="routed100 routed1000 robot1000 routed10000 bundle1M bundle100M"
cases=${CASES:-$all_cases}

say() { printf '%s\n' "$*" >&2; }

# --- build --------------------------------------------------------------
say "building $build/netship (Release) and the benchmark tools"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target netship >/dev/null
mkdir -p "$tools"
for tool in generate_mail baseline_mail; do
  if [ ! "$tools/$tool" -nt "bench/$tool.cpp" ]; then
    g++ -std=c++20 -O2 -Wall -Wextra -Werror -o "$tools/$tool" "bench/$tool.cpp"
  fi
done
netship=$(realpath "$build/netship")
generate=$(realpath "$tools/generate_mail")
baseline=$(realpath "$tools/baseline_mail")

# Peak memory comes from GNU time (Debian package time).
timer=/usr/bin/time
if [ ! -x "$timer" ] && [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
  say "installing the package time"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq time >/dev/null 2>&1 ||
    { apt-get update -qq >/dev/null 2>&1 && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq time >/dev/null 2>&1; } || true
fi
if [ ! -x "$timer" ]; then
  say "note: /usr/bin/time is missing (package time): peak memory is not measured"
  timer=""
fi

rm -rf "$work"
mkdir -p "$work"
raw=$work/raw
: >"$raw"

# --- one measured run -----------------------------------------------------

# run_once DIR EXPECTED-EXIT-CODE COMMAND...: runs COMMAND in DIR after the
# input is on disk; sets elapsed (microseconds), peak (kB) and cpu (user and
# system, microseconds), the last two empty without GNU time.
run_once() {
  local dir=$1 expected=$2
  shift 2
  sync
  local status=0 start end
  start=$EPOCHREALTIME
  if [ -n "$timer" ]; then
    (cd "$dir" && exec "$timer" -f '%M %U %S' -o "$work/usage" "$@" >"$work/output" 2>&1) || status=$?
  else
    (cd "$dir" && exec "$@" >"$work/output" 2>&1) || status=$?
  fi
  end=$EPOCHREALTIME
  elapsed=$((${end/./} - ${start/./}))
  peak="" cpu=""
  if [ -n "$timer" ]; then
    read -r peak cpu < <(tail -n 1 "$work/usage" | awk '{ printf "%d %d\n", $1, ($2 + $3) * 1e6 }')
  fi
  if [ "$status" -ne "$expected" ]; then
    say "benchmark run failed: $* in $dir exited with $status, expected $expected"
    tail -n 20 "$work/output" >&2
    exit 1
  fi
}

count_files() { find "$1" -maxdepth 1 -type f | wc -l; }

# check_mail DIR LEFT-IN-NETMAIL PACKETS-IN-OUTBOUND: the run did the work.
check_mail() {
  local left packets
  left=$(count_files "$1/NETMAIL")
  packets=$(count_files "$1/OUTBOUND")
  if [ "$left" -ne "$2" ] || [ "$packets" -ne "$3" ]; then
    say "benchmark run did not do its work in $1: $left messages left (expected $2), $packets packets (expected $3)"
    exit 1
  fi
}

# check_bundle DIR COPY-SIZE SOURCE-SIZE-AFTER
check_bundle() {
  local size left
  size=$(stat -c %s "$1/OUTBOUND/0000FFFF.MO0" 2>/dev/null || echo missing)
  left=$(stat -c %s "$1/PACKETS/0000FFFF.MO0" 2>/dev/null || echo missing)
  if [ "$size" != "$2" ] || [ "$left" != "$3" ]; then
    say "bundle in $1: copy $size bytes (expected $2), source left $left bytes (expected $3)"
    exit 1
  fi
}

# record CASE PROGRAM: one line of raw results.
record() { printf '%s %s %s %s %s\n' "$1" "$2" "$elapsed" "${peak:-0}" "${cpu:-0}" >>"$raw"; }

# On ext4 without a journal every new file skips the inodes freed in the last
# half minute, so deleting the last round's thousands of files just before a
# run would slow its creates. Used mail is set aside and removed at the end;
# a bundle directory holds few files and goes at once.
used=$work/used
mkdir -p "$used"
fresh_input() {
  if [ "$2" = bundle ]; then
    rm -rf "$1"
  elif [ -e "$1" ]; then
    mv "$1" "$(mktemp -d "$used/XXXXXX")/"
  fi
  "$generate" "$1" "$2" "$3"
}

# --- the cases --------------------------------------------------------------

# CASE: kind, amount (messages or bundle bytes), messages a run handles.
case_kind() { case $1 in routed*) echo routed ;; robot*) echo robot ;; bundle*) echo bundle ;; esac; }
case_amount() {
  case $1 in
    routed100) echo 100 ;; routed1000 | robot1000) echo 1000 ;; routed10000) echo 10000 ;;
    bundle1M) echo 1048576 ;; bundle100M) echo 104857600 ;;
    *) say "unknown case $1 (cases: $all_cases)"; exit 2 ;;
  esac
}
case_handled() { case $1 in bundle*) echo 1 ;; routed10000) echo 1000 ;; *) case_amount "$1" ;; esac; }

copy_bundle='cp --preserve=timestamps PACKETS/0000FFFF.MO0 OUTBOUND/0000FFFF.MO0 && sync OUTBOUND/0000FFFF.MO0 OUTBOUND'

# one_round CASE RECORD: NetShip and what it is compared with, each on fresh
# input; RECORD no for the warm-up round, whose times are not kept.
one_round() {
  local name=$1 keep=$2 kind amount handled dir=$work/$1
  kind=$(case_kind "$name")
  amount=$(case_amount "$name")
  handled=$(case_handled "$name")
  if [ "$kind" = bundle ]; then
    fresh_input "$dir" bundle "$amount"
    run_once "$dir" 1 "$netship" netship.cfg
    check_bundle "$dir" "$amount" 0
    [ "$keep" = yes ] && record "$name" netship
    fresh_input "$dir" bundle "$amount"
    run_once "$dir" 0 sh -c "$copy_bundle"
    check_bundle "$dir" "$amount" "$amount"
    [ "$keep" = yes ] && record "$name" other
    # The same file work as NetShip's: the bundle is also emptied in place.
    fresh_input "$dir" bundle "$amount"
    run_once "$dir" 0 sh -c "$copy_bundle && : >PACKETS/0000FFFF.MO0"
    check_bundle "$dir" "$amount" 0
    [ "$keep" = yes ] && record "$name" emptied
  else
    fresh_input "$dir" "$kind" "$amount"
    run_once "$dir" 2 "$netship" netship.cfg
    check_mail "$dir" $((amount - handled)) "$handled"
    [ "$keep" = yes ] && record "$name" netship
    fresh_input "$dir" "$kind" "$amount"
    run_once "$dir" 0 "$baseline" NETMAIL OUTBOUND
    check_mail "$dir" $((amount - handled)) "$handled"
    [ "$keep" = yes ] && record "$name" other
    # NetShip names a packet only once it is complete: the same with that.
    fresh_input "$dir" "$kind" "$amount"
    run_once "$dir" 0 "$baseline" --rename NETMAIL OUTBOUND
    check_mail "$dir" $((amount - handled)) "$handled"
    [ "$keep" = yes ] && record "$name" renamed
  fi
  return 0
}

load_before=$(cut -d' ' -f1 /proc/loadavg)
for name in $cases; do
  say "$name: a warm-up round, then $repeat measured rounds"
  one_round "$name" no
  for ((run = 1; run <= repeat; ++run)); do one_round "$name" yes; done
  mv "${work:?}/$name" "$(mktemp -d "$used/XXXXXX")/"
done
load_after=$(cut -d' ' -f1 /proc/loadavg)

# --- the report -------------------------------------------------------------

# median CASE PROGRAM [COLUMN]: median wall time (or CPU time, column 5) in
# microseconds.
median() {
  awk -v c="$1" -v p="$2" -v f="${3:-3}" '$1 == c && $2 == p { print $f }' "$raw" | sort -n |
    awk '{ v[NR] = $1 } END { if (NR == 0) print 0; else if (NR % 2) print v[(NR + 1) / 2]; else print int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}
# peak_kb CASE PROGRAM: the largest peak memory of its runs.
peak_kb() { awk -v c="$1" -v p="$2" '$1 == c && $2 == p && $4 > m { m = $4 } END { print m + 0 }' "$raw"; }

seconds() { awk -v u="$1" 'BEGIN { printf "%.3f s", u / 1e6 }'; }
cpu_seconds() { if [ -n "$timer" ]; then awk -v u="$1" 'BEGIN { printf "%.2f s", u / 1e6 }'; else echo n/a; fi; }
rate() { awk -v n="$1" -v u="$2" 'BEGIN { printf "%.0f", n / (u / 1e6) }'; }
megabytes() { awk -v k="$1" 'BEGIN { if (k == 0) print "n/a"; else printf "%.1f MB", k / 1024 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", a / b }'; }
mb_per_s() { awk -v n="$1" -v u="$2" 'BEGIN { printf "%.0f MB/s", n / 1048576 / (u / 1e6) }'; }

label() {
  case $1 in
    routed100) echo "100 routed" ;; routed1000) echo "1,000 routed" ;; robot1000) echo "1,000 robot" ;;
    routed10000) echo "10,000 routed (a run takes 1,000)" ;; bundle1M) echo "1 MB" ;; bundle100M) echo "100 MB" ;;
  esac
}

has_case() { [[ " $cases " == *" $1 "* ]]; }

results=$work/results.md
{
  echo "Measured by \`make bench\` ($repeat runs per case, median wall time; CPU is user plus system"
  echo "time, median; peak memory is the largest maximum resident size of any run; both from"
  echo "\`/usr/bin/time\`, in steps of 10 ms for CPU). Every run starts from freshly"
  echo "generated mail with its input flushed to disk; the minimal program"
  echo "(\`bench/baseline_mail.cpp\`) lists NetMail, and per message reads it, creates a packet"
  echo "exclusively, writes it, flushes the packet and the outbound directory, and deletes the message;"
  echo "with \`--rename\` it writes each packet under a working name and renames it, never over a taken"
  echo "name, once flushed, as NetShip does so that a crash leaves no partial packet."
  echo "Machine: $(nproc) CPUs, $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo),"
  echo "Linux $(uname -r), file system $(df -T "$work" | awk 'NR == 2 { print $2 }'); load average $load_before"
  echo "before and $load_after after the runs (other work on the machine makes the times vary)."
  echo
  echo "| messages | NetShip | minimal program | ratio | minimal, packet named once complete | ratio to that | NetShip msg/s | minimal msg/s | NetShip CPU | minimal CPU | NetShip peak memory | minimal peak memory |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  for name in routed100 routed1000 robot1000 routed10000; do
    has_case "$name" || continue
    a=$(median "$name" netship)
    b=$(median "$name" other)
    c=$(median "$name" renamed)
    n=$(case_handled "$name")
    echo "| $(label "$name") | $(seconds "$a") | $(seconds "$b") | $(ratio "$a" "$b") | $(seconds "$c") | $(ratio "$a" "$c") | $(rate "$n" "$a") | $(rate "$n" "$b") | $(cpu_seconds "$(median "$name" netship 5)") | $(cpu_seconds "$(median "$name" other 5)") | $(megabytes "$(peak_kb "$name" netship)") | $(megabytes "$(peak_kb "$name" other)") |"
  done
  echo
  echo "| bundle | NetShip (whole run) | cp and sync | speed ratio to cp | cp, sync, source emptied | speed ratio to that | NetShip speed | cp speed | NetShip peak memory |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|"
  for name in bundle1M bundle100M; do
    has_case "$name" || continue
    a=$(median "$name" netship)
    b=$(median "$name" other)
    c=$(median "$name" emptied)
    bytes=$(case_amount "$name")
    echo "| $(label "$name") | $(seconds "$a") | $(seconds "$b") | $(ratio "$b" "$a") | $(seconds "$c") | $(ratio "$c" "$a") | $(mb_per_s "$bytes" "$a") | $(mb_per_s "$bytes" "$b") | $(megabytes "$(peak_kb "$name" netship)") |"
  done
  echo
  echo "| target | measured | met |"
  echo "|---|---|---|"
  verdict() { awk -v v="$1" -v limit="$2" -v dir="$3" 'BEGIN { ok = dir == "max" ? v <= limit : v >= limit; print ok ? "yes" : "**no**" }'; }
  worst=0 worst_case=""
  for name in routed100 routed1000 robot1000 routed10000; do
    has_case "$name" || continue
    r=$(awk -v a="$(median "$name" netship)" -v b="$(median "$name" other)" 'BEGIN { printf "%.2f", a / b }')
    if awk -v r="$r" -v w="$worst" 'BEGIN { exit !(r > w) }'; then worst=$r worst_case=$(label "$name"); fi
  done
  worst_renamed=0
  for name in routed100 routed1000 robot1000 routed10000; do
    has_case "$name" || continue
    r=$(awk -v a="$(median "$name" netship)" -v b="$(median "$name" renamed)" 'BEGIN { printf "%.2f", a / b }')
    if awk -v r="$r" -v w="$worst_renamed" 'BEGIN { exit !(r > w) }'; then worst_renamed=$r; fi
  done
  [ -n "$worst_case" ] &&
    echo "| within 1.3x of the minimal program | worst ${worst}x ($worst_case); worst ${worst_renamed}x to the minimal program that names packets once complete | $(verdict "$worst" 1.3 max) |"
  if has_case routed100 && has_case routed1000; then
    r=$(awk -v a="$(median routed1000 netship)" -v b="$(median routed100 netship)" 'BEGIN { printf "%.2f", a / b }')
    m=$(ratio "$(median routed1000 other)" "$(median routed100 other)")
    echo "| 1,000 routed cost at most 11x of 100 | ${r}x (minimal program $m) | $(verdict "$r" 11 max) |"
  fi
  if has_case routed1000 && has_case routed10000; then
    r=$(awk -v a="$(median routed10000 netship)" -v b="$(median routed1000 netship)" 'BEGIN { printf "%.2f", a / b }')
    m=$(ratio "$(median routed10000 other)" "$(median routed1000 other)")
    echo "| a directory of 10,000 costs at most 1.5x of one of 1,000 | ${r}x (minimal program $m) | $(verdict "$r" 1.5 max) |"
  fi
  if [ -n "$timer" ]; then
    top_kb=$(awk '$2 == "netship" && $4 > m { m = $4 } END { print m + 0 }' "$raw")
    echo "| peak memory under 8 MB | largest $(megabytes "$top_kb") | $(verdict "$top_kb" 8192 max) |"
  fi
  slowest="" same_work=""
  for name in bundle1M bundle100M; do
    has_case "$name" || continue
    r=$(awk -v a="$(median "$name" netship)" -v b="$(median "$name" other)" 'BEGIN { printf "%.2f", b / a }')
    slowest="$slowest$(label "$name") ${r}x, "
    same_work="$same_work$(label "$name") $(ratio "$(median "$name" emptied)" "$(median "$name" netship)"), "
    if [ -z "${least:-}" ] || awk -v r="$r" -v l="$least" 'BEGIN { exit !(r < l) }'; then least=$r; fi
  done
  [ -n "$slowest" ] &&
    echo "| bundle copy at least 0.8x of cp's speed | ${slowest%, } (cp with the source emptied too: ${same_work%, }) | $(verdict "$least" 0.8 min) |"
} >"$results"

cat "$results"
rm -rf "$used"
say "raw results (case, program, wall us, peak kB, CPU us): $raw"
