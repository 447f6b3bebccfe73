#!/usr/bin/env bash
# Whole-run benchmarks: NetShip beside a minimal program that does the same
# file work with plain system calls (bench/baseline_mail.cpp), beside Debian's
# crashmail exporting the same netmail (SCAN), and beside cp for the bundles,
# measured in the same run, on disk and on tmpfs. A run consumes its mail, so
# every repetition works on freshly generated input (bench/generate_mail.cpp);
# the median wall time of the repetitions counts, peak memory is the largest
# seen. System calls per message are counted with strace -c -f, and the budget
# of at most 14 per message is checked (reported, never failing the build).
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
# Also known, not run by default (some minutes of copying): bundle1G.
cases=${CASES:-$all_cases}

say() { printf '%s\n' "$*" >&2; }

# --- build --------------------------------------------------------------
say "building $build/netship (Release) and the benchmark tools"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target netship >/dev/null
mkdir -p "$tools"
for tool in generate_mail baseline_mail hostile_record; do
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
# The peer, the system call counter and the terminal (scripts/install-test-deps.sh).
have_crashmail=no have_strace=no have_script=no
command -v crashmail >/dev/null && have_crashmail=yes
command -v strace >/dev/null && have_strace=yes
command -v script >/dev/null && have_script=yes
[ $have_crashmail = yes ] || say "note: crashmail is missing: the peer is not measured"
[ $have_strace = yes ] || say "note: strace is missing: system calls are not counted"
[ $have_script = yes ] || say "note: script is missing: the terminal run is not measured"

# tmpfs: /dev/shm when it is one, otherwise a mount of our own, removed at the end.
tmpfs_mount=""
if [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ]; then
  tmpfs_root=$(mktemp -d /dev/shm/netship-bench.XXXXXX)
elif [ "$(id -u)" -eq 0 ]; then
  tmpfs_root=$(mktemp -d /tmp/netship-bench.XXXXXX)
  mount -t tmpfs -o size=2g netship-bench "$tmpfs_root"
  tmpfs_mount=$tmpfs_root
else
  tmpfs_root=""
  say "note: no tmpfs (/dev/shm is none and mounting one needs root): tmpfs is not measured"
fi
cleanup() {
  if [ -n "$tmpfs_mount" ]; then umount "$tmpfs_mount" && rmdir "$tmpfs_mount"; elif [ -n "$tmpfs_root" ]; then rm -rf "$tmpfs_root"; fi
}
trap cleanup EXIT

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
  if [ "${on_terminal:-no}" = yes ]; then
    # Standard output a terminal: script's pseudo-terminal; its own start is
    # kept out of the time by taking it inside.
    printf -v quoted '%q ' "$@"
    (cd "$dir" && exec script -qfec "bash -c 's=\$EPOCHREALTIME; $quoted; r=\$?; e=\$EPOCHREALTIME; echo \$s \$e >$work/inside; exit \$r'" /dev/null >"$work/output" 2>&1) || status=$?
  elif [ -n "$timer" ]; then
    (cd "$dir" && exec "$timer" -f '%M %U %S' -o "$work/usage" "$@" >"$work/output" 2>&1) || status=$?
  else
    (cd "$dir" && exec "$@" >"$work/output" 2>&1) || status=$?
  fi
  # On disk a run counts until its work is on disk: a program that leaves
  # it in the page cache pays for the write-back here.
  [ "${until_on_disk:-no}" = yes ] && sync -f "$dir"
  end=$EPOCHREALTIME
  [ "${on_terminal:-no}" = yes ] && read -r start end <"$work/inside"
  elapsed=$((${end/./} - ${start/./}))
  peak="" cpu=""
  if [ -n "$timer" ] && [ "${on_terminal:-no}" != yes ]; then
    read -r peak cpu < <(tail -n 1 "$work/usage" | awk '{ printf "%d %d\n", $1, ($2 + $3) * 1e6 }')
  fi
  if [ "$status" -ne "$expected" ]; then
    say "benchmark run failed: $* in $dir exited with $status, expected $expected"
    tail -n 20 "$work/output" >&2
    exit 1
  fi
}

