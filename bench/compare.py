"""Runs velqor's benchmarks and its peers' in interleaved rounds and prints the
ratios (velqor's time over the other's; below 1 velqor is faster), each the
median over the rounds of the ratio measured within one round.

    python3 bench/compare.py --bench BUILD/velqor_bench [--electrum-python PY] [--node NODE]

bench/compare.sh builds what this needs and calls it.
"""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

# The same text for every side, of a length a user might sign.
MESSAGE = "The same text for every signer in the benchmark."

# Engine rows: the benchmark pairs Peer/<op>/velqor and Peer/<op>/libsecp256k1.
ENGINE_ROWS = [
    ("BaseMultiply", "k·G to a 33-byte key"),
    ("Sign", "sign a digest (with nonce drawing)"),
    ("Verify", "verify a digest"),
    ("Recover", "recover a public key"),
    ("ParseKey", "parse a 33-byte key (its square root)"),
]
MESSAGE_ROWS = [
    ("SignMessage", "`SignMessage` (WIF and text in, Base64 out)"),
    ("VerifySignature", "`VerifySignature` (text, Base64, address in)"),
]


def run(cmd, **kw):
    res = subprocess.run(cmd, capture_output=True, text=True, **kw)
    if res.returncode != 0:
        sys.exit(f"{' '.join(cmd[:2])} failed:\n{res.stderr[-2000:]}")
    return res.stdout


def engine_round(bench, min_time, with_schnorr):
    """ns per call by benchmark name, and the counters of each benchmark."""
    pattern = "^(Peer|Message)/" + ("|[Ss]chnorr" if with_schnorr else "")
    out = run([bench, f"--benchmark_filter={pattern}", f"--benchmark_min_time={min_time}",
               "--benchmark_format=json"], env=dict(os.environ, VELQOR_BENCH_MESSAGE=MESSAGE))
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
    times, counters = {}, {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("error_occurred"):
            sys.exit(f"{b['name']}: {b.get('error_message')}")
        times[b["name"]] = b["real_time"] * scale[b.get("time_unit", "ns")]
        counters[b["name"]] = {k: v for k, v in b.items() if k.endswith("_ns")}
    return times, counters


def peer_round(cmd, iterations):
    out = run(cmd + [MESSAGE, str(iterations)])
    return {name: float(ns) for name, ns in (line.split() for line in out.splitlines())}


def schnorr_pairs(times, counters):
    """Schnorr rows from benchmarks with "schnorr" in their name, in either style
    of this folder: a pair of benchmarks whose names differ in one component,
    velqor for ours, or one benchmark with a velqor_ns and one other *_ns counter."""
    pairs = {}
    groups = {}
    for name, ns in times.items():
        if "schnorr" not in name.lower():
            continue
        c = counters.get(name, {})
        others = [k for k in c if k != "velqor_ns" and not k.endswith("_only_ns")]
        if "velqor_ns" in c and len(others) == 1:
            pairs[name] = (c["velqor_ns"], c[others[0]])
            continue
        parts = re.split(r"([/_])", name)
        side = [i for i, p in enumerate(parts) if p.lower() == "velqor"]
        key = None
        if side:
            key = "".join(p for i, p in enumerate(parts) if i != side[0]), "ours"
        else:
            for i, p in enumerate(parts):
                if p.lower() in ("libsecp256k1", "secp256k1", "c", "clib"):
                    key = "".join(q for j, q in enumerate(parts) if j != i), "theirs"
        if key:
            groups.setdefault(key[0], {})[key[1]] = ns
    for base, sides in groups.items():
        if len(sides) == 2:
            pairs[base] = (sides["ours"], sides["theirs"])
    return pairs


def schnorr_label(name):
    n = name.lower()
    if "verify" in n:
        return "Schnorr verify (BIP-340)"
    if "sign" in n:
        return "Schnorr sign (BIP-340)"
    return name


def fmt_ratio(values):
    return f"{statistics.median(values):.3f}x" if values else ""


def fmt_us(values):
    return f"{statistics.median(values) / 1000:.1f}" if values else ""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bench", required=True)
    ap.add_argument("--electrum-python")
    ap.add_argument("--node")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--min-time", default="0.3")
    ap.add_argument("--labels", default="{}", help="JSON: column titles of the peers")
    args = ap.parse_args()
    labels = json.loads(args.labels)
    with_schnorr = os.path.exists(os.path.join(ROOT, "velqor", "secp256k1", "schnorr.h"))

    peers = {}
    if args.node:
        peers["node"] = ([args.node, os.path.join(HERE, "peers", "messages.js")], 2000)
    if args.electrum_python:
        peers["electrum"] = ([args.electrum_python, os.path.join(HERE, "peers", "messages.py")], 400)

    ratios = {}  # row key -> column -> [ratio per round]
    times = {}   # row key -> side -> [ns per round]

    def add(row, column, ours, theirs):
        ratios.setdefault(row, {}).setdefault(column, []).append(ours / theirs)
        times.setdefault(row, {}).setdefault("velqor", []).append(ours)
        times[row].setdefault(column, []).append(theirs)

    schnorr_rows = {}
    for r in range(args.rounds):
        print(f"round {r + 1} of {args.rounds}", file=sys.stderr)
        t, c = engine_round(args.bench, args.min_time, with_schnorr)
        for op, _ in ENGINE_ROWS:
            ours, theirs = t.get(f"Peer/{op}/velqor"), t.get(f"Peer/{op}/libsecp256k1")
            if ours and theirs:
                add(op, "c", ours, theirs)
        if with_schnorr:
            for name, (ours, theirs) in schnorr_pairs(t, c).items():
                schnorr_rows[name] = schnorr_label(name)
                add(name, "c", ours, theirs)
        for column, (cmd, iterations) in peers.items():
            p = peer_round(cmd, iterations)
            for op, _ in MESSAGE_ROWS:
                add(op, column, t[f"Message/{op}/velqor"], p[op])

    columns = [("c", labels.get("c", "secp256k1 C library")),
               ("node", labels.get("node", "bitcoinjs-message")),
               ("electrum", labels.get("electrum", "Electrum"))]
    rows = ENGINE_ROWS + sorted(schnorr_rows.items(), key=lambda kv: kv[1]) + MESSAGE_ROWS

    def table(cell, ours_cell):
        lines = ["| operation | velqor | " + " | ".join(t for _, t in columns) + " |",
                 "|---|---|" + "---|" * len(columns)]
        for key, label in rows:
            if key not in times:
                continue
            cells = [cell(key, col) for col, _ in columns]
            lines.append(f"| {label} | {ours_cell(key)} | " + " | ".join(cells) + " |")
        return "\n".join(lines)

    # As the table: a row against one peer gives velqor's ratio and the
    # peer's 1; a row against several gives each peer's ratio in its column.
    def ratio_cell(k, col):
        if col not in ratios[k]:
            return ""
        return "1" if len(ratios[k]) == 1 else fmt_ratio(ratios[k][col])

    def ours_ratio(k):
        return fmt_ratio(next(iter(ratios[k].values()))) if len(ratios[k]) == 1 else ""

    print(f"Ratios, velqor's time over the other's: median of {args.rounds} interleaved rounds\n")
    print(table(ratio_cell, ours_ratio))
    print("\nMedian time per call in µs\n")
    print(table(lambda k, col: fmt_us(times[k].get(col, [])), lambda k: fmt_us(times[k]["velqor"])))
    if with_schnorr and not schnorr_rows:
        print("\n(velqor/secp256k1/schnorr.h exists, but no Schnorr benchmark pair was found)")


if __name__ == "__main__":
    main()
