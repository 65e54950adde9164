#!/usr/bin/python3
"""The README's recipe without Python on the hosts: `velqor verify --batch -`
as a filter under GNU parallel --pipe, here on this machine alone (the
sshlogin ":"). The pieces number their lines each from 1; the ids join them
back, and every verdict is the one of a single run over the whole input.

Usage: parallel_recipe_test.py TOOL. Exit status 77 (skipped) without GNU parallel.
"""

import collections
import json
import os
import shutil
import subprocess
import sys
import tempfile

TIMEOUT = 120


def run(*args, **kwargs):
    return subprocess.run(args, capture_output=True, check=True, timeout=TIMEOUT, **kwargs).stdout


def main(tool):
    if not shutil.which("parallel"):
        print("skipped: GNU parallel is not installed (apt-get install -y parallel)")
        return 77
    with tempfile.TemporaryDirectory() as where:
        key = os.path.join(where, "key.wif")
        run(tool, "generate", "--key-file", key)
        address = json.loads(run(tool, "address", "--key-file", key, "--json"))["P2WPKH"]
        rows = []
        for n in range(4):
            message = f"message {n}"
            signature = run(tool, "sign", "--message", message, "--key-file", key, "--type", "p2wpkh",
                            "--format", "bip322").decode().strip()
            rows.append({"message": message, "signature": signature, "address": address})
            rows.append({"message": message + "!", "signature": signature, "address": address})
        rows.append({"message": "no signature", "address": address})
        lines = [json.dumps({"id": f"{copy}-{k}", **row}) for copy in range(40) for k, row in enumerate(rows)]
        data = ("\n".join(lines) + "\n").encode()

        single = {}
        for out in run(tool, "verify", "--batch", "-", "--threads", "1", input=data).splitlines():
            record = json.loads(out)
            del record["line"]
            single[record["id"]] = record

        # Pieces of about 2 kB, three jobs at a time, kept in input order.
        joined = run("parallel", "--pipe", "--block", "2k", "-k", "--sshlogin", "3/:",
                     tool, "verify", "--batch", "-", "--threads", "1", input=data).splitlines()
        records = [json.loads(out) for out in joined]
        failures = []
        ids = collections.Counter(r["id"] for r in records)
        if sorted(ids) != sorted(single) or set(ids.values()) != {1}:
            failures.append("the ids of the verdicts are not those of the input, each once")
        if [r["id"] for r in records] != [json.loads(line)["id"] for line in lines]:
            failures.append("-k did not keep the input order")
        if max(r["line"] for r in records) >= len(lines):
            failures.append("the input was not cut into pieces")
        for r in records:
            line = r.pop("line")
            if single.get(r["id"]) != r:
                failures.append(f"the verdict of {r['id']} (line {line} of its piece) differs: {r}")
        for f in failures:
            print(f, file=sys.stderr)
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