# Dot files (the node's record) are no mail.
count_files() { find "$1" -maxdepth 1 -type f ! -name '.*' | wc -l; }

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

# crashmail_prefs DIR: the peer as node 2:250/1 with the same uplink, every
# netmail routed to it, NETMAIL its netmail area (relative paths: the peer
# cuts paths of its config at 80 bytes).
crashmail_prefs() {
  mkdir -p "$1/cm-tmp" "$1/cm-pkt"
  cat >"$1/crashmail.prefs" <<'PREFS'
SYSOP "Bench Sysop"
LOGFILE "crashmail.log"
LOGLEVEL 3
DEFAULTZONE 2
INBOUND "cm-tmp"
OUTBOUND "OUTBOUND"
TEMPDIR "cm-tmp"
CREATEPKTDIR "cm-pkt"
PACKETDIR "OUTBOUND"
STATSFILE "crashmail.stats"
AKA 2:250/1
NODE 2:250/0 "" "" PACKNETMAIL
ROUTE "*:*/*.*" "2:250/0" 2:250/1
NETMAIL "NETMAIL" 2:250/1 MSG "NETMAIL"
AREA "BAD" 2:250/1 MSG "cm-tmp"
PREFS
}

# crashmail_exported DIR: how many messages the peer's last SCAN exported
# (it takes 1.msg for the high-water mark of the area, never a message).
crashmail_exported() { awk '/messages exported/ { n = $(NF - 2) } END { print n + 0 }' "$1/crashmail.log"; }

# check_crashmail DIR EXPECTED: the peer exported the messages into a packet
# and kept them, marked Sent.
check_crashmail() {
  local exported
  exported=$(crashmail_exported "$1")
  if [ "$exported" -ne "$2" ] || [ -z "$(find "$1/OUTBOUND" -maxdepth 1 -name '*.pkt' -size +0)" ]; then
    say "crashmail did not do its work in $1: $exported messages exported (expected $2)"
    tail -n 20 "$1/crashmail.log" >&2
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

# record CASE PROGRAM: one line of raw results; PROGRAM carries the file
# system ("netship", "netship-tmpfs").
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
  if [ "$2" != bundle ] && [ $have_crashmail = yes ]; then crashmail_prefs "$1"; fi
}

# --- the cases --------------------------------------------------------------

# CASE: kind, amount (messages or bundle bytes), messages a run handles.
case_kind() { case $1 in routed*) echo routed ;; robot*) echo robot ;; bundle*) echo bundle ;; esac; }
case_amount() {
  case $1 in
    routed100) echo 100 ;; routed1000 | robot1000) echo 1000 ;; routed10000) echo 10000 ;;
    bundle1M) echo 1048576 ;; bundle100M) echo 104857600 ;; bundle1G) echo 1073741824 ;;
    *) say "unknown case $1 (cases: $all_cases bundle1G)"; exit 2 ;;
  esac
}
has_case() { [[ " $cases " == *" $1 "* ]]; }
case_handled() { case $1 in bundle*) echo 1 ;; *) case_amount "$1" ;; esac; }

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
    netmail_round "$name" "$keep" "$dir" ""
    [ -n "$tmpfs_root" ] && netmail_round "$name" "$keep" "$tmpfs_root/$name" -tmpfs
  fi
  return 0
}

