#!/usr/bin/env bash
# Signs the example installer with a throw-away certificate and checks the signed files:
# osslsigncode accepts the signature, kqpack lists, verifies and extracts them exactly as
# the unsigned one (with the record of version 2 that kqpack writes, with a record of
# version 1 as kqpack wrote before, and without a record), the SHA-256 shown is the one
# sha256sum gives for the archive, and a byte changed after signing fails both checks.
# Leaves the signed installers in OUTDIR for the Windows-side signing test.
# Usage: signing_test.sh KQPACK EXAMPLE-SETUP OUTDIR
set -euo pipefail
kqpack="$1" example="$2" out="$3"
rm -rf "$out"
mkdir -p "$out"
cd "$out"
fail() { echo "signing_test: $*" >&2; exit 1; }

openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
  -subj "/CN=KQSetup throw-away test signer" >/dev/null 2>&1 || fail "openssl could not make a certificate"
sign() {  # IN OUT
  osslsigncode sign -certs cert.pem -key key.pem -n "KQ Hello" -in "$1" -out "$2" >sign.log 2>&1 ||
    { cat sign.log >&2; fail "osslsigncode could not sign $1"; }
}

cp "$example" setup.exe
# The same installer without its integrity record: the record area is the 64 bytes at 960.
cp "$example" unsealed.exe
dd if=/dev/zero of=unsealed.exe bs=1 seek=960 count=64 conv=notrunc status=none
# And with a record of version 1, made by hand from the version 2 record: the SHA-256 (at
# 960) zeroed, version 1 and size 32 at 1000, and the self-check over the 28 bytes from
# 992 at 1020 (gzip's trailer holds the same CRC-32 of what it packed, low byte first).
cp "$example" v1.exe
dd if=/dev/zero of=v1.exe bs=1 seek=960 count=32 conv=notrunc status=none
printf '\x01\x00\x20\x00' | dd of=v1.exe bs=1 seek=1000 conv=notrunc status=none
dd if=v1.exe bs=1 skip=992 count=28 status=none | gzip -c | tail -c 8 | head -c 4 |
  dd of=v1.exe bs=1 seek=1020 conv=notrunc status=none
sign setup.exe signed-setup.exe
sign unsealed.exe signed-unsealed.exe
sign v1.exe signed-v1.exe
[ "$(stat -c %s signed-setup.exe)" -gt "$(stat -c %s setup.exe)" ] || fail "signing appended nothing"

for file in signed-setup.exe signed-unsealed.exe signed-v1.exe; do
  osslsigncode verify -CAfile cert.pem -in "$file" >verify.log 2>&1 || { cat verify.log >&2; fail "$file: osslsigncode verify refused it"; }
  grep -q "Signature verification: ok" verify.log || { cat verify.log >&2; fail "$file: no good signature"; }
done

# list: the record (or its absence) and the signature, exit code 0, nothing on stderr.
expect_run() {  # NAME EXPECTED-EXIT COMMAND... ; output in run.out / run.err
  local name="$1" want="$2"; shift 2
  set +e; "$@" >run.out 2>run.err; local rc=$?; set -e
  [ "$rc" -eq "$want" ] || { cat run.out run.err >&2; fail "$name: exit code $rc, not $want"; }
}
expect_run "list signed" 0 "$kqpack" list signed-setup.exe
grep -Eq "^Integrity record: archive of [0-9]+ bytes, CRC-32 0x[0-9A-F]{8}, SHA-256 [0-9a-f]{64}$" run.out ||
  { cat run.out >&2; fail "list signed: no record line"; }
# The SHA-256 shown is that of the archive as sha256sum reads it: the bytes from 38,400.
length=$(sed -n 's/^Integrity record: archive of \([0-9]*\) bytes.*/\1/p' run.out)
shown=$(sed -n 's/^Integrity record: .*, SHA-256 \([0-9a-f]*\)$/\1/p' run.out)
# (head first: a tail cut short by head would die of SIGPIPE, which pipefail reports.)
actual=$(head -c "$((38400 + length))" signed-setup.exe | tail -c "$length" | sha256sum | cut -c 1-64)
[ "$shown" = "$actual" ] || fail "list signed: SHA-256 $shown, but sha256sum gives $actual"
grep -q "^Signed: [0-9]* bytes of Authenticode signature behind the archive" run.out || fail "list signed: no signature line"
[ ! -s run.err ] || { cat run.err >&2; fail "list signed: complaints"; }
expect_run "list signed, version 1" 0 "$kqpack" list signed-v1.exe
grep -Eq "^Integrity record: archive of $length bytes, CRC-32 0x[0-9A-F]{8} \(version 1, no SHA-256\)$" run.out ||
  { cat run.out >&2; fail "list signed, version 1: not the version 1 record line"; }
grep -q "^Signed: " run.out || fail "list signed, version 1: no signature line"
[ ! -s run.err ] || { cat run.err >&2; fail "list signed, version 1: complaints"; }
expect_run "list signed, no record" 0 "$kqpack" list signed-unsealed.exe
grep -q "^No integrity record" run.out || fail "list signed, no record: no record line"
grep -q "^Signed: " run.out || fail "list signed, no record: no signature line"
[ ! -s run.err ] || { cat run.err >&2; fail "list signed, no record: complaints"; }

expect_run "verify signed" 0 "$kqpack" verify signed-setup.exe
grep -Eq "^OK: 5 entries; integrity record: archive of [0-9]+ bytes, CRC-32 0x[0-9A-F]{8}, SHA-256 $actual, matches; signed$" run.out ||
  { cat run.out >&2; fail "verify signed: not the expected OK line"; }
expect_run "verify signed, version 1" 0 "$kqpack" verify signed-v1.exe
grep -Eq "^OK: 5 entries; integrity record: archive of $length bytes, CRC-32 0x[0-9A-F]{8} \(version 1, no SHA-256\), matches; signed$" run.out ||
  { cat run.out >&2; fail "verify signed, version 1: not the expected OK line"; }
expect_run "verify signed, no record" 0 "$kqpack" verify signed-unsealed.exe
grep -q "^OK: 5 entries; no integrity record; signed$" run.out || { cat run.out >&2; fail "verify signed, no record: not the expected OK line"; }

expect_run "extract unsigned" 0 "$kqpack" extract setup.exe plain
expect_run "extract signed" 0 "$kqpack" extract signed-setup.exe signed
diff -r plain signed || fail "the signed installer extracts differently"
expect_run "extract signed, version 1" 0 "$kqpack" extract signed-v1.exe signed-v1
diff -r plain signed-v1 || fail "the signed installer with a version 1 record extracts differently"

# One archive byte changed after signing: the signature and the record both say so.
cp signed-setup.exe tampered.exe
printf '\x5a' | dd of=tampered.exe bs=1 seek=40000 conv=notrunc status=none
cmp -s tampered.exe signed-setup.exe && fail "the tampered copy is unchanged"
if osslsigncode verify -CAfile cert.pem -in tampered.exe >verify.log 2>&1; then fail "osslsigncode accepted a changed file"; fi
expect_run "verify tampered" 1 "$kqpack" verify tampered.exe
grep -q "the archive's CRC-32 is 0x[0-9A-F]*, but the integrity record" run.err || { cat run.err >&2; fail "verify tampered: no CRC problem"; }
grep -Eq "the archive's SHA-256 is [0-9a-f]{64}, but the integrity record at offset 0x3C0 gives $actual: damaged" run.err ||
  { cat run.err >&2; fail "verify tampered: no SHA-256 problem"; }
echo "signing_test: signed, verified, listed and extracted; a changed byte is refused"
