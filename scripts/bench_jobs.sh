#!/usr/bin/env bash
# Times the encryption and decryption jobs of quillox-cli against their peers, side by side:
#   a 512 MiB file:        quillox-cli encrypt / decrypt   vs  openssl enc -bf-ecb / -d
#   a 20,000-file tree:    quillox-cli encrypt -r / decrypt vs  tar cf - | openssl enc,  openssl enc -d | tar xf -
# Each round runs every command once, in turn (interleaved), with the page cache warmed first;
# the medians and the ratios to the peers are printed at the end. Then the peak memory of each
# job at 64 MiB and at 1 GiB of input.
# Usage: scripts/bench_jobs.sh BIN_DIR [ROUNDS]
set -euo pipefail

bin=$(cd "${1:?usage: bench_jobs.sh BIN_DIR [ROUNDS]}" && pwd)
rounds=${2:-5}
cli="$bin/quillox-cli"
[ -x "$cli" ] || { echo "bench_jobs: $cli not built" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "bench_jobs: hyperfine missing (make bench installs it)" >&2; exit 1; }

work=$(mktemp -d /tmp/qlxbench.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

# The password never appears in a process argument: it is read from a file.
printf 'bench-password-0123\n' > pw
key=00112233445566778899aabbccddeeff
ossl=(openssl enc -provider legacy -provider default -bf-ecb -K "$key" -nosalt)

echo "Preparing data in $work ..."
head -c $((512 * 1024 * 1024)) /dev/urandom > big.bin
python3 - <<'PY'
import os
os.makedirs("tree", exist_ok=True)
block = os.urandom(8192)
for d in range(100):
    sub = f"tree/d{d:03}"
    os.makedirs(sub, exist_ok=True)
    for f in range(200):
        with open(f"{sub}/f{f:03}.bin", "wb") as out:
            out.write(block[f:] + block[:f])
PY
"$cli" encrypt -q --force -p pw -o big.qlx big.bin
"$cli" encrypt -q --force -p pw -r -o tree.qlx tree
"${ossl[@]}" -in big.bin -out big.ossl
tar cf - tree | "${ossl[@]}" -out tree.ossl
# Every timed run starts from a warm page cache and no backlog of unwritten data from the
# run before it, so no command pays for another's writes.
warm='cat big.bin big.qlx big.ossl tree.qlx tree.ossl > /dev/null; find tree -type f -exec cat {} + > /dev/null; sync'

# What a timed command needs cleared away first (done in the untimed preparation).
declare -A clear=(
  [qlx-enc-file]="rm -f out.qlx" [ossl-enc-file]="rm -f out.ossl"
  [qlx-dec-file]="rm -rf d1 && mkdir d1" [ossl-dec-file]="rm -f out.bin"
  [qlx-enc-tree]="rm -f outtree.qlx" [ossl-enc-tree]="rm -f outtree.ossl"
  [qlx-dec-tree]="rm -rf d2 && mkdir d2" [ossl-dec-tree]="rm -rf d3 && mkdir d3"
)
declare -A cmds=(
  [qlx-enc-file]="$cli encrypt -q --force -p pw -o out.qlx big.bin"
  [ossl-enc-file]="${ossl[*]} -in big.bin -out out.ossl"
  [qlx-dec-file]="$cli decrypt -q -p pw --overwrite all -d d1 big.qlx"
  [ossl-dec-file]="${ossl[*]} -d -in big.ossl -out out.bin"
  [qlx-enc-tree]="$cli encrypt -q --force -p pw -r -o outtree.qlx tree"
  [ossl-enc-tree]="tar cf - tree | ${ossl[*]} -out outtree.ossl"
  [qlx-dec-tree]="$cli decrypt -q -p pw --overwrite all -d d2 tree.qlx"
  [ossl-dec-tree]="${ossl[*]} -d -in tree.ossl | tar xf - -C d3"
)
order=(qlx-enc-file ossl-enc-file qlx-dec-file ossl-dec-file qlx-enc-tree ossl-enc-tree qlx-dec-tree ossl-dec-tree)

for ((r = 1; r <= rounds; r++)); do
  for name in "${order[@]}"; do
    hyperfine -N --style none --runs 1 --prepare "bash -c '${clear[$name]}; $warm'" \
      --export-json "t-$name-$r.json" "bash -c '${cmds[$name]}'" >/dev/null 2>&1 || true
  done
  echo "round $r of $rounds done"
done

python3 - "$rounds" "${order[@]}" <<'PY'
import json, statistics, sys
rounds = int(sys.argv[1]); names = sys.argv[2:]
med = {}
for n in names:
    times = []
    for r in range(1, rounds + 1):
        try:
            times += json.load(open(f"t-{n}-{r}.json"))["results"][0]["times"]
        except Exception:
            pass
    med[n] = statistics.median(times) if times else float("nan")
print()
print(f"{'job':<16}{'median s':>10}   {'peer':<16}{'median s':>10}   ratio (target)")
targets = {"enc-file": 0.6, "dec-file": 0.7, "enc-tree": 1.0, "dec-tree": 1.0}
for kind, target in targets.items():
    q, o = med[f"qlx-{kind}"], med[f"ossl-{kind}"]
    print(f"{'qlx-' + kind:<16}{q:>10.3f}   {'ossl-' + kind:<16}{o:>10.3f}   {q / o:.2f}x (<= {target}x)")
PY

echo
echo "Peak memory (GNU time, maximum resident set):"
for size in 64 1024; do
  head -c $((size * 1024 * 1024)) /dev/urandom > m.bin
  rm -f m.qlx; rm -rf dm; mkdir dm
  enc=$(/usr/bin/time -f %M "$cli" encrypt -q --force -p pw -o m.qlx m.bin 2>&1 >/dev/null | tail -1)
  dec=$(/usr/bin/time -f %M "$cli" decrypt -q -p pw --overwrite all -d dm m.qlx 2>&1 >/dev/null | tail -1)
  echo "  ${size} MiB: encrypt ${enc} KiB, decrypt ${dec} KiB (target <= 65536 KiB)"
  rm -f m.bin m.qlx; rm -rf dm
done
