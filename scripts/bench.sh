#!/usr/bin/env bash
# Whole-run benchmarks: NetShip beside the programs that do the same job,
# measured side by side in one run, on three file systems: the build
# machine's disk, tmpfs, and an ext4 image with a journal and without discard
# (a typical node's disk), loop-mounted here and removed afterwards.
#
# Beside NetShip on the same freshly generated mail (every message KillSent):
#   crashmail deleting  Debian's crashmail SCAN with ALLOWKILLSENT: exports
#                       and deletes every message (the peer of record)
#   crashmail keeping   the same without ALLOWKILLSENT: marks them Sent
#   hpt pack            Husky hpt packing netmail, deleting (built from the
#                       sources in ../shared/peers/husky at bench time)
#   minimal durable     bench/baseline_mail.cpp: per message read, create,
#                       write, flush the packet and the directory, delete
#   floor               baseline_mail --grouped --no-flush: NetShip's own
#                       file work (groups, working names, closes side by
#                       side) with nothing flushed: no safe program, the
#                       least that work costs
#   floor flushed       baseline_mail --grouped: the same with one syncfs a
#                       group and one at the end, as NetShip flushes
# Each round runs every program once on fresh input, in turn (the order
# reversed every other round); a figure is the median over the rounds of
# the per-round ratio, so that a machine whose speed drifts compares like
# with like. Every run is timed until its work is on disk: the run, then
# `sync -f` of its file system. System calls per message come from
# strace -c -f, peak memory from /usr/bin/time.
#
#   scripts/bench.sh [build-dir]        (make bench; default build dir: build)
#   REPEAT=9 scripts/bench.sh           rounds per case (default 7; 10,000
#                                       messages take 3, 100,000 take 2)
#   CASES="routed1000 bundle100M" scripts/bench.sh
#   FILESYSTEMS="disk tmpfs" scripts/bench.sh
#
# Output: Markdown tables for the README, printed and kept in
# scratch/bench/results.md; it reports, it never fails the build.
set -euo pipefail
export LC_ALL=C

top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
build=${1:-${BUILD:-build}}
repeat=${REPEAT:-7}
repeat_big=${REPEAT_BIG:-3}
work=$top/scratch/bench
tools=$build/bench-tools
all_cases="routed1000 robot1000 routed10000 routed100000 bundle1M bundle100M"
# Also known, not run by default: routed100, bundle1G (some minutes of copying).
cases=${CASES:-$all_cases}
filesystems=${FILESYSTEMS:-disk tmpfs journal}

say() { printf '%s\n' "$*" >&2; }

# --- build --------------------------------------------------------------
say "building $build/netship (Release) and the benchmark tools"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target netship >/dev/null
mkdir -p "$tools"
for tool in generate_mail baseline_mail hostile_record; do
  if [ ! "$tools/$tool" -nt "bench/$tool.cpp" ]; then
    g++ -std=c++20 -O2 -Wall -Wextra -Werror -pthread -o "$tools/$tool" "bench/$tool.cpp"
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
# The peers, the system call counter and the terminal (scripts/install-test-deps.sh).
have_crashmail=no have_strace=no have_script=no have_hpt=no
command -v crashmail >/dev/null && have_crashmail=yes
command -v strace >/dev/null && have_strace=yes
command -v script >/dev/null && have_script=yes
[ $have_crashmail = yes ] || say "note: crashmail is missing: it is not measured"
[ $have_strace = yes ] || say "note: strace is missing: system calls are not counted"
[ $have_script = yes ] || say "note: script is missing: the terminal run is not measured"
# hpt is not in Debian: built from the public sources kept beside the
# project, into the build directory, once.
hpt=$tools/hpt/bin/hpt
husky=${HUSKY_PEER:-$top/../shared/peers/husky}
if [ ! -x "$hpt" ] && [ -x "$husky/build-hpt.sh" ]; then
  say "building hpt from $husky"
  "$husky/build-hpt.sh" "$tools/hpt" "$tools/hpt-build" >"$tools/hpt-build.log" 2>&1 ||
    say "note: hpt did not build (see $tools/hpt-build.log)"
