#!/usr/bin/env bash
# Times the encryption and decryption jobs of quillox-cli against their peers and against the
# machine's limits (the same work with no cipher at all), side by side:
#   a 512 MiB file:      quillox-cli encrypt / decrypt     vs  openssl enc -bf-ecb / -d;  limit dd bs=1M
#   a 20,000-file tree:  quillox-cli encrypt -r / decrypt  vs  tar cf - | openssl enc,
#                                                              openssl enc -d | tar xf -; limits tar cf, tar xf
#   scaling:             decrypt of a 1,000- and a 100,000-entry .qlx of small files (time per entry),
#                        and decrypt --delete-qlx against the same decrypt without it at 100,000 entries
# Each round runs every command once, in turn (interleaved), with the page cache warmed first,
# in the order below and its reverse in alternate rounds, after one warm-up round that is not
# counted; the medians and the ratios are printed at the end, then every run's time and the
# processor time it used. Then the peak memory of each job at 64 MiB and at 1 GiB of input, at
# 100,000 entries, and at 400,000 (past what the jobs' lists keep in memory), deleting the .qlx
# file and the sources.
# Usage: scripts/bench_jobs.sh BIN_DIR [ROUNDS]
#   QUILLOX_BENCH_SCALE=N   divide every size and entry count by N (to check the script quickly;
#                           the figures mean nothing then)
set -euo pipefail

bin=$(cd "${1:?usage: bench_jobs.sh BIN_DIR [ROUNDS]}" && pwd)
rounds=${2:-5}
scale=${QUILLOX_BENCH_SCALE:-1}
[[ "$scale" =~ ^[1-9][0-9]*$ ]] || { echo "bench_jobs: QUILLOX_BENCH_SCALE must be a positive whole number" >&2; exit 2; }
cli="$bin/quillox-cli"
[ -x "$cli" ] || { echo "bench_jobs: $cli not built" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "bench_jobs: hyperfine missing (make bench installs it)" >&2; exit 1; }

scaled() { # scaled FULL MIN: FULL divided by the scale, never below MIN
  local n=$(($1 / scale))
  echo $((n < $2 ? $2 : n))
}
big_mib=$(scaled 512 1)
tree_dirs=$(scaled 100 2)
tree_files_per_dir=$(scaled 200 2)
small_entries=$(scaled 1000 10)
large_entries=$(scaled 100000 100)

