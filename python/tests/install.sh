#!/bin/sh
# The README's install command, `cmake --install BUILD --component python`,
# into a fresh virtual environment of PYTHON and, staged under DESTDIR, into
# PYTHON's own site-packages; each copy must import from where it went.
#
#   install.sh CMAKE PYTHON BUILD
set -eu
cmake=$1 python=$2 build=$3
work=$build/python/install-test
rm -rf "$work"
if ! "$python" -m venv --without-pip "$work/venv" >/dev/null 2>&1; then
    echo "skipped: $python cannot make a virtual environment (install python3-venv)"
    exit 77
fi
VIRTUAL_ENV=$work/venv "$cmake" --install "$build" --component python >/dev/null
(cd "$work" && VIRTUAL_ENV= "$work/venv/bin/python" -c "
import velqor
assert velqor.__file__.startswith('$work/venv/'), velqor.__file__
assert velqor.verify_many([]) == []
")

site=$("$python" -c "import sysconfig; print(sysconfig.get_path('platlib'))")
env -u VIRTUAL_ENV DESTDIR="$work/stage" "$cmake" --install "$build" --component python >/dev/null
(cd "$work" && PYTHONPATH="$work/stage$site" "$python" -c "
import velqor
assert velqor.__file__.startswith('$work/stage$site/velqor/'), velqor.__file__
assert velqor.address_of(velqor.generate_key().wif).startswith('1')
")
rm -rf "$work"
echo "installed into a virtual environment and, staged, into $site"