fi
[ -x "$hpt" ] && have_hpt=yes && hpt=$(realpath "$hpt")
[ $have_hpt = yes ] || say "note: hpt is missing ($husky/build-hpt.sh): it is not measured"

rm -rf "$work"
mkdir -p "$work"
raw=$work/raw
: >"$raw"

# --- the file systems ---------------------------------------------------------

# disk: the build machine's own, where scratch/ lies. tmpfs: /dev/shm when it
# is one, otherwise a mount of our own. journal: an ext4 image with its
# journal, mounted without discard through a loop device (needs root).
tmpfs_mount="" journal_mount="" journal_image=""
declare -A root_of=()
root_of[disk]=$work/disk
mkdir -p "${root_of[disk]}"
if [[ " $filesystems " == *" tmpfs "* ]]; then
  if [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ]; then
    root_of[tmpfs]=$(mktemp -d /dev/shm/netship-bench.XXXXXX)
  elif [ "$(id -u)" -eq 0 ]; then
    root_of[tmpfs]=$(mktemp -d /tmp/netship-bench.XXXXXX)
    mount -t tmpfs -o size=4g netship-bench "${root_of[tmpfs]}"
    tmpfs_mount=${root_of[tmpfs]}
  else
    say "note: no tmpfs (/dev/shm is none and mounting one needs root): tmpfs is not measured"
  fi
fi
if [[ " $filesystems " == *" journal "* ]]; then
  if [ "$(id -u)" -eq 0 ] && command -v mkfs.ext4 >/dev/null && command -v losetup >/dev/null; then
    journal_image=$work/journal.img
    truncate -s 6G "$journal_image"
    # Small files by the hundred thousand: an inode for every 4 KB.
    mkfs.ext4 -q -F -i 4096 "$journal_image"
    root_of[journal]=$work/journal
    mkdir -p "${root_of[journal]}"
    if mount -o loop,nodiscard "$journal_image" "${root_of[journal]}"; then
      journal_mount=${root_of[journal]}
    else
      say "note: the ext4 image could not be mounted: the journalled file system is not measured"
      unset 'root_of[journal]'
    fi
  else
    say "note: the ext4 image needs root, mkfs.ext4 and losetup: the journalled file system is not measured"
  fi
fi
cleanup() {
  if [ -n "$tmpfs_mount" ]; then umount "$tmpfs_mount" && rmdir "$tmpfs_mount";
  elif [ -n "${root_of[tmpfs]:-}" ]; then rm -rf "${root_of[tmpfs]}"; fi
  if [ -n "$journal_mount" ]; then umount "$journal_mount" && rmdir "$journal_mount"; fi
  [ -n "$journal_image" ] && rm -f "$journal_image"
  return 0
}
trap cleanup EXIT
measured_fs=""
for fs in disk tmpfs journal; do
  [[ " $filesystems " == *" $fs "* ]] && [ -n "${root_of[$fs]:-}" ] && measured_fs+="$fs "
done

# --- one measured run -----------------------------------------------------

# run_once DIR EXPECTED-EXIT-CODE COMMAND...: runs COMMAND in DIR after the
# input is on disk and times it until its work is on disk too; sets elapsed
# (microseconds), peak (kB) and cpu (user and system, microseconds), the last
# two empty without GNU time.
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
  # A program that leaves its work in the page cache pays for the
  # write-back here.
  sync -f "$dir"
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

# check_mail DIR LEFT-IN-NETMAIL PACKETS-IN-OUTBOUND: the run did the work;
# PACKETS "some" for a peer that writes them all into one or a few.
check_mail() {
  local left packets
  left=$(count_files "$1/NETMAIL")
  packets=$(find "$1/OUTBOUND" -maxdepth 1 -type f ! -name '.*' -size +0 | wc -l)
  if [ "$left" -ne "$2" ] || { [ "$3" = some ] && [ "$packets" -eq 0 ]; } || { [ "$3" != some ] && [ "$packets" -ne "$3" ]; }; then
    say "benchmark run did not do its work in $1: $left messages left (expected $2), $packets packets (expected $3)"
    tail -n 20 "$work/output" >&2
    exit 1
  fi
}