work=$(mktemp -d /tmp/qlxbench.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

# The password never appears in a process argument: it is read from a file.
printf 'bench-password-0123\n' > pw
key=00112233445566778899aabbccddeeff
ossl=(openssl enc -provider legacy -provider default -bf-ecb -K "$key" -nosalt)

echo "Preparing data in $work ..."
head -c $((big_mib * 1024 * 1024)) /dev/urandom > big.bin
python3 - "$tree_dirs" "$tree_files_per_dir" "$small_entries" "$large_entries" <<'PY'
import os, sys
dirs, per_dir, small, large = map(int, sys.argv[1:])
block = os.urandom(8192)
for d in range(dirs):
    sub = f"tree/d{d:03}"
    os.makedirs(sub, exist_ok=True)
    for f in range(per_dir):
        with open(f"{sub}/f{f:03}.bin", "wb") as out:
            out.write(block[f:] + block[:f])
# The scaling trees: 1 KiB files, 100 to a folder, so only the number of entries differs.
for root, count in (("s-small", small), ("s-large", large)):
    for i in range(count):
        sub = f"{root}/d{i // 100:04}"
        if i % 100 == 0:
            os.makedirs(sub, exist_ok=True)
        with open(f"{sub}/f{i % 100:02}.bin", "wb") as out:
            out.write(block[i % 7000:i % 7000 + 1024])
PY
"$cli" encrypt -q --force -p pw -o big.qlx big.bin
"$cli" encrypt -q --force -p pw -r -o tree.qlx tree
"$cli" encrypt -q --force -p pw -r -o s-small.qlx s-small
"$cli" encrypt -q --force -p pw -r -o s-large.qlx s-large
rm -rf s-small s-large
"${ossl[@]}" -in big.bin -out big.ossl
tar cf - tree | "${ossl[@]}" -out tree.ossl
tar cf tree.tar tree
# Every timed run starts from a warm page cache and no backlog of unwritten data from the
# run before it, so no command pays for another's writes.
warm='cat big.bin big.qlx big.ossl tree.qlx tree.ossl tree.tar s-small.qlx s-large.qlx > /dev/null; find tree -type f -exec cat {} + > /dev/null; sync'

# What a timed command needs cleared away first (done in the untimed preparation).
declare -A clear=(
  [qlx-enc-file]="rm -f out.qlx" [ossl-enc-file]="rm -f out.ossl" [dd-copy]="rm -f copy.bin"
  [qlx-dec-file]="rm -rf d1 && mkdir d1" [ossl-dec-file]="rm -f out.bin"
  [qlx-enc-tree]="rm -f outtree.qlx" [ossl-enc-tree]="rm -f outtree.ossl" [tar-cf]="rm -f outtree.tar"
  [qlx-dec-tree]="rm -rf d2 && mkdir d2" [ossl-dec-tree]="rm -rf d3 && mkdir d3" [tar-xf]="rm -rf d4 && mkdir d4"
  [qlx-dec-small]="rm -rf d5 && mkdir d5" [qlx-dec-large]="rm -rf d6 && mkdir d6"
  [qlx-dec-large-delete]="rm -rf d7 && mkdir d7 && cp s-large.qlx del.qlx"
)
declare -A cmds=(
  [qlx-enc-file]="$cli encrypt -q --force -p pw -o out.qlx big.bin"
  [ossl-enc-file]="${ossl[*]} -in big.bin -out out.ossl"
  [dd-copy]="dd if=big.bin of=copy.bin bs=1M status=none"
  [qlx-dec-file]="$cli decrypt -q -p pw --overwrite all -d d1 big.qlx"
  [ossl-dec-file]="${ossl[*]} -d -in big.ossl -out out.bin"
  [qlx-enc-tree]="$cli encrypt -q --force -p pw -r -o outtree.qlx tree"
  [ossl-enc-tree]="tar cf - tree | ${ossl[*]} -out outtree.ossl"
  [tar-cf]="tar cf outtree.tar tree"
  [qlx-dec-tree]="$cli decrypt -q -p pw --overwrite all -d d2 tree.qlx"
  [ossl-dec-tree]="${ossl[*]} -d -in tree.ossl | tar xf - -C d3"
  [tar-xf]="tar xf tree.tar -C d4"
  [qlx-dec-small]="$cli decrypt -q -p pw --overwrite all -d d5 s-small.qlx"
  [qlx-dec-large]="$cli decrypt -q -p pw --overwrite all -d d6 s-large.qlx"
  [qlx-dec-large-delete]="$cli decrypt -q -p pw --overwrite all --delete-qlx -d d7 del.qlx"
)
order=(qlx-enc-file ossl-enc-file dd-copy qlx-dec-file ossl-dec-file
       qlx-enc-tree ossl-enc-tree tar-cf qlx-dec-tree ossl-dec-tree tar-xf
       qlx-dec-small qlx-dec-large qlx-dec-large-delete)

# A command runs measurably slower or faster depending on the one before it (on this kind of
# machine up to a tenth, whichever extraction follows `tar cf`), so the rounds alternate
# between the order above and its reverse: no command always follows the same neighbour.
reversed=()
for ((i = ${#order[@]} - 1; i >= 0; i--)); do reversed+=("${order[i]}"); done
# On this kind of machine the first round has run every command up to three times slower
# than the rest (memory handed out for the first time, caches filling), so round 0 warms the
# machine up and is not counted.
for ((r = 0; r <= rounds; r++)); do
  if ((r % 2 == 1)); then this_round=("${order[@]}"); else this_round=("${reversed[@]}"); fi
  for name in "${this_round[@]}"; do
    hyperfine -N --style none --runs 1 --prepare "bash -c '${clear[$name]}; $warm'" \
      --export-json "t-$name-$r.json" "bash -c '${cmds[$name]}'" >/dev/null 2>&1 ||
      echo "  $name failed in round $r" >&2
  done
  if ((r == 0)); then echo "warm-up round done"; else echo "round $r of $rounds done"; fi
done

python3 - "$rounds" "$small_entries" "$large_entries" "${order[@]}" <<'PY'
import json, math, statistics, sys
rounds, small, large = map(int, sys.argv[1:4])
names = sys.argv[4:]
med = {}
runs = {}
cpu = {}  # the processor time (user + system) of each run
for n in names:
    times, used = [], []
    for r in range(1, rounds + 1):
        try:
            result = json.load(open(f"t-{n}-{r}.json"))["results"][0]
        except Exception:
            continue
        times += result["times"]
        used.append(result["user"] + result["system"])
    runs[n], cpu[n] = times, used
    med[n] = statistics.median(times) if times else float("nan")

def ratio(a, b, target=None):
    text = f"{a / b:.2f}x" if b and not math.isnan(a / b) else "n/a"
    return f"{text} (<= {target}x)" if target is not None else text

print()
print(f"{'job':<14}{'median s':>9}   {'peer':<14}{'median s':>9}   {'ratio (target)':<17}"
      f"{'limit':<9}{'median s':>9}   ratio (target)")
# The targets against the peers and against the limits (none is set for the file against dd).
rows = {"enc-file": (0.2, "dd-copy", None), "dec-file": (0.2, "dd-copy", None),
        "enc-tree": (1.0, "tar-cf", 1.5), "dec-tree": (1.0, "tar-xf", 1.1)}
for kind, (peer_target, limit, limit_target) in rows.items():
    q, o, l = med[f"qlx-{kind}"], med[f"ossl-{kind}"], med[limit]
    print(f"{'qlx-' + kind:<14}{q:>9.3f}   {'ossl-' + kind:<14}{o:>9.3f}   {ratio(q, o, peer_target):<17}"
          f"{limit:<9}{l:>9.3f}   {ratio(q, l, limit_target)}")

print()
print("Every run, in round order (s):")
for n in names:
    print(f"  {n:<22}" + " ".join(f"{t:6.3f}" for t in runs[n]))
# The same work takes about the same processor time from run to run: a run that used much more
# shows the machine itself running slower at that moment (a virtual machine shares its host's
# processors), rather than the command waiting.
print()
print("Processor time of every run, user + system (s):")
for n in names:
    print(f"  {n:<22}" + " ".join(f"{t:6.3f}" for t in cpu[n]))

s, l, d = med["qlx-dec-small"], med["qlx-dec-large"], med["qlx-dec-large-delete"]
print()
print("Decryption by number of entries (1 KiB files):")
print(f"  {small:>7} entries: {s:8.3f} s, {s / small * 1e6:8.1f} us per entry")
print(f"  {large:>7} entries: {l:8.3f} s, {l / large * 1e6:8.1f} us per entry")
print(f"  time per entry, {large} against {small}: {ratio(l / large, s / small, 1.2)}")
print(f"  decrypt --delete-qlx, {large} entries: {d:8.3f} s, against the same decrypt without it: {ratio(d, l, 1.3)}")
PY

echo
echo "Peak memory (GNU time, maximum resident set):"
for size in $(scaled 64 1) $(scaled 1024 2); do
  head -c $((size * 1024 * 1024)) /dev/urandom > m.bin
  rm -f m.qlx; rm -rf dm; mkdir dm
  enc=$(/usr/bin/time -f %M "$cli" encrypt -q --force -p pw -o m.qlx m.bin 2>&1 >/dev/null | tail -1)
  dec=$(/usr/bin/time -f %M "$cli" decrypt -q -p pw --overwrite all -d dm m.qlx 2>&1 >/dev/null | tail -1)
  echo "  ${size} MiB: encrypt ${enc} KiB, decrypt ${dec} KiB (target <= 65536 KiB)"
  rm -f m.bin m.qlx; rm -rf dm
done
# And by number of entries: the tree of 1 KiB files out of its .qlx file, and back in.
rm -rf dm; mkdir dm
dec=$(/usr/bin/time -f %M "$cli" decrypt -q -p pw --overwrite all -d dm s-large.qlx 2>&1 >/dev/null | tail -1)
enc=$(cd dm && /usr/bin/time -f %M "$cli" encrypt -q --force -p ../pw -r -o ../m.qlx s-large 2>&1 >/dev/null | tail -1)
echo "  ${large_entries} entries of 1 KiB: encrypt ${enc} KiB, decrypt ${dec} KiB (target <= 65536 KiB)"
rm -f m.qlx; rm -rf dm
# Past the memory the lists keep: 400,000 empty files in, out, and in again deleting them.
huge_entries=$(scaled 400000 400)
python3 - "$huge_entries" <<'PY'
import os, sys
count = int(sys.argv[1])
for i in range(count):
    sub = f"huge/d{i // 1000:04}"
    if i % 1000 == 0:
        os.makedirs(sub, exist_ok=True)
    open(f"{sub}/file-number-{i % 1000:04}.dat", "wb").close()
PY
enc=$(/usr/bin/time -f %M "$cli" encrypt -q --force -p pw -r -o m.qlx huge 2>&1 >/dev/null | tail -1)
rm -rf huge dm; mkdir dm
dec=$(/usr/bin/time -f %M "$cli" decrypt -q -p pw --overwrite all --delete-qlx -d dm m.qlx 2>&1 >/dev/null | tail -1)
del=$(cd dm && /usr/bin/time -f %M "$cli" encrypt -q --force --delete-sources -p ../pw -r -o ../m.qlx huge 2>&1 >/dev/null | tail -1)
echo "  ${huge_entries} empty entries: encrypt ${enc} KiB, decrypt --delete-qlx ${dec} KiB, encrypt --delete-sources ${del} KiB (target <= 65536 KiB)"
rm -f m.qlx; rm -rf dm
