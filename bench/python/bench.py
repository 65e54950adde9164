"""The Python package's speed, each figure beside what it is measured against:

1. verify_message from Python against the C++ VerifyMessage it wraps
   (velqor-verify-loop), on the same items, per signature kind, and on an
   empty signature, whose check is so short that the binding's own cost shows;
   with --instructions also in instructions per call under callgrind (valgrind),
   the figure a busy machine does not move: each side run for N and 3N calls,
   the difference over 2N;
2. verify_message against Electrum's verify_message_with_address in the same
   process (the classic compact signature on a P2PKH address, the one both
   check; Electrum's side includes its Base64 decoding, as bench/peers does);
3. verify_many on 1, 2, 4, 8 threads and the machine's cores against the C++
   VerifyBatch on the same items and threads.

    cmake -S . -B build-bench -DVELQOR_BENCH=ON && cmake --build build-bench -j8
    /usr/bin/python3 bench/python/bench.py build-bench [--rounds 5]

Each round times every side once, the sides interleaved, and each side's
fastest round counts (as in the other comparisons of bench/): on a shared
machine other work only ever adds time. Parts 1 and 2 run on one processor,
both sides pinned to the same one (--cpu), since a core whose neighbour is
busy is slower for whoever runs there; their figures are the thread's
processor time, so that waiting for the core is left out. Part 3 runs on every
core, timed by the clock.
"""

import argparse
import base64
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import time

