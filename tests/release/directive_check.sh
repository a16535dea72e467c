#!/bin/sh
# The stub's link check for %R directives reads its data sections as text. Its certificates
# are data that may hold "%R" and letters by chance (a random test certificate once did):
# a stub whose certificate carries "%Rzq" passes when the check is given the certificate,
# and the same stub fails without it, so the bytes are really scanned otherwise.
# usage: directive_check.sh CHECK OBJCOPY STUB TABLE CERTIFICATE
check=$1; objcopy=$2; stub=$3; table=$4; cert=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$stub" "$work/stub.exe"
cp "$cert" "$work/cert.der"
# The same four bytes, near the end of the certificate, in both copies.
perl -0777 -i -pe 'BEGIN { binmode STDOUT; open(my $f, "<:raw", $ARGV[1]) or die; local $/; $cert = <$f>; pop @ARGV }
                   my $marked = $cert; substr($marked, -8, 4) = "%Rzq";
                   s/\Q$cert\E/$marked/ or die "certificate not found in the stub\n"' "$work/stub.exe" "$cert" || exit 1
perl -0777 -i -pe 'BEGIN { binmode STDOUT } substr($_, -8, 4) = "%Rzq"' "$work/cert.der" || exit 1
if ! sh "$check" "$objcopy" "$work/stub.exe" "$table" "$work/cert.der"; then
    echo "FAIL: the check read the certificate's bytes as a text" >&2
    exit 1
fi
if sh "$check" "$objcopy" "$work/stub.exe" "$table" 2>/dev/null; then
    echo "FAIL: the check did not see the %R directive in the data it was not told about" >&2
    exit 1
fi
echo "passed"
