#!/bin/sh
# Instructions per call of each selection benchmark, counted by callgrind inside the timed calls
# only, so that the figures do not depend on the machine's load.
# Usage: scripts/selection_instructions.sh [build-dir] [benchmark-filter]
set -eu
build=${1:-build}
filter=${2:-.}
bench="$build/bench/bench_selection_bench"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for name in $("$bench" --benchmark_list_tests=true --benchmark_filter="$filter"); do
    valgrind --tool=callgrind --callgrind-out-file="$out/cg" --toggle-collect='*timed_*' \
        "$bench" --benchmark_filter="^$name\$" --benchmark_min_time=0.05 >/dev/null 2>&1
    total=$(callgrind_annotate "$out/cg" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}')
    # The tree lists each function's callers ("<", with their call counts) above it ("*").
    calls=$(callgrind_annotate --tree=caller --threshold=100 "$out/cg" 2>/dev/null |
        awk '/^ *[0-9,]+ .*< / {for (i = 1; i <= NF; ++i)
                                   if ($i ~ /^\([0-9,]+x\)$/) {c = $i; gsub(/[(),x]/, "", c); pending += c}}
             /\*  / {if ($0 ~ /timed_/) n += pending; pending = 0}
             END {print n + 0}')
    echo "$name $((total / calls)) instructions/call ($calls calls)"
done
