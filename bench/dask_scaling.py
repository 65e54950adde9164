#!/usr/bin/python3
"""Throughput of velqor.dask against the number of Dask workers and their threads.

Makes a file of mixed signatures (every address type, a sixth of them
invalid), then verifies it on local clusters of N worker processes with T
threads each (one velqor thread per block), beside one process doing the same
work in the same run: verify_many on one thread in this process, and the
tool's `velqor verify --batch --threads 1`; and beside each cluster of N·T
threads, N·T tool processes of one thread on N·T pieces of the input at once,
what the machine gives that many processes at that moment. Each figure is the best of
--repeat runs, with the worst beside it: other work on a shared machine only
ever adds time.

    PYTHONPATH=build/python bench/dask_scaling.py --tool build/velqor

prints a Markdown table (bench/README.md has the method and the figures).
"""

import argparse
import json
import logging
import os
import subprocess
import sys
import tempfile
import time

import velqor
import velqor.dask
from distributed import Client, LocalCluster

CONFIGS = [(1, 1), (2, 1), (4, 1), (8, 1), (1, 2), (1, 4), (1, 8), (2, 4), (4, 2)]


def make_input(tool, path, lines, where):
    """lines of mixed signatures, each with an id of its own."""
    key = os.path.join(where, "key.wif")
    subprocess.run([tool, "generate", "--key-file", key], check=True, capture_output=True)
    addresses = json.loads(subprocess.run([tool, "address", "--key-file", key, "--json"], check=True,
                                          capture_output=True).stdout)
    kinds = [("P2PKH", "compact"), ("P2SH-P2WPKH", "bip322-full"), ("P2WPKH", "bip322"),
             ("P2WPKH", "compact"), ("P2TR", "bip322")]
    rows = []
    for n in range(40):
        type_, form = kinds[n % len(kinds)]
        message = f"Withdrawal {n}: I own this address."
        signature = subprocess.run(
            [tool, "sign", "--message", message, "--key-file", key, "--type", type_, "--format", form],
            check=True, capture_output=True, text=True).stdout.strip()
        rows.append({"message": message, "signature": signature, "address": addresses[type_]})
        if n % 5 == 0:
            rows.append({"message": message + " Not.", "signature": signature, "address": addresses[type_]})
    with open(path, "w") as f:
        for n in range(lines):
            f.write(json.dumps({"id": n, **rows[n % len(rows)]}) + "\n")


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def best_and_worst(fn, repeat):
    times = [timed(fn) for _ in range(repeat)]
    return min(times), max(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", default="build/velqor")
    parser.add_argument("--lines", type=int, default=60000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--block-bytes", type=int, default=velqor.dask.DEFAULT_BLOCK_BYTES)
    parser.add_argument("--configs", default=None, help="N:T,N:T,... (default: the table's)")
    args = parser.parse_args()
    configs = CONFIGS
    if args.configs:
        configs = [tuple(int(x) for x in c.split(":")) for c in args.configs.split(",")]

    with tempfile.TemporaryDirectory() as where:
        path = os.path.join(where, "in.jsonl")
        make_input(args.tool, path, args.lines, where)
        with open(path, "rb") as f:
            lines = f.readlines()
        items = [json.loads(line) for line in lines]
        expected = subprocess.run([args.tool, "verify", "--batch", path, "--threads", "1"], check=True,
                                  capture_output=True, text=True).stdout

        def in_process():
            velqor.verify_many(items, threads=1)

        def tool():
            subprocess.run([args.tool, "verify", "--batch", path, "--threads", "1"], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def pieces_of(n):
            """The input cut into n files of consecutive lines."""
            names = []
            for k in range(n):
                names.append(os.path.join(where, f"piece-{n}-{k}.jsonl"))
                with open(names[-1], "wb") as f:
                    f.writelines(lines[k * len(lines) // n:(k + 1) * len(lines) // n])
            return names

        def processes(names):
            """One tool process of one thread per piece, all at once: what the
            machine gives n processes at this moment."""
            runs = [subprocess.Popen([args.tool, "verify", "--batch", name, "--threads", "1"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) for name in names]
            if any(r.wait() != 0 for r in runs):
                sys.exit("the tool failed")

        base, base_worst = best_and_worst(in_process, args.repeat)
        tool_best, tool_worst = best_and_worst(tool, args.repeat)
        n = args.lines
        print(f"{n} lines, blocks of {args.block_bytes} bytes, best (worst) of {args.repeat}; "
              f"{os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f} at the start")
        print()
        print("| run | lines/s | × one thread | N tool processes at once | Dask / N processes |")
        print("|---|---:|---:|---:|---:|")
        print(f"| verify_many, 1 thread, in process | {n / base:,.0f} ({n / base_worst:,.0f}) | 1.00 | | |")
        print(f"| `velqor verify --batch --threads 1` | {n / tool_best:,.0f} ({n / tool_worst:,.0f}) "
              f"| {base / tool_best:.2f} | | |")
        sys.stdout.flush()
        for workers, threads in configs:
            with LocalCluster(n_workers=workers, threads_per_worker=threads, processes=True,
                              dashboard_address=None, silence_logs=logging.CRITICAL) as cluster, Client(cluster) as client:
                blocks = velqor.dask.split_files([path], args.block_bytes)

                def on_cluster():
                    return "".join(v.text for v in velqor.dask.verify_blocks(client, blocks))

                # Untimed: the workers import velqor, and the verdicts are checked.
                if on_cluster() != expected:
                    sys.exit(f"{workers} x {threads}: the cluster's verdicts differ from the tool's")
                best, worst = best_and_worst(on_cluster, args.repeat)
            # Right after, for the same load on the machine.
            names = pieces_of(workers * threads)
            procs, _ = best_and_worst(lambda: processes(names), args.repeat)
            print(f"| {workers} worker{'s' if workers > 1 else ''} × {threads} thread{'s' if threads > 1 else ''} "
                  f"| {n / best:,.0f} ({n / worst:,.0f}) | {base / best:.2f} | {n / procs:,.0f} | {procs / best:.2f} |")
            sys.stdout.flush()
        print()
        print(f"load average {os.getloadavg()[0]:.1f} at the end")


if __name__ == "__main__":
    main()
