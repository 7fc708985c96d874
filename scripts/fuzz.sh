#!/usr/bin/env bash
# Runs the libFuzzer harnesses (fuzz/) over their seed corpora.
#
#   scripts/fuzz.sh --runs N [NAME...]      each harness N inputs, one after another, with a
#                                           fixed seed (what CI runs)
#   scripts/fuzz.sh --time SECONDS [NAME...] every harness at once for that long, one core
#                                           each; prints each one's last status line
#   --build DIR   the fuzz build tree (default: build/fuzz, made by scripts/test.sh)
#   NAME          decoder_fuzz, archive_fuzz, script_fuzz, stored_name_fuzz, encoder_fuzz
#                 (default: all)
#
# New inputs go to DIR/corpus/NAME (the seeds in fuzz/corpus stay as they are); a crash
# is saved to DIR/artifacts/NAME/ and makes the script fail. Turn every crash into a
# seed in fuzz/corpus/NAME and a regression test.
set -euo pipefail
cd "$(dirname "$0")/.."
mode="" amount="" build="build/fuzz" names=()
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) mode=runs amount="$2"; shift 2 ;;
    --time) mode=time amount="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    -h|--help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) names+=("$1"); shift ;;
  esac
done
[ -n "$mode" ] || { echo "fuzz.sh: give --runs N or --time SECONDS" >&2; exit 2; }
[ ${#names[@]} -gt 0 ] || names=(decoder_fuzz archive_fuzz script_fuzz stored_name_fuzz encoder_fuzz)

run_one() {  # NAME, then libFuzzer options
  local name="$1"; shift
  local harness="$build/fuzz/$name" seeds="fuzz/corpus/${name%_fuzz}"
  [ -x "$harness" ] || { echo "fuzz.sh: $harness is not built" >&2; return 1; }
  mkdir -p "$build/corpus/$name" "$build/artifacts/$name"
  "$harness" "$@" -artifact_prefix="$build/artifacts/$name/" -print_final_stats=1 \
    "$build/corpus/$name" "$seeds"
}

if [ "$mode" = runs ]; then
  for name in "${names[@]}"; do
    echo "== $name: $amount runs"
    run_one "$name" -runs="$amount" -seed=1 -max_len=65536
  done
  exit 0
fi

mkdir -p "$build/logs"
pids=()
for name in "${names[@]}"; do
  run_one "$name" -max_total_time="$amount" -max_len=65536 >"$build/logs/$name.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!names[@]}"; do
  if ! wait "${pids[$i]}"; then failed=1; echo "== ${names[$i]}: FAILED (see $build/logs/${names[$i]}.log)"; fi
done
for name in "${names[@]}"; do
  echo "== $name"
  grep -E '^#[0-9]+' "$build/logs/$name.log" | tail -1
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)' "$build/logs/$name.log" || true
  ls "$build/artifacts/$name" 2>/dev/null | sed 's/^/   artifact: /'
done
exit $failed