# The peers' settings: node 2:250/1 with the uplink 2:250/0, every netmail
# routed to it, NETMAIL its netmail area. crashmail takes relative paths (it
# cuts paths of its settings at 80 bytes); hpt takes absolute ones.
peer_settings() {
  local dir=$1
  mkdir -p "$dir/cm-tmp" "$dir/cm-pkt"
  cat >"$dir/crashmail-keeping.prefs" <<'PREFS'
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
  { echo ALLOWKILLSENT; cat "$dir/crashmail-keeping.prefs"; } >"$dir/crashmail-deleting.prefs"
  local sub
  for sub in in pin tin tout log dupe bad msgbase; do mkdir -p "$dir/hpt-$sub"; done
  cat >"$dir/hpt.cfg" <<HPT
version 1.9
name Bench
sysop Bench Sysop
address 2:250/1
inbound $dir/hpt-in
protinbound $dir/hpt-pin
tempinbound $dir/hpt-tin
outbound $dir/OUTBOUND
tempoutbound $dir/hpt-tout
logfiledir $dir/hpt-log
dupehistorydir $dir/hpt-dupe
msgbasedir $dir/hpt-msgbase
echotosslog $dir/hpt-log/toss.log
link Uplink
aka 2:250/0
ouraka 2:250/1
allowemptypktpwd on
netmailarea NETMAIL $dir/NETMAIL -b msg
badarea BAD $dir/hpt-bad -b msg
dupearea DUPE $dir/hpt-dupe -b msg
route normal 2:250/0 *
HPT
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

# record CASE FS PROGRAM ROUND: one line of raw results.
record() { printf '%s %s %s %s %s %s %s\n' "$1" "$2" "$3" "$4" "$elapsed" "${peak:-0}" "${cpu:-0}" >>"$raw"; }

# Used mail is set aside and removed at the end of its case: on ext4 every
# new file skips the inodes freed in the last half minute, so deleting the
# last round's thousands of files just before a run would slow its creates.
# On tmpfs it goes at once (it is memory).
set_aside() {
  local dir=$1 fs=$2
  [ -e "$dir" ] || return 0
  if [ "$fs" = tmpfs ]; then
    rm -rf "$dir"
  else
    mkdir -p "${root_of[$fs]}/used"
    mv "$dir" "$(mktemp -d "${root_of[$fs]}/used/XXXXXX")/"
  fi
}
fresh_input() {
  local dir=$1 fs=$2 kind=$3 amount=$4
  if [ "$kind" = bundle ]; then rm -rf "$dir"; else set_aside "$dir" "$fs"; fi
  "$generate" "$dir" "$kind" "$amount"
  [ "$kind" = bundle ] || peer_settings "$dir"
}

# --- the cases --------------------------------------------------------------

case_kind() { case $1 in routed*) echo routed ;; robot*) echo robot ;; bundle*) echo bundle ;; esac; }
case_amount() {
  case $1 in
    routed100) echo 100 ;; routed1000 | robot1000) echo 1000 ;; routed10000) echo 10000 ;; routed100000) echo 100000 ;;
    bundle1M) echo 1048576 ;; bundle100M) echo 104857600 ;; bundle1G) echo 1073741824 ;;
    *) say "unknown case $1 (cases: $all_cases routed100 bundle1G)"; exit 2 ;;
  esac
}
has_case() { [[ " $cases " == *" $1 "* ]]; }
case_handled() { case $1 in bundle*) echo 1 ;; *) case_amount "$1" ;; esac; }
# The programs a netmail case compares, and the file systems it runs on: the
# large cases show how the cost of a message grows, NetShip and its floor.
case_programs() {
  case $1 in
    routed10000) echo "netship floor crashmail-deleting" ;;
    routed100000) echo "netship floor" ;;
    *) echo "netship crashmail-deleting crashmail-keeping hpt minimal floor flushed terminal" ;;
  esac
}
case_filesystems() {
  case $1 in
    routed100000) echo "${measured_fs/journal/}" ;;
    *) echo "$measured_fs" ;;
  esac
}
case_rounds() { case $1 in routed10000) echo "$repeat_big" ;; routed100000) echo 2 ;; *) echo "$repeat" ;; esac; }

