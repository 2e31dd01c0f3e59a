#!/usr/bin/env bash
# The turns bench's verdict on the places that open a step of the item list, checked on the
# record of a run that walked every road in both of the item list's modes (the smoke's:
# scripts/bench-smokes writes it, ORDER_TURNS_BENCH_RECORD). Its figures, judged again (no
# road runs again), must pass as they are, and fail, naming that place and no other:
#   - with the objects of a planted step read beside the library's (order_turns_plant.cpp, a
#     step that no road can walk): walked by no road;
#   - with one place's turns taken out of the record's multi-colour runs: walked in one mode
#     only;
#   - with one place's turns taken out of the record's runs at every size but the smallest (in
#     both modes): walked at the smallest size only, named with each size it was not walked at;
#   - with the finder made to miss one source file's places (ORDER_TURNS_BENCH_UNFOUND), which
#     the roads still walk: walked but not found.
# The judged outputs stay in OUT-DIR; the console shows the end of the one that went wrong.
#
#   order_turns_verdict_test.sh BENCH RECORD OUT-DIR
set -u
bench=${1:?usage: order_turns_verdict_test.sh BENCH RECORD OUT-DIR}
record=${2:?usage: order_turns_verdict_test.sh BENCH RECORD OUT-DIR}
out=${3:?usage: order_turns_verdict_test.sh BENCH RECORD OUT-DIR}
mkdir -p "$out"
said() {
  echo "$1"
  tail -n 30 "$2"
  echo "(the whole output: $2)"
  exit 1
}
[ -s "$record" ] || { echo "no record of the smoke's roads: $record"; exit 1; }

judged=$out/judged.log
"$bench" --judge="$record" >"$judged" 2>&1 || said "the smoke's own figures fail the verdict" "$judged"
grep -q "^steps of the item list: [0-9]* places open one" "$judged" ||
  said "the verdict listed no places that open a step" "$judged"

planted=$out/planted.log
if ORDER_TURNS_BENCH_PLANT=1 "$bench" --judge="$record" >"$planted" 2>&1; then
  said "the verdict passed with a planted step that no road walks" "$planted"
fi
grep -q "^step at bench/order_turns_plant.cpp:[0-9]* (in orvo_bench_plant::plantedStep()): walked by no road: NO BENCH ROAD" \
  "$planted" || said "the verdict failed without naming the planted step" "$planted"
grep -q "^steps of the item list: 1 place(s) that open a step walked by no road" "$planted" ||
  said "the verdict named other places than the planted step" "$planted"
grep -q "^steps of the item list: [0-9]* place(s) that open a step walked in one mode only" "$planted" &&
  said "the verdict named places walked in one mode only beside the planted step" "$planted"

