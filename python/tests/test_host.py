"""velqor in a process where another module uses GMP too."""

import subprocess
import sys
import textwrap

from conftest import WIF

# A module that set GMP's memory functions before velqor was imported: its
# blocks lie 16 bytes into malloc's, so that any of them freed by free()
# itself ends the process. The script exits without running static
# destructors, which would call back into an interpreter already gone.
SCRIPT = textwrap.dedent(
    """
    import ctypes, os, sys
    gmp = ctypes.CDLL("libgmp.so.10")
    libc = ctypes.CDLL(None)
    libc.malloc.restype = ctypes.c_void_p
    libc.malloc.argtypes = [ctypes.c_size_t]
    libc.free.argtypes = [ctypes.c_void_p]
    live = set()

    @ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_size_t)
    def allocate(n):
        p = libc.malloc(n + 16) + 16
        live.add(p)
        return p

    @ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_size_t)
    def free(p, n):
        live.remove(p)
        libc.free(p - 16)

    @ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_size_t)
    def reallocate(p, old, new):
        q = allocate(new)
        ctypes.memmove(q, p, min(old, new))
        free(p, old)
        return q

    gmp.__gmp_set_memory_functions(allocate, reallocate, free)
    theirs = ctypes.create_string_buffer(16)  # an mpz_t
    gmp.__gmpz_init_set_ui(theirs, ctypes.c_ulong(3))
    gmp.__gmpz_mul_2exp(theirs, theirs, ctypes.c_ulong(4000))

    import velqor
    signature = velqor.sign_message("hosted", sys.argv[1], type="p2pkh")
    result = velqor.verify_message("hosted", signature, velqor.address_of(sys.argv[1], "p2pkh"))
    gmp.__gmpz_clear(theirs)
    print(result.state.name, len(live) > 0)
    sys.stdout.flush()
    os._exit(0)
    """
)


def test_another_modules_gmp_functions_keep_their_blocks():
    run = subprocess.run([sys.executable, "-c", SCRIPT, WIF], capture_output=True, text=True,
                         timeout=60)
    assert run.returncode == 0, run.stderr
    # velqor's numbers came from the module's allocator and are still live.
    assert run.stdout.split() == ["VALID", "True"]
