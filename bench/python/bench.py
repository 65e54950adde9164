"""The Python package's speed, each figure beside what it is measured against:

1. verify_message from Python against the C++ VerifyMessage it wraps
   (velqor-verify-loop), on the same items, per signature kind;
2. verify_message against Electrum's verify_message_with_address in the same
   process (the classic compact signature on a P2PKH address, the one both
   check; Electrum's side includes its Base64 decoding, as bench/peers does);
3. verify_many on 1, 2, 4, 8 threads and the machine's cores against the C++
   VerifyBatch on the same items and threads.

    cmake -S . -B build-bench -DVELQOR_BENCH=ON && cmake --build build-bench -j8
    /usr/bin/python3 bench/python/bench.py build-bench [--rounds 5]

Each round times every side once, the sides interleaved; the figures are the
medians over the rounds (ratios taken within a round).
"""

import argparse
import base64
import json
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

MESSAGE = "velqor benchmark message of forty-eight bytes..."  # 48 bytes
KEYS = 16


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("build", type=pathlib.Path)
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--calls", type=int, default=2000)
    p.add_argument("--batch-items", type=int, default=4096)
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
    tmp = tempfile.TemporaryDirectory()

    def write(name, items):
        path = os.path.join(tmp.name, name)
        with open(path, "w") as f:
            for m, s, a in items:
                f.write(json.dumps({"message": m, "signature": s, "address": a}) + "\n")
        return path

    def cxx(*argv):
        return float(subprocess.run([str(loop), *map(str, argv)], check=True,
                                    capture_output=True, text=True).stdout)

    def per_call(fn, items, calls):
        n = len(items)
        for i in range(min(calls, 200)):  # warm-up
            fn(*items[i % n])
        start = time.perf_counter_ns()
        for i in range(calls):
            fn(*items[i % n])
        return (time.perf_counter_ns() - start) / calls

    print(f"velqor {velqor.__version__}, Python {sys.version.split()[0]}, "
          f"{os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f}")

    print("\n1. verify_message from Python over the C++ VerifyMessage (median of "
          f"{args.rounds} rounds; us per call)")
    for name, items in sets.items():
        path = write(name.replace(" ", "_"), items)
        ratios, py, cc = [], [], []
        for _ in range(args.rounds):
            c = cxx(path, args.calls)
            t = per_call(velqor.verify_message, items, args.calls)
            py.append(t)
            cc.append(c)
            ratios.append(t / c)
        print(f"   {name:24} {statistics.median(py) / 1000:7.1f} / "
              f"{statistics.median(cc) / 1000:7.1f}   {statistics.median(ratios):.3f}x")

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
                "velqor verify_many, 1 thread": [], "velqor verify_many, every core": []}
        for _ in range(args.rounds):
            e = per_call(electrum_verify, items, args.calls)
            v = per_call(velqor.verify_message, items, args.calls)
            start = time.perf_counter_ns()
            velqor.verify_many(many, threads=1)
            one = (time.perf_counter_ns() - start) / len(many)
            start = time.perf_counter_ns()
            velqor.verify_many(many)
            every = (time.perf_counter_ns() - start) / len(many)
            for key, t in zip(rows, (e, v, one, every)):
                rows[key].append((t, e / t))
        for key, got in rows.items():
            print(f"   {key:38} {statistics.median(t for t, _ in got) / 1000:7.1f}   "
                  f"{statistics.median(r for _, r in got):5.2f}x Electrum's speed")

    print("\n3. verify_many against the C++ VerifyBatch, mixed items "
          f"({args.batch_items}), k items/s")
    mixed = [x for group in zip(*sets.values()) for x in group]
    mixed = (mixed * (args.batch_items // len(mixed) + 1))[:args.batch_items]
    path = write("mixed", mixed)
    counts = sorted({1, 2, 4, 8, os.cpu_count() or 1})
    results = {n: ([], []) for n in counts}
    for _ in range(args.rounds):
        for n in counts:
            start = time.perf_counter_ns()
            velqor.verify_many(mixed, threads=n)
            results[n][0].append((time.perf_counter_ns() - start) / len(mixed))
            results[n][1].append(cxx(path, 1, n))
    base_py = statistics.median(results[1][0])
    base_cc = statistics.median(results[1][1])
    print("   threads  Python  speedup   C++  speedup  Python/C++")
    for n in counts:
        py, cc = statistics.median(results[n][0]), statistics.median(results[n][1])
        print(f"   {n:7} {1e6 / py:7.1f} {base_py / py:7.2f} {1e6 / cc:7.1f} {base_cc / cc:7.2f}"
              f"   {cc / py:7.2f}")


if __name__ == "__main__":
    main()