copy_bundle='cp --preserve=timestamps PACKETS/0000FFFF.MO0 OUTBOUND/0000FFFF.MO0 && sync OUTBOUND/0000FFFF.MO0 OUTBOUND'

# run_program CASE FS PROGRAM ROUND: one program on fresh input; ROUND 0 is
# the warm-up, not kept.
run_program() {
  local name=$1 fs=$2 program=$3 round=$4 kind amount dir
  kind=$(case_kind "$name")
  amount=$(case_amount "$name")
  dir=${root_of[$fs]}/$name
  fresh_input "$dir" "$fs" "$kind" "$amount"
  case $program in
    netship) run_once "$dir" 2 "$netship" netship.cfg; check_mail "$dir" 0 "$amount" ;;
    minimal) run_once "$dir" 0 "$baseline" NETMAIL OUTBOUND; check_mail "$dir" 0 "$amount" ;;
    floor) run_once "$dir" 0 "$baseline" --grouped --no-flush NETMAIL OUTBOUND; check_mail "$dir" 0 "$amount" ;;
    flushed) run_once "$dir" 0 "$baseline" --grouped NETMAIL OUTBOUND; check_mail "$dir" 0 "$amount" ;;
    # It takes 1.msg for the high-water mark of the area and exports one
    # message fewer.
    crashmail-deleting) run_once "$dir" 0 crashmail SETTINGS crashmail-deleting.prefs SCAN; check_mail "$dir" 1 some ;;
    crashmail-keeping) run_once "$dir" 0 crashmail SETTINGS crashmail-keeping.prefs SCAN; check_mail "$dir" "$amount" some ;;
    hpt) run_once "$dir" 0 "$hpt" -c hpt.cfg pack; check_mail "$dir" 0 some ;;
    terminal) on_terminal=yes run_once "$dir" 2 "$netship" netship.cfg; check_mail "$dir" 0 "$amount" ;;
  esac
  [ "$round" -gt 0 ] && record "$name" "$fs" "$program" "$round"
  return 0
}

available() {
  case $1 in
    crashmail-*) [ $have_crashmail = yes ] ;;
    hpt) [ $have_hpt = yes ] ;;
    # On a terminal, where the screen is drawn: on tmpfs, where the file
    # work varies least.
    terminal) [ $have_script = yes ] && [ "$2" = tmpfs ] ;;
    *) true ;;
  esac
}

bundle_round() {
  local name=$1 round=$2 dir=$work/disk/$1 amount
  amount=$(case_amount "$name")
  fresh_input "$dir" disk bundle "$amount"
  run_once "$dir" 1 "$netship" netship.cfg
  check_bundle "$dir" "$amount" 0
  [ "$round" -gt 0 ] && record "$name" disk netship "$round"
  fresh_input "$dir" disk bundle "$amount"
  run_once "$dir" 0 sh -c "$copy_bundle"
  check_bundle "$dir" "$amount" "$amount"
  [ "$round" -gt 0 ] && record "$name" disk cp "$round"
  # The same file work as NetShip's: the bundle is also emptied in place.
  fresh_input "$dir" disk bundle "$amount"
  run_once "$dir" 0 sh -c "$copy_bundle && : >PACKETS/0000FFFF.MO0"
  check_bundle "$dir" "$amount" 0
  [ "$round" -gt 0 ] && record "$name" disk emptied "$round"
  return 0
}