# netmail_round CASE RECORD DIR SUFFIX: the netmail programs on one file
# system; SUFFIX names it in the raw results.
netmail_round() {
  local name=$1 keep=$2 dir=$3 fs=$4 kind amount handled until_on_disk=no
  [ -z "$fs" ] && until_on_disk=yes
  kind=$(case_kind "$name")
  amount=$(case_amount "$name")
  handled=$(case_handled "$name")
  fresh_input "$dir" "$kind" "$amount"
  run_once "$dir" 2 "$netship" netship.cfg
  check_mail "$dir" $((amount - handled)) "$handled"
  [ "$keep" = yes ] && record "$name" "netship$fs"
  fresh_input "$dir" "$kind" "$amount"
  run_once "$dir" 0 "$baseline" NETMAIL OUTBOUND
  check_mail "$dir" $((amount - handled)) "$handled"
  [ "$keep" = yes ] && record "$name" "other$fs"
  # NetShip names a packet only once it is complete: the same with that.
  fresh_input "$dir" "$kind" "$amount"
  run_once "$dir" 0 "$baseline" --rename NETMAIL OUTBOUND
  check_mail "$dir" $((amount - handled)) "$handled"
  [ "$keep" = yes ] && record "$name" "renamed$fs"
  # The floor of that file work: nothing flushed, no safe program.
  fresh_input "$dir" "$kind" "$amount"
  run_once "$dir" 0 "$baseline" --rename --no-flush NETMAIL OUTBOUND
  check_mail "$dir" $((amount - handled)) "$handled"
  [ "$keep" = yes ] && record "$name" "floor$fs"
  # The peer scans every message of the directory: compared where that is
  # the messages NetShip takes.
  if [ $have_crashmail = yes ] && [ "$amount" -eq "$handled" ]; then
    fresh_input "$dir" "$kind" "$amount"
    run_once "$dir" 0 crashmail SETTINGS crashmail.prefs SCAN
    check_crashmail "$dir" $((handled - 1))
    [ "$keep" = yes ] && record "$name" "crashmail$fs"
  fi
  # On a terminal, where the screen is drawn: on tmpfs, where the file work
  # varies least.
  if [ "$fs" = -tmpfs ] && [ $have_script = yes ]; then
    fresh_input "$dir" "$kind" "$amount"
    on_terminal=yes run_once "$dir" 2 "$netship" netship.cfg
    check_mail "$dir" $((amount - handled)) "$handled"
    [ "$keep" = yes ] && record "$name" "terminal$fs"
  fi
  return 0
}

load_before=$(cut -d' ' -f1 /proc/loadavg)
for name in $cases; do
  say "$name: a warm-up round, then $repeat measured rounds"
  one_round "$name" no
  for ((run = 1; run <= repeat; ++run)); do one_round "$name" yes; done
  mv "${work:?}/$name" "$(mktemp -d "$used/XXXXXX")/"
  [ -n "$tmpfs_root" ] && rm -rf "${tmpfs_root:?}/$name"
done
load_after=$(cut -d' ' -f1 /proc/loadavg)

# --- system calls per message ---------------------------------------------

# One run of each program under strace -c -f on the first netmail case that
# every program handles whole (1,000 routed by default), on tmpfs when there
# is one: total calls (start-up included) divided by the messages handled.
syscall_case=""
for name in routed1000 robot1000 routed100; do
  if has_case "$name"; then syscall_case=$name; break; fi
done
syscalls=$work/syscalls
: >"$syscalls"
# count_calls PROGRAM MESSAGES COMMAND...: a line "PROGRAM calls-per-message".
count_calls() {
  local program=$1 messages=$2 total
  shift 2
  (cd "$dir" && strace -c -f -S calls -o "$work/strace-$program" "$@" >/dev/null 2>&1) || true
  # Columns: % time, seconds, usecs/call, calls, [errors,] "total".
  total=$(awk '$NF == "total" { print $4 }' "$work/strace-$program")
  awk -v p="$program" -v t="$total" -v n="$messages" 'BEGIN { printf "%s %.1f\n", p, t / n }' >>"$syscalls"
}
if [ $have_strace = yes ] && [ -n "$syscall_case" ]; then
  say "$syscall_case: system calls of one run of each program (strace -c -f)"
  dir=${tmpfs_root:-$work}/$syscall_case
  kind=$(case_kind "$syscall_case")
  amount=$(case_amount "$syscall_case")
  fresh_input "$dir" "$kind" "$amount"
  count_calls netship "$amount" "$netship" netship.cfg
  check_mail "$dir" 0 "$amount"
  fresh_input "$dir" "$kind" "$amount"
  count_calls other "$amount" "$baseline" NETMAIL OUTBOUND
  fresh_input "$dir" "$kind" "$amount"
  count_calls renamed "$amount" "$baseline" --rename NETMAIL OUTBOUND
  if [ $have_crashmail = yes ]; then
    fresh_input "$dir" "$kind" "$amount"
    count_calls crashmail $((amount - 1)) crashmail SETTINGS crashmail.prefs SCAN
  fi
  rm -rf "$dir"
