#!/usr/bin/env bash
# Installs a built tree into a temporary prefix, checks that only the API
# headers are installed and that none of them needs GMP, builds one consumer
# of each installed header (tests/install/consumers, including that header
# alone) and the example (velqor/velqor.h) against it through
# find_package(velqor) and through plain and static pkg-config, runs them and
# the installed tool, and checks the man page and the bash completion. Also
# checks that README.md shows the example verbatim.
#
#   run.sh BUILD_DIR SOURCE_DIR CXX [SANITIZE]
#
# SANITIZE=ON builds the consumers with the sanitizers the library was built with.
set -euo pipefail

build=$1
src=$2
cxx=$3
sanitize=${4:-OFF}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

step() { echo "+ $*"; }

step "README shows examples/sign_verify.cpp verbatim"
awk '/^```cpp$/{b=1; n++; next} /^```$/{b=0} b{print > (dir "/block" n ".cpp")}' \
    dir="$work" "$src/README.md"
found=no
for block in "$work"/block*.cpp; do
    if [[ -f $block ]] && cmp -s "$block" "$src/examples/sign_verify.cpp"; then found=yes; fi
done
if [[ $found != yes ]]; then
    echo "README.md has no \`\`\`cpp block equal to examples/sign_verify.cpp" >&2
    exit 1
fi

step "cmake --install into a temporary prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in include/velqor/velqor.h bin/velqor bin/velqor-demo share/man/man1/velqor.1 \
    share/bash-completion/completions/velqor; do
    [[ -e $prefix/$f ]] || { echo "not installed: $f" >&2; exit 1; }
done

step "only the API headers are installed"
headers=$(cd "$prefix/include" && find . -type f | sed 's|^\./||' | sort)
expected=$(printf '%s\n' velqor/batch.h velqor/btc/addr.h velqor/bytes.h velqor/digest.h velqor/keys.h \
    velqor/result.h velqor/script.h velqor/secret.h velqor/velqor.h velqor/version.h)
if [[ $headers != "$expected" ]]; then
    echo "installed headers:" >&2
    echo "$headers" >&2
    echo "expected:" >&2
    echo "$expected" >&2
    exit 1
fi

flags=""
if [[ $sanitize == ON ]]; then flags="-fsanitize=address,undefined -fno-omit-frame-pointer"; fi

# GMP headers that stop any compilation that includes them: the consumers and
# each installed header must build without GMP.
poison=$work/no-gmp
mkdir -p "$poison"
for h in gmp.h gmpxx.h; do
    echo "#error \"a velqor consumer included $h\"" >"$poison/$h"
done
flags="$flags -I$poison"

step "each installed header compiles on its own, without GMP"
while read -r header; do
    # shellcheck disable=SC2086  # the flags are a list of words
    echo "#include <$header>" | "$cxx" -std=c++20 $flags -I"$prefix/include" -fsyntax-only -x c++ - ||
        { echo "$header does not compile on its own" >&2; exit 1; }
done <<<"$headers"

pc=$(find "$prefix" -name velqor.pc)
[[ -n $pc ]] || { echo "velqor.pc not installed" >&2; exit 1; }
export PKG_CONFIG_PATH=$(dirname "$pc")${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}
# A shared velqor is found through the library directory that velqor.pc names.
export LD_LIBRARY_PATH=$(pkg-config --variable=libdir velqor)${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}

step "one consumer per installed header, each including that header alone"
while read -r header; do
    name=${header#velqor/}
    name=${name%.h}
    consumer=$src/tests/install/consumers/${name//\//_}.cpp
    [[ -f $consumer ]] || { echo "no consumer of $header: $consumer" >&2; exit 1; }
    [[ $(grep -c '^#include <velqor/' "$consumer") == 1 ]] && grep -q "^#include <$header>" "$consumer" ||
        { echo "$consumer must include <$header> and no other velqor header" >&2; exit 1; }
    # shellcheck disable=SC2046,SC2086  # the flags are lists of words
    "$cxx" -std=c++20 $flags "$consumer" -o "$work/consumer" $(pkg-config --cflags --libs velqor) ||
        { echo "the consumer of $header does not build" >&2; exit 1; }
    "$work/consumer" || { echo "the consumer of $header failed" >&2; exit 1; }
done <<<"$headers"

step "find_package(velqor) consumer"
cmake -S "$src/examples" -B "$work/with-cmake" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$work/with-cmake" >/dev/null
"$work/with-cmake/sign_verify"

for form in "" --static; do
    step "pkg-config consumer: pkg-config --cflags --libs $form velqor"
    # shellcheck disable=SC2046,SC2086  # the flags are lists of words
    "$cxx" -std=c++20 $flags "$src/examples/sign_verify.cpp" -o "$work/with-pkg-config" \
        $(pkg-config --cflags --libs $form velqor)
    "$work/with-pkg-config"
done

step "installed tool: generate, sign, verify"
velqor=$prefix/bin/velqor
address=$("$velqor" generate --key-file "$work/key.wif" | sed -n 's/^Address: //p')
[[ $(stat -c %a "$work/key.wif") == 600 ]] || { echo "key file not private" >&2; exit 1; }
signature=$("$velqor" sign --message hello --key-file "$work/key.wif")
[[ $("$velqor" verify --address "$address" --signature "$signature" --message hello 2>/dev/null) == true ]]
"$velqor" sign --message hello --key-file "$work/key.wif" --format bip322 \
    --address "$("$velqor" address --key-file "$work/key.wif" --type taproot)" >/dev/null 2>&1

step "man page and bash completion"
man -l "$prefix/share/man/man1/velqor.1" 2>/dev/null | grep -q 'verify' ||
    grep -q '^\.TH VELQOR 1' "$prefix/share/man/man1/velqor.1"
words=$(bash -c '. "$1"; COMP_WORDS=(velqor s); COMP_CWORD=1; _velqor; echo "${COMPREPLY[*]}"' _ \
    "$prefix/share/bash-completion/completions/velqor")
[[ $words == sign ]] || { echo "completion of 'velqor s' gave '$words'" >&2; exit 1; }
"$prefix/bin/velqor-demo" >/dev/null
echo "install test passed"
