#!/usr/bin/env bash
# Runs the fuzz targets built in BUILD_DIR, each for SECONDS, JOBS at a time; with target names
# after JOBS only those. Each starts from its saved corpus (fuzz/corpus/NAME, and the inputs
# that once failed in fuzz/regressions/NAME) and works in a scratch corpus of its own that
# lasts between runs; afterwards the inputs that reached code the saved corpus does not reach
# are added to it. A crash leaves its input in BUILD_DIR/crashes/NAME and fails the run. Each
# run adds a line to BUILD_DIR/fuzz-time.log (the time, the target, seconds, runs, result), so
# the time spent on each target can be summed.
# SECONDS 0 fuzzes nothing and minimises each saved corpus anew, together with its scratch
# corpus: a small set of their inputs that reaches the same code.
# The saved corpora are kept in the tree and replayed by every CI run, so they are measured by
# code reached (edges), not by how often each edge runs, which would keep thousands of inputs.
#   bash scripts/fuzz.sh build-fuzz 300 3 [servers_toml json_stream ...]
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:?build folder}
seconds=${2:-300}
jobs=${3:-3}
shift $(( $# < 3 ? $# : 3 ))

targets=("$@")
if ((${#targets[@]} == 0)); then
  for exe in "$build"/fuzz_*; do
    [[ -x $exe ]] && targets+=("$(basename "$exe" | sed 's/^fuzz_//')")
  done
fi
((${#targets[@]})) || { echo "fuzz: no fuzz targets in $build" >&2; exit 1; }

run_one() {
  local name=$1 exe="$build/fuzz_$1"
  local saved="fuzz/corpus/$name" scratch="$build/scratch/$name" crashes="$build/crashes/$name"
  mkdir -p "$saved" "$scratch" "$crashes"
  local started=$SECONDS status=0
  if [[ $seconds == 0 ]]; then
    local fresh="$build/scratch/$name.min"
    rm -rf "$fresh" && mkdir -p "$fresh"
    "$exe" -set_cover_merge=1 -use_counters=0 "$fresh" "$saved" "$scratch" >"$build/scratch/$name.log" 2>&1 || return 1
    rm -rf "$saved" && mv "$fresh" "$saved"
    printf 'fuzz: %-16s minimised to %d files, %d bytes\n' "$name" "$(find "$saved" -type f | wc -l)" "$(cat "$saved"/* | wc -c)"
    return 0
  fi
  # -max_len keeps inputs to the size of real files of each kind; -timeout makes a slow input a
  # finding (no parser should take seconds). It counts wall time, so on a busy machine, where a
  # niced fuzzer may wait seconds for a core, FUZZ_TIMEOUT raises it.
  "$exe" -max_total_time="$seconds" -max_len=16384 -timeout="${FUZZ_TIMEOUT:-10}" -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$crashes/" "$scratch" "$saved" $([[ -d fuzz/regressions/$name ]] && echo "fuzz/regressions/$name") \
    >"$build/scratch/$name.log" 2>&1 || status=$?
  local fuzzed=$((SECONDS - started))
  "$exe" -merge=1 -use_counters=0 "$saved" "$scratch" >>"$build/scratch/$name.log" 2>&1 || true
  local execs
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/scratch/$name.log" | tail -1 | grep -o '[0-9]*$' || echo '?')
  printf '%s\t%s\t%d\t%s\t%s\n' "$(date -u +%FT%TZ)" "$name" "$fuzzed" "$execs" \
    "$([[ $status == 0 ]] && echo ok || echo failed)" >>"$build/fuzz-time.log"
  printf 'fuzz: %-16s %5ds  %10s runs  corpus %4d files %7d bytes  %s\n' "$name" $((SECONDS - started)) "$execs" \
    "$(find "$saved" -type f | wc -l)" "$(cat "$saved"/* | wc -c)" "$([[ $status == 0 ]] && echo ok || echo "FAILED (see $build/scratch/$name.log)")"
  return $status
}

# Leaks inside third-party libraries that we cannot free (see the file).
export LSAN_OPTIONS="suppressions=$PWD/fuzz/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export -f run_one
export build seconds
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one {}'