load_before=$(cut -d' ' -f1 /proc/loadavg)
for name in $cases; do
  rounds=$(case_rounds "$name")
  say "$name: a warm-up round, then $rounds measured rounds"
  if [ "$(case_kind "$name")" = bundle ]; then
    for ((round = 0; round <= rounds; ++round)); do bundle_round "$name" "$round"; done
    rm -rf "${work:?}/disk/$name"
    continue
  fi
  for fs in $(case_filesystems "$name"); do
    programs=()
    for program in $(case_programs "$name"); do available "$program" "$fs" && programs+=("$program"); done
    for ((round = 0; round <= rounds; ++round)); do
      order=("${programs[@]}")
      if ((round % 2 == 1)); then
        order=()
        for ((k = ${#programs[@]} - 1; k >= 0; --k)); do order+=("${programs[k]}"); done
      fi
      for program in "${order[@]}"; do run_program "$name" "$fs" "$program" "$round"; done
    done
    set_aside "${root_of[$fs]}/$name" "$fs"
    rm -rf "${root_of[$fs]:?}/used"
  done
done
load_after=$(cut -d' ' -f1 /proc/loadavg)

# --- system calls per message ---------------------------------------------

# One run of each program under strace -c -f, 1,000 routed on tmpfs (or the
# disk): total calls (start-up included) divided by the messages handled.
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
if [ $have_strace = yes ]; then
  say "routed1000: system calls of one run of each program (strace -c -f)"
  fs=tmpfs
  [ -n "${root_of[tmpfs]:-}" ] || fs=disk
  dir=${root_of[$fs]}/syscalls
  fresh_input "$dir" "$fs" routed 1000
  count_calls netship 1000 "$netship" netship.cfg
  check_mail "$dir" 0 1000
  fresh_input "$dir" "$fs" routed 1000
  count_calls minimal 1000 "$baseline" NETMAIL OUTBOUND
  fresh_input "$dir" "$fs" routed 1000
  count_calls floor 1000 "$baseline" --grouped --no-flush NETMAIL OUTBOUND
  if [ $have_crashmail = yes ]; then
    fresh_input "$dir" "$fs" routed 1000
    count_calls crashmail-deleting 999 crashmail SETTINGS crashmail-deleting.prefs SCAN
  fi
  if [ $have_hpt = yes ]; then
    fresh_input "$dir" "$fs" routed 1000
    count_calls hpt 1000 "$hpt" -c hpt.cfg pack
  fi
  rm -rf "$dir"
fi
calls_of() { awk -v p="$1" '$1 == p { print $2 }' "$syscalls"; }
# What NetShip's ring submissions carried: each io_uring_enter a group's
# closes, two a message (its packet and itself).
ring_note() {
  local enters
  enters=$(awk '$NF == "io_uring_enter" { print $4 }' "$work/strace-netship" 2>/dev/null)
  [ -n "$enters" ] && echo "; of them $enters io_uring submissions, each carrying the closes of a group's packets and messages"
}

# --- the report -------------------------------------------------------------

# median CASE FS PROGRAM [COLUMN]: the median wall time (or CPU time, column
# 7) over the rounds, in microseconds.
median() {
  awk -v c="$1" -v f="$2" -v p="$3" -v k="${4:-5}" '$1 == c && $2 == f && $3 == p { print $k }' "$raw" | sort -n |
    awk '{ v[NR] = $1 } END { if (NR == 0) print 0; else if (NR % 2) print v[(NR + 1) / 2]; else print int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}
measured() { [ "$(median "$1" "$2" "$3")" != 0 ]; }
# ratio_of CASE FS A B: the median over the rounds of A's time / B's time in
# the same round, as "1.23"; empty when either was not measured.
ratio_of() {
  awk -v c="$1" -v f="$2" -v a="$3" -v b="$4" '
    $1 == c && $2 == f && $3 == a { ta[$4] = $5 }
    $1 == c && $2 == f && $3 == b { tb[$4] = $5 }
    END {
      n = 0
      for (r in ta) if (r in tb && tb[r] > 0) v[++n] = ta[r] / tb[r]
      if (n == 0) exit
      for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
      m = n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
      printf "%.2f\n", m
    }' "$raw"
}
# spread CASE FS PROGRAM: slowest round / fastest round.
spread() {
  awk -v c="$1" -v f="$2" -v p="$3" '$1 == c && $2 == f && $3 == p { if (min == "" || $5 < min) min = $5; if ($5 > max) max = $5 }
    END { if (min > 0) printf "%.2f\n", max / min }' "$raw"
}
peak_kb() { awk -v c="$1" -v f="$2" -v p="$3" '$1 == c && $2 == f && $3 == p && $6 > m { m = $6 } END { print m + 0 }' "$raw"; }
per_message() { awk -v u="$(median "$1" "$2" "$3")" -v n="$(case_handled "$1")" 'BEGIN { printf "%.0f", u / n }'; }
seconds() { awk -v u="$1" 'BEGIN { printf "%.3f s", u / 1e6 }'; }
megabytes() { awk -v k="$1" 'BEGIN { if (k == 0) print "n/a"; else printf "%.1f MB", k / 1024 }'; }
mb_per_s() { awk -v n="$1" -v u="$2" 'BEGIN { printf "%.0f MB/s", n / 1048576 / (u / 1e6) }'; }
verdict() { awk -v v="$1" -v limit="$2" -v dir="$3" 'BEGIN { ok = dir == "max" ? v <= limit : v >= limit; print ok ? "yes" : "**no**" }'; }

label() {
  case $1 in
    routed100) echo "100 routed" ;; routed1000) echo "1,000 routed" ;; robot1000) echo "1,000 robot" ;;
    routed10000) echo "10,000 routed" ;; routed100000) echo "100,000 routed" ;;
    bundle1M) echo "1 MB" ;; bundle100M) echo "100 MB" ;; bundle1G) echo "1 GB" ;;
  esac
}
fs_label() { case $1 in disk) echo "disk" ;; tmpfs) echo "tmpfs" ;; journal) echo "ext4, journal" ;; esac; }
# cell CASE FS PROGRAM: "N us" a message and NetShip's ratio to it.
cell() {
  measured "$1" "$2" "$3" || { echo "n/a"; return; }
  if [ "$3" = netship ]; then echo "$(per_message "$1" "$2" netship) us"; return; fi
  echo "$(per_message "$1" "$2" "$3") us ($(ratio_of "$1" "$2" netship "$3")x)"
}

