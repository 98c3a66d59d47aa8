#!/usr/bin/env bash
# HEX to binary, whole process against whole process: our converter program
# against `objcopy -I ihex -O binary`, on the HEX text of one 448 KiB image,
# in the same run. Prints the time per conversion of each and their ratio.
# Usage: compare.sh <isp_hex2bin program> [rounds, default 5] [runs per round, default 20]
set -euo pipefail
ours=${1:?usage: compare.sh <isp_hex2bin program> [rounds] [runs per round]}
rounds=${2:-5}
runs=${3:-20}
objcopy=${OBJCOPY:-objcopy}
image_bytes=$((448 * 1024))

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

head -c "$image_bytes" /dev/urandom > "$work/image.bin"
"$objcopy" -I binary -O ihex "$work/image.bin" "$work/image.hex"

# Both must produce the image itself before their times mean anything.
"$ours" "$work/image.hex" "$work/ours.bin"
"$objcopy" -I ihex -O binary "$work/image.hex" "$work/objcopy.bin"
cmp -s "$work/ours.bin" "$work/image.bin" || { echo "our conversion differs from the image" >&2; exit 1; }
cmp -s "$work/objcopy.bin" "$work/image.bin" || { echo "objcopy's conversion differs from the image" >&2; exit 1; }

# Nanoseconds for $runs conversions by the given command.
time_runs() {
  local start end
  start=$(date +%s%N)
  for ((i = 0; i < runs; i++)); do "$@"; done
  end=$(date +%s%N)
  echo $((end - start))
}

best_ours=
best_objcopy=
for ((r = 0; r < rounds; r++)); do
  # Alternate which goes first, so neither always meets a warm or a cold cache.
  if ((r % 2 == 0)); then
    t_ours=$(time_runs "$ours" "$work/image.hex" "$work/ours.bin")
    t_objcopy=$(time_runs "$objcopy" -I ihex -O binary "$work/image.hex" "$work/objcopy.bin")
  else
    t_objcopy=$(time_runs "$objcopy" -I ihex -O binary "$work/image.hex" "$work/objcopy.bin")
    t_ours=$(time_runs "$ours" "$work/image.hex" "$work/ours.bin")
  fi
  if [ -z "$best_ours" ] || ((t_ours < best_ours)); then best_ours=$t_ours; fi
  if [ -z "$best_objcopy" ] || ((t_objcopy < best_objcopy)); then best_objcopy=$t_objcopy; fi
done

hex_bytes=$(stat -c %s "$work/image.hex")
awk -v ours="$best_ours" -v objcopy="$best_objcopy" -v runs="$runs" -v rounds="$rounds" \
    -v image="$image_bytes" -v hex="$hex_bytes" 'BEGIN {
  printf "HEX to binary, %d-byte image (%d-byte HEX text), best of %d rounds of %d runs\n", image, hex, rounds, runs
  printf "  isp_hex2bin               %8.2f ms per conversion\n", ours / runs / 1e6
  printf "  objcopy -I ihex -O binary %8.2f ms per conversion\n", objcopy / runs / 1e6
  printf "  ratio objcopy / ours      %8.2f\n", objcopy / ours
}'