# A place both modes walk: its marks ("@<place> ...") taken out of the multi-colour runs.
place=$(awk '$1 == "road" { mode = $4; next } /^@/ { seen[substr($1, 2), mode] = 1 }
  END { for (k in seen) { split(k, p, SUBSEP); if (p[2] == "size" && ((p[1], "multicolour") in seen)) print p[1] } }' \
  "$record" | sort | head -n 1)
[ -n "$place" ] || { echo "no place in the record is walked in both modes: $record"; exit 1; }
one_mode=$out/one-mode.record
awk -v place="@$place" '$1 == "road" { mode = $4 } !(mode == "multicolour" && $1 == place)' "$record" >"$one_mode"
cmp -s "$record" "$one_mode" && { echo "the place $place could not be taken out of the multi-colour runs"; exit 1; }
one_mode_log=$out/one-mode.log
if "$bench" --judge="$one_mode" >"$one_mode_log" 2>&1; then
  said "the verdict passed with $place walked in size mode only" "$one_mode_log"
fi
grep -q "^step at $place (in .*), multi-colour SO mode: walked in the other mode only: NO BENCH ROAD IN THIS MODE" \
  "$one_mode_log" || said "the verdict failed without naming $place as walked in one mode only" "$one_mode_log"
grep -q "^steps of the item list: 1 place(s) that open a step walked in one mode only" "$one_mode_log" ||
  said "the verdict named other places than $place as walked in one mode only" "$one_mode_log"

# A place walked at every size in both modes: its marks taken out of the runs (both modes) at
# every size but the record's first (the floor), so that it is walked at the smallest size only.
floor=$(awk '$1 == "sizes" { print $2; exit }' "$record")
larger=$(awk '$1 == "sizes" { for (i = 3; i <= NF; ++i) print $i; exit }' "$record")
[ -n "$floor" ] && [ -n "$larger" ] || { echo "the record names no size above its floor: $record"; exit 1; }
sized=$(awk '$1 == "sizes" { for (i = 2; i <= NF; ++i) size[i] = $i; n = NF; next }
  $1 == "road" { mode = $4; lines = $5; modes[mode] = 1; next }
  /^@/ { seen[substr($1, 2), mode, lines] = 1; places[substr($1, 2)] = 1 }
  END { for (p in places) { all = 1; for (m in modes) for (i = 2; i <= n; ++i) if (!((p, m, size[i]) in seen)) all = 0
        if (all) print p } }' "$record" | sort | head -n 1)
[ -n "$sized" ] || { echo "no place in the record is walked at every size in both modes: $record"; exit 1; }
floor_only=$out/floor-only.record
awk -v place="@$sized" -v floor="$floor" '$1 == "road" { lines = $5 } !(lines != floor && $1 == place)' "$record" \
  >"$floor_only"
cmp -s "$record" "$floor_only" &&
  { echo "the place $sized could not be taken out of the runs above $floor lines"; exit 1; }
floor_only_log=$out/floor-only.log
if "$bench" --judge="$floor_only" >"$floor_only_log" 2>&1; then
  said "the verdict passed with $sized walked at $floor lines only" "$floor_only_log"
fi
for size in $larger; do
  shown=$(echo "$size" | sed -e ':a' -e 's/\([0-9]\)\([0-9]\{3\}\)\($\|,\)/\1,\2\3/' -e 'ta')  # 2,000
  for mode in "size mode" "multi-colour SO mode"; do
    grep -q "^step at $sized (in .*), $shown lines, $mode: not walked at this size (walked at .*): NO BENCH ROAD AT" \
      "$floor_only_log" ||
      said "the verdict did not name $sized as not walked at $shown lines in $mode" "$floor_only_log"
  done
done
grep -q "^steps of the item list: 1 place(s) that open a step walked at some sizes only" "$floor_only_log" ||
  said "the verdict named other places than $sized as walked at some sizes only" "$floor_only_log"
grep -q "not walked at this size.*MET\|NOT MET (not walked" "$floor_only_log" &&
  said "the verdict judged a size $sized was not walked at" "$floor_only_log"
grep -q "^steps of the item list: [0-9]* place(s) that open a step walked \(by no road\|in one mode only\)" \
  "$floor_only_log" && said "the verdict named other failures beside $sized walked at some sizes only" "$floor_only_log"

# A source file whose places the roads walk, missed by the finder.
file=${place%:*}
unfound=$out/unfound.log
if ORDER_TURNS_BENCH_UNFOUND=$file "$bench" --judge="$record" >"$unfound" 2>&1; then
  said "the verdict passed with the places of $file walked but not found" "$unfound"
fi
grep -q "^a step opened at $place was walked but is not among the places found in the library's objects" \
  "$unfound" || said "the verdict failed without naming $place as walked but not found" "$unfound"
grep -q "^steps of the item list: [1-9][0-9]* place(s) walked that the finder did not find" "$unfound" ||
  said "the verdict did not count the places walked but not found" "$unfound"
grep -q "^steps of the item list: [0-9]* place(s) that open a step walked by no road" "$unfound" &&
  said "the verdict named unwalked places when the finder missed some" "$unfound"
echo "the smoke's record walks every place that opens a step in both modes; the verdict fails on a planted"
echo "step walked by no road, on $place walked in one mode only, on $sized walked at $floor lines only, and on"
echo "$file's places walked but not found"
