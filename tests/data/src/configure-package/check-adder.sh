#!/bin/sh
# The adder sums its arguments and refuses words that are not integers.
# A condition that is expected to be false is checked for status 1, so
# that one failing with an error does not pass for false.
fail () { echo "FAIL: $*"; exit 1; }

[ -x ./adder ] || fail "no program"
test ! -d ./adder || fail "adder is a directory"

out=`./adder 2 40`
[ "$out" = "adder 1.0: 42" ] || fail "2 40 gave: $out"
test "$out" != "adder 1.0: 41" || fail "41 compared equal to 42"
test "$out" = "adder 1.0: 41"
[ $? -eq 1 ] || fail "41 did not compare unequal to 42"

out=`./adder -5 5`
test "x$out" = "xadder 1.0: 0" || fail "-5 5 gave: $out"

total=`./adder 7 8 | sed 's/.*: //'`
[ "$total" -eq 15 ] || fail "7 8 gave: $total"
test "$total" -gt 14 -a "$total" -lt 16 || fail "15 is not between 14 and 16"
[ ! \( "$total" -ne 15 \) -a -n "$total" ] || fail "15 compared unequal to 15"

./adder 1 x 2>/dev/null
status=$?
test $status -eq 2 || fail "a word that is no integer gave status $status"
test -z "`./adder 3 2>/dev/null | grep -v '^adder'`" || fail "stray output"
exit 0
