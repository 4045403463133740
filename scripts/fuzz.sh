#!/usr/bin/env bash
# Runs the fuzz targets built in BUILD_DIR, each for SECONDS, JOBS at a time; with target names
# after JOBS only those. Each starts from its saved corpus (fuzz/corpus/NAME, and the inputs
# that once failed in fuzz/regressions/NAME) and works in a
# scratch corpus of its own; afterwards what reached new code is merged, minimised, back into
# the saved corpus. A crash leaves its input in BUILD_DIR/crashes/NAME and fails the run.
# SECONDS 0 fuzzes nothing and minimises each saved corpus anew (the smallest set of its inputs
# that reaches the same code).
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
    "$exe" -merge=1 "$fresh" "$saved" >"$build/scratch/$name.log" 2>&1 || return 1
    rm -rf "$saved" && mv "$fresh" "$saved"
    printf 'fuzz: %-16s minimised to %d files, %d bytes\n' "$name" "$(find "$saved" -type f | wc -l)" "$(cat "$saved"/* | wc -c)"
    return 0
  fi
  # -max_len keeps inputs to the size of real files of each kind; -timeout makes a slow input a
  # finding (no parser should take seconds).
  "$exe" -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$crashes/" "$scratch" "$saved" $([[ -d fuzz/regressions/$name ]] && echo "fuzz/regressions/$name") \
    >"$build/scratch/$name.log" 2>&1 || status=$?
  "$exe" -merge=1 "$saved" "$scratch" >>"$build/scratch/$name.log" 2>&1 || true
  local execs
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/scratch/$name.log" | tail -1 | grep -o '[0-9]*$' || echo '?')
  printf 'fuzz: %-16s %5ds  %10s runs  corpus %4d files %7d bytes  %s\n' "$name" $((SECONDS - started)) "$execs" \
    "$(find "$saved" -type f | wc -l)" "$(cat "$saved"/* | wc -c)" "$([[ $status == 0 ]] && echo ok || echo "FAILED (see $build/scratch/$name.log)")"
  return $status
}

# Leaks inside third-party libraries that we cannot free (see the file).
export LSAN_OPTIONS="suppressions=$PWD/fuzz/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export -f run_one
export build seconds
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one {}'