MESSAGE = "velqor benchmark message of forty-eight bytes..."  # 48 bytes
KEYS = 16


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("build", type=pathlib.Path)
    p.add_argument("--rounds", type=int, default=10)
    p.add_argument("--calls", type=int, default=2000)
    p.add_argument("--batch-items", type=int, default=4096)
    p.add_argument("--instructions", action="store_true",
                   help="count instructions under callgrind too (needs valgrind; slow)")
    p.add_argument("--cpu", type=int, default=max(os.sched_getaffinity(0)),
                   help="the processor of parts 1 and 2 (default: the last one)")
    args = p.parse_args()
    sys.path.insert(0, str(args.build / "python"))
    import velqor

    loop = args.build / "velqor-verify-loop"
    if not loop.exists():
        sys.exit(f"{loop} is missing: configure with -DVELQOR_BENCH=ON and build")
    A = velqor.AddressType
    keys = [velqor.generate_key().wif for _ in range(KEYS)]
    sets = {
        "P2PKH compact": [(MESSAGE, velqor.sign_message(MESSAGE, k), velqor.address_of(k))
                          for k in keys],
        "P2WPKH BIP-322 simple": [
            (MESSAGE, velqor.sign_message(MESSAGE, k, A.P2WPKH, "bip322-simple"),
             velqor.address_of(k, A.P2WPKH)) for k in keys],
        "P2TR BIP-322 simple": [
            (MESSAGE, velqor.sign_message(MESSAGE, k, A.P2TR), velqor.address_of(k, A.P2TR))
            for k in keys],
    }
    # An empty signature on a P2PKH address: refused before any arithmetic.
    cost = "binding cost (empty signature)"
    sets[cost] = [(MESSAGE, "", a) for _, _, a in sets["P2PKH compact"]]
    tmp = tempfile.TemporaryDirectory()

    def write(name, items):
        path = os.path.join(tmp.name, name)
        with open(path, "w") as f:
            for m, s, a in items:
                f.write(json.dumps({"message": m, "signature": s, "address": a}) + "\n")
        return path

    every_cpu = os.sched_getaffinity(0)

    def cxx(*argv, valid):
        # The same processors as this process at the time.
        out = subprocess.run([str(loop), *map(str, argv)], check=True, capture_output=True,
                             text=True, preexec_fn=lambda: os.sched_setaffinity(
                                 0, os.sched_getaffinity(os.getppid()))).stdout.split()
        if int(out[1]) != valid:
            sys.exit(f"velqor-verify-loop: {out[1]} valid checks, not {valid}")
        return float(out[0])

    def per_call(fn, items, calls):
        n = len(items)
        for i in range(min(calls, 200)):  # warm-up
            fn(*items[i % n])
        start = time.thread_time_ns()
        for i in range(calls):
            fn(*items[i % n])
        return (time.thread_time_ns() - start) / calls

    print(f"velqor {velqor.__version__}, Python {sys.version.split()[0]}, "
          f"{os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f}")

    def instructions(argv):
        run = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                              *argv], capture_output=True, text=True, check=True)
        line = next(x for x in run.stderr.splitlines() if "Collected" in x)
        return int(line.split()[-1].replace(",", ""))

    # The Python side as its own process, for callgrind.
    py_loop = ("import json, sys; sys.path.insert(0, sys.argv[1]); import velqor\n"
               "items = [tuple(json.loads(l)[k] for k in ('message', 'signature', 'address'))"
               " for l in open(sys.argv[2])]\n"
               "f = velqor.verify_message\n"
               "for i in range(int(sys.argv[3])): f(*items[i % len(items)])\n")

    def per_call_instructions(path, calls):
        cc = [instructions([str(loop), path, str(n)]) for n in (calls, 3 * calls)]
        py = [instructions([sys.executable, "-c", py_loop, str(args.build / "python"), path,
                            str(n)]) for n in (calls, 3 * calls)]
        return (py[1] - py[0]) / (2 * calls), (cc[1] - cc[0]) / (2 * calls)

    os.sched_setaffinity(0, {args.cpu})
    print(f"\n1. verify_message from Python over the C++ VerifyMessage (fastest of "
          f"{args.rounds} rounds; processor us per call; processor {args.cpu})")
    for i, (name, items) in enumerate(sets.items()):
        path = write(f"set{i}", items)
        py, cc = [], []
        for _ in range(args.rounds):
            cc.append(cxx(path, args.calls, valid=0 if name == cost else args.calls))
            py.append(per_call(velqor.verify_message, items, args.calls))
        print(f"   {name:32} {min(py) / 1000:7.2f} / {min(cc) / 1000:7.2f}   "
              f"{min(py) / min(cc):.3f}x")
        if args.instructions:
            ipy, icc = per_call_instructions(path, 100)
            print(f"   {'':32} {ipy:9.0f} / {icc:9.0f} instructions   {ipy / icc:.4f}x")

    print("\n2. beside Electrum in this process, P2PKH compact (us per signature)")
    try:
        from electrum import ecc
    except ImportError:
        print("   Electrum not found (python3-electrum): no figures")
    else:
        items = sets["P2PKH compact"]

        def electrum_verify(m, s, a):
            if not ecc.verify_message_with_address(a, base64.b64decode(s), m.encode()):
                raise SystemExit("Electrum refused a valid signature")

        many = items * 64
        rows = {"Electrum verify_message_with_address": [], "velqor verify_message": [],
                "velqor verify_many, 1 thread": [], "velqor verify_many, every core (clock)": []}
        for _ in range(args.rounds):
            e = per_call(electrum_verify, items, args.calls)
            v = per_call(velqor.verify_message, items, args.calls)
            # One thread: the calling thread verifies, so its processor time counts.
            start = time.thread_time_ns()
            velqor.verify_many(many, threads=1)
            one = (time.thread_time_ns() - start) / len(many)
            os.sched_setaffinity(0, every_cpu)
            start = time.perf_counter_ns()
            velqor.verify_many(many)
            every = (time.perf_counter_ns() - start) / len(many)
            os.sched_setaffinity(0, {args.cpu})
            for key, t in zip(rows, (e, v, one, every)):
                rows[key].append(t)
        fastest = {key: min(got) for key, got in rows.items()}
        electrum = fastest["Electrum verify_message_with_address"]
        for key, t in fastest.items():
            print(f"   {key:38} {t / 1000:7.1f}   {electrum / t:5.2f}x Electrum's speed")

    os.sched_setaffinity(0, every_cpu)
    print("\n3. verify_many against the C++ VerifyBatch, mixed items "
          f"({args.batch_items}), k items/s")
    mixed = [x for group in zip(*(v for k, v in sets.items() if k != cost)) for x in group]
    mixed = (mixed * (args.batch_items // len(mixed) + 1))[:args.batch_items]
    path = write("mixed", mixed)
    counts = sorted({1, 2, 4, 8, os.cpu_count() or 1})
    results = {n: ([], []) for n in counts}
    for _ in range(args.rounds):
        for n in counts:
            start = time.perf_counter_ns()
            velqor.verify_many(mixed, threads=n)
            results[n][0].append((time.perf_counter_ns() - start) / len(mixed))
            results[n][1].append(cxx(path, 1, n, valid=len(mixed)))
    base_py = min(results[1][0])
    base_cc = min(results[1][1])
    print("   threads  Python  speedup   C++  speedup  Python/C++")
    for n in counts:
        py, cc = min(results[n][0]), min(results[n][1])
        print(f"   {n:7} {1e6 / py:7.1f} {base_py / py:7.2f} {1e6 / cc:7.1f} {base_cc / cc:7.2f}"
              f"   {cc / py:7.2f}")


if __name__ == "__main__":
    main()