results=$work/results.md
netmail_cases="routed100 routed1000 robot1000 routed10000 routed100000"
bundle_cases="bundle1M bundle100M bundle1G"
# worst CASES FS A B: the largest median ratio A / B over the cases, as
# "1.23 label"; empty when none was measured.
worst() {
  local name r best="" best_case=""
  for name in $1; do
    has_case "$name" || continue
    r=$(ratio_of "$name" "$2" "$3" "$4")
    [ -n "$r" ] || continue
    if [ -z "$best" ] || awk -v r="$r" -v w="$best" 'BEGIN { exit !(r > w) }'; then best=$r best_case=$(label "$name"); fi
  done
  [ -n "$best" ] && echo "$best $best_case"
}
# target LINE-TEXT CASES FS PEER LIMIT: one row of the targets' table, with
# the floor's ratio to the same peer where the target is not met.
target() {
  local text=$1 target_cases=$2 fs=$3 peer=$4 limit=$5 w f ok
  w=$(worst "$target_cases" "$fs" netship "$peer") || return 0
  ok=$(verdict "${w%% *}" "$limit" max)
  local note=""
  if f=$(worst "$target_cases" "$fs" floor "$peer"); then
    local near flushed
    near=$(worst "$target_cases" "$fs" netship floor)
    note="; floor ${f%% *}x (${f#* }), NetShip ${near%% *}x the floor"
    if flushed=$(worst "$target_cases" "$fs" flushed "$peer"); then note+="; floor flushed ${flushed%% *}x"; fi
  fi
  echo "| $text | worst ${w%% *}x (${w#* })$note | $ok |"
}
{
  echo "Measured by \`make bench\`: $repeat rounds per case ($repeat_big for 10,000, 2 for 100,000), every program"
  echo "once a round on freshly generated mail (the order reversed every other round), timed until its work"
  echo "is on disk (the run, then \`sync -f\`); a ratio is the median over the rounds of the ratio within"
  echo "a round. Every message has KillSent. crashmail deleting: Debian's crashmail SCAN with ALLOWKILLSENT"
  echo "(one packet for all messages, not flushed; it takes 1.msg for the area's high-water mark and exports"
  echo "one message fewer); keeping: without ALLOWKILLSENT (marked Sent); hpt: Husky hpt \`pack\` (one"
  echo "packet, messages deleted); minimal durable: \`bench/baseline_mail.cpp\` (per message create, write,"
  echo "flush packet and directory, delete); floor: \`baseline_mail --grouped --no-flush\`, NetShip's file"
  echo "work laid out and overlapped as NetShip does it (groups of 512, working names, closes side by side),"
  echo "nothing flushed: no safe program, the least that work costs; floor flushed: the same with one"
  echo "syncfs a group and one at the end, as NetShip flushes."
  echo "Machine: $(nproc) CPUs, $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo), Linux $(uname -r);"
  echo "disk: $(df -T "$work" | awk 'NR == 2 { print $2 }') on $(findmnt -n -o OPTIONS -T "$work" | tr ',' ' ' | grep -o -w -e discard -e nodiscard | head -1) $(findmnt -n -o SOURCE -T "$work");"
  [ -n "$journal_mount" ] && echo "ext4, journal: a 6 GB image, \`mkfs.ext4 -i 4096\`, loop-mounted without discard on that disk;"
  echo "load average $load_before before and $load_after after the runs (other work on the machine makes times vary)."
  echo
  echo "| messages | file system | NetShip | crashmail deleting (NetShip / it) | crashmail keeping | hpt pack | minimal durable | floor | floor flushed | NetShip on a terminal |"
  echo "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|"
  for name in $netmail_cases; do
    has_case "$name" || continue
    for fs in $(case_filesystems "$name"); do
      terminal=n/a
      if measured "$name" "$fs" terminal; then
        terminal="$(per_message "$name" "$fs" terminal) us ($(ratio_of "$name" "$fs" terminal netship)x)"
      fi
      echo "| $(label "$name") | $(fs_label "$fs") | $(cell "$name" "$fs" netship) | $(cell "$name" "$fs" crashmail-deleting) | $(cell "$name" "$fs" crashmail-keeping) | $(cell "$name" "$fs" hpt) | $(cell "$name" "$fs" minimal) | $(cell "$name" "$fs" floor) | $(cell "$name" "$fs" flushed) | $terminal |"
    done
  done
  if [ -s "$syscalls" ]; then
    echo
    echo "System calls per message (1,000 routed, strace -c -f, start-up included): NetShip $(calls_of netship),"
    echo "minimal durable $(calls_of minimal), floor $(calls_of floor), crashmail deleting $(calls_of crashmail-deleting),"
    echo "hpt $(calls_of hpt). NetShip's: $(awk '
      $NF != "total" && $4 ~ /^[0-9]+$/ && $4 / 1000 >= 0.05 { printf "%s%s %.1f", sep, $NF, $4 / 1000; sep = ", " }' "$work/strace-netship")$(ring_note)."
  fi
  echo
  echo "| bundle (disk) | NetShip (whole run) | cp and sync | speed ratio to cp | cp, sync, source emptied | speed ratio to that | NetShip speed | NetShip peak memory |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|"
  for name in $bundle_cases; do
    has_case "$name" || continue
    a=$(median "$name" disk netship)
    b=$(median "$name" disk cp)
    c=$(median "$name" disk emptied)
    bytes=$(case_amount "$name")
    echo "| $(label "$name") | $(seconds "$a") | $(seconds "$b") | $(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2fx", b / a }') | $(seconds "$c") | $(awk -v a="$a" -v c="$c" 'BEGIN { printf "%.2fx", c / a }') | $(mb_per_s "$bytes" "$a") | $(megabytes "$(peak_kb "$name" disk netship)") |"
  done
  echo
  echo "| target | measured | met |"
  echo "|---|---|---|"
  targets="routed1000 robot1000"
  target "disk: at most 1.0x crashmail deleting" "$targets" disk crashmail-deleting 1.0
  target "disk: at most 0.8x hpt pack" "$targets" disk hpt 0.8
  target "disk: at most 0.30x the minimal durable program" "$targets" disk minimal 0.30
  target "ext4 with a journal: at most 1.5x crashmail deleting" "$targets" journal crashmail-deleting 1.5
  target "tmpfs: at most 1.2x crashmail deleting" "$targets" tmpfs crashmail-deleting 1.2
  target "tmpfs: at most 1.5x the minimal durable program" "$targets" tmpfs minimal 1.5
  worst_spread="" spread_case=""
  for name in $targets; do
    has_case "$name" && measured "$name" tmpfs netship || continue
    s=$(spread "$name" tmpfs netship)
    if [ -z "$worst_spread" ] || awk -v s="$s" -v w="$worst_spread" 'BEGIN { exit !(s > w) }'; then worst_spread=$s spread_case=$(label "$name"); fi
  done
  [ -n "$worst_spread" ] && echo "| tmpfs: the slowest round at most 1.5x the fastest | ${worst_spread}x ($spread_case) | $(verdict "$worst_spread" 1.5 max) |"
  if [ -s "$syscalls" ]; then
    echo "| at most 12 system calls a message | $(calls_of netship) (1,000 routed$(ring_note)) | $(verdict "$(calls_of netship)" 12 max) |"
  fi
  if [ -n "$timer" ] && has_case routed10000; then
    top_kb=0
    for fs in $(case_filesystems routed10000); do
      kb=$(peak_kb routed10000 "$fs" netship)
      [ "$kb" -gt "$top_kb" ] && top_kb=$kb
    done
    echo "| peak memory under 8 MB at 10,000 messages | $(megabytes "$top_kb") | $(verdict "$top_kb" 8192 max) |"
  fi
  # The cost of a message from 1,000 to 100,000: flat within a tenth.
  for big in routed10000 routed100000; do
    has_case routed1000 && has_case "$big" || continue
    for fs in $(case_filesystems "$big"); do
      measured routed1000 "$fs" netship && measured "$big" "$fs" netship || continue
      r=$(awk -v a="$(per_message "$big" "$fs" netship)" -v b="$(per_message routed1000 "$fs" netship)" 'BEGIN { printf "%.2f", a / b }')
      f=$(awk -v a="$(per_message "$big" "$fs" floor)" -v b="$(per_message routed1000 "$fs" floor)" 'BEGIN { if (b > 0) printf "%.2f", a / b }')
      echo "| $(fs_label "$fs"): a message of $(label "$big") at most 1.1x one of 1,000 | ${r}x (floor ${f:-n/a}x) | $(verdict "$r" 1.1 max) |"
    done
  done
  if measured routed1000 tmpfs terminal; then
    w=$(worst "$targets" tmpfs terminal netship)
    echo "| a run on a terminal at most 1.1x the same run with a transcript | worst ${w%% *}x (${w#* }, tmpfs) | $(verdict "${w%% *}" 1.1 max) |"
  fi
  for name in bundle1G bundle100M bundle1M; do
    has_case "$name" || continue
    r=$(awk -v a="$(median "$name" disk netship)" -v b="$(median "$name" disk emptied)" 'BEGIN { printf "%.2f", b / a }')
    note=""
    [ "$name" = bundle1G ] || note=" (the largest bundle measured; CASES=bundle1G for 1 GB)"
    echo "| bundle of 1 GB at least 0.95x of cp plus emptying the source | $(label "$name") ${r}x$note | $(verdict "$r" 0.95 min) |"
    break
  done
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
say "raw results (case, file system, program, round, wall us, peak kB, CPU us): $raw"
