#!/bin/bash
# text_width.sh WIDTH COMMAND...: runs each COMMAND (a shell command line) and fails, naming
# every line, where a line of what it prints is wider than WIDTH characters, once overstrikes
# are taken out and tabs expanded as a terminal shows them.
set -u
export LC_ALL=C.UTF-8 MANPAGER=cat PAGER=cat
width=$1
shift
status=0
for command in "$@"; do
  if ! text=$(sh -c "$command" 2>/dev/null | col -bx) || [ -z "$text" ]; then
    echo "$command: gave no text"
    status=1
    continue
  fi
  number=0
  while IFS= read -r line; do
    number=$((number + 1))
    if [ "${#line}" -gt "$width" ]; then
      echo "$command: line $number has ${#line} columns: $line"
      status=1
    fi
  done <<<"$text"
done
exit $status
