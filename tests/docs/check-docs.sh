#!/usr/bin/env bash
# The README and the pages under docs/ hold together: every relative link and
# picture leads to a file that is there, every #anchor to a heading of its page,
# and the README still gives the two commands that users and CI rely on, as
# .ci/run runs the second.
# usage: check-docs.sh SOURCE_DIR
set -euo pipefail
top=$1
cd "$top"
fail=0
problem() { echo "check-docs: $*" >&2; fail=1; }

# A heading's anchor as the usual Markdown renderers make it.
anchors() { grep -E '^#{1,6} ' "$1" | sed -E 's/^#+ +//' | tr 'A-Z' 'a-z' | sed -E 's/[^a-z0-9 _-]//g; s/ /-/g'; }

pages=(README.md docs/*.md)
[ -f docs/developers.md ] || problem "docs/developers.md is missing"
links=0
for page in "${pages[@]}"; do
  dir=$(dirname "$page")
  while IFS= read -r target; do
    case $target in http://* | https://* | mailto:*) continue ;; esac
    links=$((links + 1))
    path=${target%%#*}
    anchor=
    [[ $target == *'#'* ]] && anchor=${target#*#}
    file=$page
    [ -n "$path" ] && file=$dir/$path
    if [ ! -e "$file" ]; then
      problem "$page links to $target: no such file"
      continue
    fi
    # grep reads to the end (no -q): leaving early would end the writer with
    # SIGPIPE, which pipefail takes for a missing heading.
    if [ -n "$anchor" ] && ! anchors "$file" | grep -xF -- "$anchor" >/dev/null; then
      problem "$page links to $target: no such heading in $file"
    fi
  done < <(grep -oE '\]\([^) ]+\)' "$page" | sed -E 's/^\]\((.*)\)$/\1/')
done

# Every page under docs/ is reached from the README.
for page in docs/*.md; do
  grep -qF "]($page" README.md || problem "README.md does not link to $page"
done

# The two commands, word for word.
grep -qxF './scripts/demo.sh    # the main job: flashes the bundled sample firmware into the simulated controller' README.md ||
  problem "README.md no longer gives the main job's command (./scripts/demo.sh)"
grep -qxF './scripts/test.sh    # every test, then every test again under ASan/UBSan' README.md ||
  problem "README.md no longer gives the test command (./scripts/test.sh)"
grep -qxF './scripts/test.sh' .ci/run || problem ".ci/run no longer runs the README's test command"
for script in scripts/demo.sh scripts/test.sh; do
  [ -x "$script" ] || problem "$script is not an executable file"
done

[ "$fail" = 0 ] || exit 1
echo "check-docs: ${#pages[@]} pages, $links links, the two commands in place"
