#!/usr/bin/env bash
# The turns bench's verdict on the places that open a step of the item list, as a test.
# Its smoke run walks every road in both of the item list's modes and must pass: every place
# the bench finds in the item list's objects is walked by a road. Its figures, judged again
# with the objects of a planted step read beside the library's (order_turns_plant.cpp, a step
# that no road can walk), must fail, naming that place and no other. The bench's output stays
# in OUT-DIR; the console shows the end of the one that went wrong.
#
#   order_turns_verdict_test.sh BENCH OUT-DIR
set -u
bench=${1:?usage: order_turns_verdict_test.sh BENCH OUT-DIR}
out=${2:?usage: order_turns_verdict_test.sh BENCH OUT-DIR}
mkdir -p "$out"
record=$out/smoke.record
rm -f "$record"
said() {
  echo "$1"
  tail -n 30 "$2"
  echo "(the whole output: $2)"
  exit 1
}
ORDER_TURNS_BENCH_RECORD=$record "$bench" --benchmark_min_time=0.01 >"$out/smoke.log" 2>&1 ||
  said "the smoke run of every road failed" "$out/smoke.log"
grep -q "^steps of the item list: [0-9]* places open one" "$out/smoke.log" ||
  said "the smoke run listed no places that open a step" "$out/smoke.log"
[ -s "$record" ] || said "the smoke run wrote no record of its roads" "$out/smoke.log"
planted=$out/planted.log
if ORDER_TURNS_BENCH_PLANT=1 "$bench" --judge="$record" >"$planted" 2>&1; then
  said "the verdict passed with a planted step that no road walks" "$planted"
fi
grep -q "^step at bench/order_turns_plant.cpp:[0-9]* (in orvo_bench_plant::plantedStep()): walked by no road: NO BENCH ROAD" \
  "$planted" || said "the verdict failed without naming the planted step" "$planted"
grep -q "^steps of the item list: 1 place(s) that open a step walked by no road" "$planted" ||
  said "the verdict named other places than the planted step" "$planted"
echo "the smoke walks every place that opens a step; the verdict fails on the planted one alone"
