#!/bin/sh
# Which folders of Devolink/ include which: one "from -> to (count)" line per pair of folders.
# With a commit, the graph of that commit; without, of the work tree.
cd "$(dirname "$0")/.." || exit 1
if [ -n "$1" ]; then
    files=$(git ls-tree -r --name-only "$1" Devolink | grep -E '\.(cpp|h)$')
    show() { git show "$1:$2"; }
else
    files=$(find Devolink -name '*.cpp' -o -name '*.h')
    show() { cat "$2"; }
fi
for f in $files; do
    from=$(echo "$f" | cut -d/ -f2)
    show "$1" "$f" | sed -n 's/^#include "\([a-z]*\)\/.*/\1/p' | while read -r to; do
        [ "$to" != "$from" ] && echo "$from -> $to"
    done
done | sort | uniq -c | awk '{ printf "%s %s %s (%s)\n", $2, $3, $4, $1 }'
