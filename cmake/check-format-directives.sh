#!/bin/sh
# Fails when a program's texts use a %R directive that its own %R table does not format:
# every "%R..." in the strings of its data sections must start with a name its table file
# gives: a type row (FORMAT_TYPE("Tbool")) or a family letter (FORMAT_FAMILY('r', ...)).
# The DATA files are binary data the program carries (its certificates); their bytes are
# blanked before the scan, since they may hold a "%R" followed by letters by chance.
# usage: check-format-directives.sh OBJCOPY EXE TABLE-FILE [DATA...]
objcopy=$1; exe=$2; table=$3
shift 3
names=$(sed -n -e 's/^[A-Z_]*FORMAT_TYPE("\([^"]*\)").*/\1/p' \
               -e "s/^[A-Z_]*FORMAT_FAMILY('\(.\)'.*/\1/p" "$table")
[ -n "$names" ] || { echo "error: no %R names in $table" >&2; exit 1; }
data=$(mktemp)
trap 'rm -f "$data"' EXIT
"$objcopy" -O binary -j .rdata -j .data "$exe" "$data" || exit 1
if [ $# -gt 0 ]; then
    perl -0777 -i -pe 'BEGIN { binmode STDOUT; @blobs = map { open(my $f, "<:raw", $_) or die "$_: $!\n"; local $/; scalar <$f> } splice(@ARGV, 1) }
                       for my $blob (@blobs) { my $zeros = "\0" x length $blob; s/\Q$blob\E/$zeros/g }' \
        "$data" "$@" || exit 1
fi
found=$(LC_ALL=C strings -a -n 3 "$data" | sed 's/%%//g' \
    | grep -o "%[-+ #'0-9.*]*[hlLqjzt]*R[A-Za-z[][A-Za-z0-9]*" | sed 's/^%[^R]*R//' | sort -u)
bad=0
for directive in $found; do
    ok=0
    for name in $names; do
        case $directive in "$name"*) ok=1 ;; esac
    done
    if [ $ok = 0 ]; then
        echo "error: $exe formats %R$directive, which its %R table does not have" >&2
        bad=1
    fi
done
exit $bad
