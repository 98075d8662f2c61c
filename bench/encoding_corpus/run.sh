#!/usr/bin/env bash
# webtk detect beside uchardet and enca on a corpus of Chinese text that nobody here wrote (see
# make_corpus.py): for each detector, how many files it names right, an answer being right when
# iconv, decoding the file from the encoding named, gives the file's text back exactly (a byte-order
# mark at the start dropped); then webtk's wrong answers, each with what the others said.
#   bench/encoding_corpus/run.sh            # keeps the corpus in a temporary folder
#   CORPUS=/tmp/corpus bench/encoding_corpus/run.sh
set -euo pipefail
REPO_ROOT=$(cd "$(dirname "$0")/../.." && pwd)
WEBTK=${WEBTK:-$REPO_ROOT/build/src/cli/webtk}
source "$REPO_ROOT/scripts/lib/common.sh"
install_missing_packages libpython3.11-testsuite debian-reference-zh-cn debian-reference-zh-tw maint-guide-zh-cn \
  maint-guide-zh-tw python3-doc \
  uchardet enca python3
[ -x "$WEBTK" ] || { echo "build webtk first ($WEBTK)" >&2; exit 1; }
if [ -n "${CORPUS:-}" ]; then
  mkdir -p "$CORPUS"
else
  CORPUS=$(mktemp -d /tmp/encoding-corpus.XXXXXX)
  trap 'rm -rf "$CORPUS"' EXIT
fi
rm -rf "$CORPUS/files" "$CORPUS/truth"
/usr/bin/python3 "$(dirname "$0")/make_corpus.py" "$CORPUS"
cd "$CORPUS/files"
mapfile -t FILES < <(ls)
"$WEBTK" detect "${FILES[@]}" | sed 's/: /\t/' > ../webtk.tsv
uchardet "${FILES[@]}" | sed 's/: /\t/' > ../uchardet.tsv
for f in "${FILES[@]}"; do
  answer=$(enca -L zh -i "$f" 2>/dev/null | head -1) || true
  printf '%s\t%s\n' "$f" "${answer:-???}"
done > ../enca.tsv
/usr/bin/python3 - "$CORPUS" <<'PY'
import subprocess, sys
corpus = sys.argv[1]
def answers(name):
    return dict(line.rstrip("\n").split("\t", 1) for line in open(f"{corpus}/{name}.tsv", encoding="utf-8"))
def right(file, name):
    truth = open(f"{corpus}/truth/{file}.txt", encoding="utf-8").read()
    if name.lower() in ("", "unknown", "binary", "empty", "???", "ascii/unknown", "none"):
        return False
    run = subprocess.run(["iconv", "-f", name, "-t", "UTF-8", f"{corpus}/files/{file}"], capture_output=True)
    text = run.stdout.decode("utf-8", "replace")
    return run.returncode == 0 and (text[1:] if text.startswith("\ufeff") else text) == truth
tools = {name: answers(name) for name in ("webtk", "uchardet", "enca")}
files = sorted(tools["webtk"])
verdicts = {tool: {f: right(f, tools[tool].get(f, "")) for f in files} for tool in tools}
for tool in tools:
    print(f"{tool}: {sum(verdicts[tool].values())} of {len(files)} right")
print("webtk wrong:")
for f in files:
    if not verdicts["webtk"][f]:
        others = ", ".join(f"{t} {tools[t].get(f)}{' (right)' if verdicts[t][f] else ''}" for t in ("uchardet", "enca"))
        print(f"  {f}: webtk {tools['webtk'][f]}; {others}")
PY