fi
calls_of() { awk -v p="$1" '$1 == p { print $2 }' "$syscalls"; }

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
    routed10000) echo "10,000 routed" ;; bundle1M) echo "1 MB" ;; bundle100M) echo "100 MB" ;;
    bundle1G) echo "1 GB" ;;
  esac
}


results=$work/results.md
netmail_cases="routed100 routed1000 robot1000 routed10000"
bundle_cases="bundle1M bundle100M bundle1G"
# per_message CASE PROGRAM: median wall time per handled message, in us.
per_message() { awk -v u="$(median "$1" "$2")" -v n="$(case_handled "$1")" 'BEGIN { printf "%.0f", u / n }'; }
measured() { [ "$(median "$1" "$2")" != 0 ]; }
# cell CASE PROGRAM [BASE]: "N us" per message, with the ratio to BASE.
cell() {
  measured "$1" "$2" || { echo "n/a"; return; }
  local us
  us=$(per_message "$1" "$2")
  if [ -n "${3:-}" ] && measured "$1" "$3"; then echo "$us us ($(ratio "$(median "$1" "$2")" "$(median "$1" "$3")"))"; else echo "$us us"; fi
}
verdict() { awk -v v="$1" -v limit="$2" -v dir="$3" 'BEGIN { ok = dir == "max" ? v <= limit : v >= limit; print ok ? "yes" : "**no**" }'; }
# worst_ratio A B [max|min]: the largest (or smallest) median A / median B
# over the netmail cases measured, and the case, as "1.23 label".
worst_ratio() {
  local name r best="" best_case=""
  for name in ${ratio_cases:-$netmail_cases}; do
    has_case "$name" && measured "$name" "$1" && measured "$name" "$2" || continue
    r=$(awk -v a="$(median "$name" "$1")" -v b="$(median "$name" "$2")" 'BEGIN { printf "%.2f", a / b }')
    if [ -z "$best" ] || awk -v r="$r" -v w="$best" -v d="${3:-max}" 'BEGIN { exit !(d == "max" ? r > w : r < w) }'; then
      best=$r best_case=$(label "$name")
    fi
  done
  [ -n "$best" ] && echo "$best $best_case"
}
{
  echo "Measured by \`make bench\` ($repeat runs per case, median wall time; CPU is user plus system"
  echo "time, median; peak memory is the largest maximum resident size of any run; both from"
  echo "\`/usr/bin/time\`, in steps of 10 ms for CPU). Every run starts from freshly"
  echo "generated mail with its input flushed to disk; the minimal program"
  echo "(\`bench/baseline_mail.cpp\`) lists NetMail, and per message reads it, creates a packet"
  echo "exclusively, writes it, flushes the packet and the outbound directory, and deletes the message;"
  echo "with \`--rename\` it writes each packet under a working name and renames it, never over a taken"
  echo "name, once flushed, as NetShip does so that a crash leaves no partial packet; \"nothing flushed\" is"
  echo "that without a flush: no safe program, the floor of the file work itself. On disk every run is timed"
  echo "until its work is on disk (the run, then \`sync -f\` of its file system). Debian's crashmail"
  echo "(SCAN of the same NETMAIL directory as its netmail area, every message routed to the uplink)"
  echo "writes all messages into one packet without flushing it and keeps them, marked Sent; it takes"
  echo "1.msg for the high-water mark of the area, so it exports one message fewer."
  echo "The terminal run is NetShip with standard output a pseudo-terminal (\`script\`), timed inside it."
  echo "Machine: $(nproc) CPUs, $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo),"
  echo "Linux $(uname -r), disk file system $(df -T "$work" | awk 'NR == 2 { print $2 }')${tmpfs_root:+, tmpfs at $tmpfs_root}; load average $load_before"
  echo "before and $load_after after the runs (other work on the machine makes the times vary)."
  echo
  echo "| messages | per message | NetShip (ratio to minimal) | minimal program | minimal, packet named once complete | that, nothing flushed | crashmail SCAN | NetShip on a terminal (ratio to transcript) |"
  echo "|---|---|---:|---:|---:|---:|---:|---:|"
  for name in $netmail_cases; do
    has_case "$name" || continue
    echo "| $(label "$name") | tmpfs | $(cell "$name" netship-tmpfs other-tmpfs) | $(cell "$name" other-tmpfs) | $(cell "$name" renamed-tmpfs) | $(cell "$name" floor-tmpfs) | $(cell "$name" crashmail-tmpfs) | $(cell "$name" terminal-tmpfs netship-tmpfs) |"
    echo "| $(label "$name") | disk | $(cell "$name" netship other) | $(cell "$name" other) | $(cell "$name" renamed) | $(cell "$name" floor) | $(cell "$name" crashmail) | |"
  done
  if [ -s "$syscalls" ]; then
    echo "| $(label "$syscall_case") | system calls | $(calls_of netship) | $(calls_of other) | $(calls_of renamed) | | $(calls_of crashmail) | |"
    echo
    echo "NetShip's system calls per message ($(label "$syscall_case"), strace -c -f): $(awk -v n="$(case_amount "$syscall_case")" '
      $NF != "total" && $4 ~ /^[0-9]+$/ && $4 / n >= 0.05 { printf "%s%s %.1f", sep, $NF, $4 / n; sep = ", " }' "$work/strace-netship")."
  fi
  echo
  echo "| messages (disk) | NetShip | minimal program | ratio | minimal, packet named once complete | ratio to that | NetShip msg/s | minimal msg/s | NetShip CPU | minimal CPU | NetShip peak memory | minimal peak memory |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  for name in $netmail_cases; do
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
  for name in $bundle_cases; do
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
  if [ -s "$syscalls" ]; then
    echo "| system calls per message at most 14 | $(calls_of netship) ($(label "$syscall_case"); minimal program $(calls_of other), crashmail $(calls_of crashmail)) | $(verdict "$(calls_of netship)" 14 max) |"
  fi
  # The targets of the durable batches are set on 1,000 routed and 1,000
  # robot messages; the floor shows what the file work alone costs beside
  # crashmail, which writes one packet and deletes nothing.
  target_cases="routed1000 robot1000"
  floor_of() { if f=$(ratio_cases=$target_cases worst_ratio "floor$1" "crashmail$1" min); then echo "; the file work alone, nothing flushed: ${f%% *}x crashmail (${f#* })"; fi; }
  if w=$(ratio_cases=$target_cases worst_ratio netship-tmpfs other-tmpfs); then
    echo "| tmpfs: at most 2.0x the minimal program | worst ${w%% *}x (${w#* }) | $(verdict "${w%% *}" 2.0 max) |"
  fi
  if w=$(ratio_cases=$target_cases worst_ratio netship-tmpfs crashmail-tmpfs); then
    echo "| tmpfs: at most 1.5x crashmail | worst ${w%% *}x (${w#* })$(floor_of -tmpfs) | $(verdict "${w%% *}" 1.5 max) |"
  fi
  if w=$(ratio_cases=$target_cases worst_ratio netship other); then
    echo "| disk: at most 0.40x the minimal program | worst ${w%% *}x (${w#* }) | $(verdict "${w%% *}" 0.40 max) |"
  fi
  if w=$(ratio_cases=$target_cases worst_ratio netship crashmail); then
    echo "| disk: at most 1.5x crashmail | worst ${w%% *}x (${w#* })$(floor_of "") | $(verdict "${w%% *}" 1.5 max) |"
  fi
  if w=$(worst_ratio terminal-tmpfs netship-tmpfs); then
    echo "| a run on a terminal at most 1.1x the same run with a transcript | worst ${w%% *}x (${w#* }, tmpfs) | $(verdict "${w%% *}" 1.1 max) |"
  fi
  for name in bundle1G bundle100M bundle1M; do
    has_case "$name" || continue
    r=$(awk -v a="$(median "$name" netship)" -v b="$(median "$name" emptied)" 'BEGIN { printf "%.2f", b / a }')
    note=""
    [ "$name" = bundle1G ] || note=" (the largest bundle measured; CASES=bundle1G for 1 GB)"
    echo "| bundle of 1 GB at least 0.95x of cp plus emptying the source | $(label "$name") ${r}x$note | $(verdict "$r" 0.95 min) |"
    break
  done
  if [ -n "$timer" ] && has_case routed10000; then
    top_kb=$(peak_kb routed10000 netship)
    echo "| peak memory under 8 MB at 10,000 messages | $(megabytes "$top_kb") | $(verdict "$top_kb" 8192 max) |"
  fi
  if has_case routed100 && has_case routed1000; then
    r=$(awk -v a="$(median routed1000 netship)" -v b="$(median routed100 netship)" 'BEGIN { printf "%.2f", a / b }')
    m=$(ratio "$(median routed1000 other)" "$(median routed100 other)")
    echo "| 1,000 routed cost at most 11x of 100 (disk) | ${r}x (minimal program $m) | $(verdict "$r" 11 max) |"
  fi
  if has_case routed1000 && has_case routed10000; then
    r=$(awk -v a="$(median routed10000 netship)" -v b="$(median routed1000 netship)" 'BEGIN { printf "%.2f", a / b }')
    m=$(ratio "$(median routed10000 other)" "$(median routed1000 other)")
    echo "| 10,000 routed cost at most 11x of 1,000 | ${r}x (minimal program $m) | $(verdict "$r" 11 max) |"
  fi
  # A node record of 4 MB that no run writes (whoever may write OUTBOUND
  # may write it): read in time linear in its size, it costs a run little.
  for kind in spans bundles; do
    times=()
    for _ in $(seq "$repeat"); do
      rec=$work/record-$kind
      rm -rf "$rec" && mkdir -p "$rec/NETMAIL" "$rec/OUT"
      printf 'NETMAIL: NETMAIL\\\r\nOUTBOUND: OUT\\\r\nZONE: 2\r\nNET: 250\r\nNODE: 1\r\nDEST: 2:250/0\r\n' >"$rec/netship.cfg"
      "$tools/hostile_record" "$rec/OUT" "$kind" 4000000
      start=$(date +%s%N)
      (cd "$rec" && "$netship" -q netship.cfg >/dev/null 2>&1) || true
      times+=($(( ($(date +%s%N) - start) / 1000 )))
    done
    t=$(printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
    echo "| a run over a 4 MB node record of $kind no run writes, well under 1 s | $(seconds "$t") | $(verdict "$t" 1000000 max) |"
    rm -rf "$work/record-$kind"
  done
} >"$results"

cat "$results"
if [ -s "$syscalls" ]; then
  say "system call budget: NetShip makes $(calls_of netship) calls per message, target at most 14: $(verdict "$(calls_of netship)" 14 max | tr -d '*')"
fi
rm -rf "$used"
say "raw results (case, program, wall us, peak kB, CPU us): $raw"
