#!/bin/sh
# Runs NetShip on the example mail system, in a fresh copy under scratch/.
set -e
bin=$(realpath "${1:-build/netship}")
top=$(cd "$(dirname "$0")/.." && pwd)
demo="$top/scratch/demo"
rm -rf "$demo"
mkdir -p "$top/scratch"
cp -r "$top/examples/mail" "$demo"
rm -f "$demo/OUTBOUND/.keep"
cd "$demo"
set +e
"$bin" netship.cfg
status=$?
set -e
printf '\n--- exit code: %s\n' "$status"
printf -- '--- %s/NETSHIP.LOG:\n' "$demo"
tr -d '\r' < NETSHIP.LOG
printf -- '--- left in NETMAIL:   %s\n' "$(ls NETMAIL | tr '\n' ' ')"
printf -- '--- now in OUTBOUND:   %s\n' "$(ls OUTBOUND | tr '\n' ' ')"
printf -- '--- PACKETS (emptied): %s\n' "$(ls -l PACKETS | awk 'NR>1 {print $9 " " $5 " bytes"}')"
