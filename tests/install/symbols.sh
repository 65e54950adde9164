#!/usr/bin/env bash
# Lists the dynamic symbols a shared velqor library defines and checks that
# they are the public API of the installed headers: every entry point there,
# and nothing of the engine, the Bitcoin internals, the platform wrappers or
# the standard library.
#
#   symbols.sh LIBRARY
set -euo pipefail
library=$1

symbols=$(nm -D --defined-only -C "$library" | sed -E 's/^[0-9a-f]* *[A-Za-z] //' | sort -u)
[[ -n $symbols ]] || { echo "no dynamic symbols in $library" >&2; exit 1; }

allowed='^((typeinfo for |typeinfo name for |vtable for |guard variable for )?velqor::[A-Z]'
allowed+='|velqor::ver_(pubkey|secret)\(\)$'
# The address parser of btc/addr.h; "[abi:cxx11]" may follow a name.
allowed+='|velqor::btc::(b58set|b58chr2int|Encodeb58|Decodeb58|SegwitProg::String|BtcAddr::String'
allowed+='|BtcAddr::IsCompressed|NewAddrFromPubkey|NewAddrFromString|AddrVerPubkey)([[(]|$))'
unexpected=$(grep -Ev "$allowed" <<<"$symbols" || true)
if [[ -n $unexpected ]]; then
    echo "exported beyond the public API:" >&2
    echo "$unexpected" >&2
    exit 1
fi

for name in GenerateKeyPair SignMessage VerifySignature VerifyMessage SignMessageAs AddressOf \
    AddressTypeName Describe VerifyBatch BatchThreads KeyFromBytes EncodeWif DecodeWif \
    XOnlyPublicKeyOf TaprootOutputKeyOf MessageDigest Version Wipe WipeString Fatal; do
    grep -q "^velqor::$name[[(]" <<<"$symbols" || { echo "velqor::$name is not exported" >&2; exit 1; }
done
for name in velqor::Testnet velqor::Uncompressed velqor::UsagePrinter \
    velqor::btc::NewAddrFromString; do
    grep -q "^$name" <<<"$symbols" || { echo "$name is not exported" >&2; exit 1; }
done
echo "$(wc -l <<<"$symbols") dynamic symbols, all of the public API"
