"""Signed messages across implementations: signatures made by Electrum,
bitcoinjs-message and bip322-js verify with the velqor tool, and the tool's
signatures verify with them, for random keys and a few awkward messages.

    python3 tests/interop/interop.py PATH/TO/velqor

Run with a Python that has Electrum. The SegWit and Taproot cases run when the
tool's `sign --help` offers --type; before that, P2PKH alone. Prints one line
per failure and a closing count; exits 1 when anything failed.
"""
import base64
import json
import os
import re
import subprocess
import sys
import tempfile

from electrum import bitcoin, ecc

HERE = os.path.dirname(os.path.abspath(__file__))

MESSAGES = [
    "",
    "Hello, World!",
    "Grüße aus Köln — 日本語のテキスト 🙂",
    "line one\nline two\r\n\ttabbed\n",
    "a" * 253,  # the first length that takes a 3-byte length prefix
    "velqor interop " * 300,
]
COMPRESSED_KEYS = 3
UNCOMPRESSED_KEYS = 1

# Types and formats by the tool's spelling; the detail `velqor verify` prints
# on standard error is compared with letters and digits alone, in capitals.
SEGWIT_TYPES = ["p2sh-p2wpkh", "p2wpkh"]
ELECTRUM_TXIN = {"p2pkh": "p2pkh", "p2sh-p2wpkh": "p2wpkh-p2sh", "p2wpkh": "p2wpkh"}
BITCOINJS_SEGWIT = {"p2sh-p2wpkh": "p2sh(p2wpkh)", "p2wpkh": "p2wpkh"}


def squeeze(text):
    return re.sub(r"[^A-Z0-9]", "", text.upper())


class Tally:
    def __init__(self):
        self.passed = self.failed = 0

    def check(self, ok, what, case=None):
        if ok:
            self.passed += 1
            return
        self.failed += 1
        where = f" [key {case['wif']}, message {case['message']!r:.60}]" if case else ""
        print(f"FAIL {what}{where}")


class Tool:
    def __init__(self, path, workdir):
        self.path = path
        self.workdir = workdir
        self.files = {}
        help_text = self.run(["sign", "--help"]).stdout.decode()
        self.segwit = "--type" in help_text

    def run(self, args, stdin=""):
        return subprocess.run([self.path] + args, input=stdin.encode(), capture_output=True,
                              timeout=60)

    def message_file(self, message):
        """The message as a file, so that it reaches the tool byte for byte."""
        if message not in self.files:
            path = os.path.join(self.workdir, f"message-{len(self.files)}")
            with open(path, "wb") as f:
                f.write(message.encode())
            self.files[message] = path
        return self.files[message]

    def generate(self, uncompressed):
        res = self.run(["generate", "--json"] + (["--uncompressed"] if uncompressed else []))
        if res.returncode != 0:
            sys.exit(f"velqor generate failed: {res.stderr.decode()}")
        return json.loads(res.stdout), res.stdout.decode()

    def sign(self, wif, message, typ=None, fmt=None, extra=()):
        args = ["sign", "--message-file", self.message_file(message)]
        if typ:
            args += ["--type", typ, "--format", fmt]
        args += list(extra)
        res = self.run(args, stdin=wif + "\n")
        if res.returncode != 0:
            return None, res.stderr.decode().strip()
        return res.stdout.decode().strip(), ""

    def verify(self, address, signature, message):
        """(valid, the detail of a valid check, standard error). The verdict is
        `true` alone on standard output with exit status 0; the detail (type
        and format) or the reason is on standard error."""
        res = self.run(["verify", "--address", address, "--signature", signature,
                        "--message-file", self.message_file(message)])
        err = res.stderr.decode().strip()
        ok = res.returncode == 0 and res.stdout.decode() == "true\n"
        return ok, (err.splitlines()[0] if ok and err else ""), err


def node(jobs):
    res = subprocess.run(["node", os.path.join(HERE, "peer.js")], input=json.dumps(jobs).encode(),
                         capture_output=True, cwd=HERE, timeout=300)
    if res.returncode != 0:
        sys.exit(f"peer.js failed: {res.stderr.decode()[-2000:]}")
    results = json.loads(res.stdout)
    assert len(results) == len(jobs)
    return results


def electrum_sign(wif, message):
    _, secret, compressed = bitcoin.deserialize_privkey(wif)
    return base64.b64encode(ecc.ECPrivkey(secret).sign_message(message.encode(), compressed)).decode()


def electrum_verify(address, signature, message):
    try:
        return ecc.verify_message_with_address(address, base64.b64decode(signature), message.encode())
    except Exception as e:  # a refusal of the encoding counts as "does not verify"
        return f"error: {e}"


def electrum_addresses(wif):
    _, secret, compressed = bitcoin.deserialize_privkey(wif)
    pub = ecc.ECPrivkey(secret).get_public_key_hex(compressed=compressed)
    types = ELECTRUM_TXIN if compressed else {"p2pkh": "p2pkh"}
    return {t: bitcoin.pubkey_to_address(txin, pub) for t, txin in types.items()}


def _varint(b, at):
    first = b[at]
    if first < 0xfd:
        return first, at + 1
    size = {0xfd: 2, 0xfe: 4, 0xff: 8}[first]
    return int.from_bytes(b[at + 1:at + 1 + size], "little"), at + 1 + size


def pre20_simple(signature):
    """The pre-2.0 simple form that bip322-js 3.0.0 reads, of the tool's 2.0.0
    signature: the Base64 after "smp", or the witness of a "ful" to_sign."""
    if signature.startswith("smp"):
        return signature[3:]
    if not signature.startswith("ful"):
        return signature
    tx = base64.b64decode(signature[3:])
    at = 4
    assert tx[at:at + 2] == b"\x00\x01", "a signed to_sign has witnesses"
    inputs, at = _varint(tx, at + 2)
    for _ in range(inputs):
        script, at = _varint(tx, at + 36)
        at += script + 4
    outputs, at = _varint(tx, at)
    for _ in range(outputs):
        script, at = _varint(tx, at + 8)
        at += script
    start = at
    items, at = _varint(tx, at)
    for _ in range(items):
        size, at = _varint(tx, at)
        at += size
    return base64.b64encode(tx[start:at]).decode()


def altered(message):
    return message + "."


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    tally = Tally()
    with tempfile.TemporaryDirectory() as workdir:
        tool = Tool(sys.argv[1], workdir)
        print("SegWit and Taproot cases: " + ("on" if tool.segwit else
              "off (the tool's sign has no --type yet)"))

        keys = [tool.generate(False) for _ in range(COMPRESSED_KEYS)]
        keys += [tool.generate(True) for _ in range(UNCOMPRESSED_KEYS)]
        cases = [{"wif": k["Private"], "key": k, "generated": text, "message": m,
                  "compressed": len(k["Pub"]) == 33}
                 for k, text in keys for m in MESSAGES]

        # Addresses: the tool's P2PKH one, and the peers' for every type.
        js_addresses = node([{"op": "addresses", "wif": k["Private"]} for k, _ in keys])
        for (k, text), js in zip(keys, js_addresses):
            el = electrum_addresses(k["Private"])
            tally.check(js.get("p2pkh") == k["Address"] == el["p2pkh"],
                        f"P2PKH address: velqor {k['Address']}, bitcoinjs {js}, Electrum {el}")
            for t in el:
                tally.check(js.get(t) == el[t], f"{t} address: bitcoinjs {js.get(t)}, Electrum {el[t]}")
            if tool.segwit and len(k["Pub"]) == 33:
                for t in ("p2sh-p2wpkh", "p2wpkh", "p2tr"):
                    tally.check(js.get(t, "?") in text,
                                f"velqor generate does not list the {t} address {js.get(t)}")
        for c in cases:
            c["addr"] = js_addresses[[k["Private"] for k, _ in keys].index(c["wif"])]

        # What each peer is asked to sign, and what the tool then checks:
        # (peer, address type, expected format or None for today's output, job).
        plans = []
        for c in cases:
            hexmsg = c["message"].encode().hex()
            plans.append(("Electrum", "p2pkh", "compact", c, None))
            plans.append(("bitcoinjs-message", "p2pkh", "compact", c,
                          {"op": "sign", "peer": "bitcoinjs-message", "wif": c["wif"], "message": hexmsg}))
            if not (tool.segwit and c["compressed"]):
                continue
            for t in SEGWIT_TYPES:
                plans.append(("Electrum", t, "compact", c, None))  # its header 31-34 on a SegWit address
                plans.append(("bitcoinjs-message", t, "compact", c,
                              {"op": "sign", "peer": "bitcoinjs-message", "wif": c["wif"],
                               "message": hexmsg, "segwitType": BITCOINJS_SEGWIT[t]}))
            for t in SEGWIT_TYPES + ["p2tr"]:
                plans.append(("bip322-js", t, "bip322-simple", c,
                              {"op": "sign", "peer": "bip322-js", "wif": c["wif"],
                               "address": c["addr"][t], "message": hexmsg}))
        js_jobs = [p[4] for p in plans if p[4]]
        js_sigs = iter(node(js_jobs))

        # Peers' signatures through velqor verify.
        negative_done = set()
        for peer, t, fmt, c, job in plans:
            sig = electrum_sign(c["wif"], c["message"]) if job is None else next(js_sigs)
            if isinstance(sig, dict):
                tally.check(False, f"{peer} could not sign for {t}: {sig['error']}", c)
                continue
            address = c["addr"][t]
            ok, second, err = tool.verify(address, sig, c["message"])
            tally.check(ok, f"velqor verify of {peer}'s {t} {fmt} signature {sig}: {err}", c)
            if ok and tool.segwit:
                want = squeeze(t)
                tally.check(squeeze(second).startswith(want) and
                            squeeze(fmt.replace("-", " ")) in squeeze(second),
                            f"velqor verify of {peer}'s {t} {fmt} signature says {second!r}", c)
            if (peer, t) not in negative_done:  # once per peer and type: another message fails
                negative_done.add((peer, t))
                bad, _, _ = tool.verify(address, sig, altered(c["message"]))
                tally.check(not bad, f"velqor accepted {peer}'s {t} signature for another message", c)

        # The tool's signatures through the peers.
        checks = []  # (peer, type, case, signature, message)
        for c in cases:
            sig, err = tool.sign(c["wif"], c["message"])
            tally.check(sig is not None, f"velqor sign: {err}", c)
            if sig:
                checks += [("Electrum", "p2pkh", c, sig), ("bitcoinjs-message", "p2pkh", c, sig)]
            if not (tool.segwit and c["compressed"]):
                continue
            for t in SEGWIT_TYPES:
                sig, err = tool.sign(c["wif"], c["message"], t, "compact")
                tally.check(sig is not None, f"velqor sign --type {t} --format compact: {err}", c)
                if sig:
                    checks += [("Electrum", t, c, sig), ("bitcoinjs-message", t, c, sig)]
            for t in SEGWIT_TYPES + ["p2tr"]:
                # Simple is for native SegWit; a nested key hash is signed in full.
                fmt = "bip322-full" if t == "p2sh-p2wpkh" else "bip322-simple"
                sig, err = tool.sign(c["wif"], c["message"], t, fmt)
                tally.check(sig is not None, f"velqor sign --type {t} --format {fmt}: {err}", c)
                if sig:
                    # bip322-js 3.0.0 reads the pre-2.0 unprefixed simple form.
                    checks.append(("bip322-js", t, c, pre20_simple(sig)))
                # The tool's own pre-2.0 form, for verifiers that are not updated yet.
                old, err = tool.sign(c["wif"], c["message"], t, "bip322-simple", ["--unprefixed"])
                tally.check(old is not None,
                            f"velqor sign --type {t} --format bip322-simple --unprefixed: {err}", c)
                if old:
                    checks.append(("bip322-js", t, c, old))
            for t in SEGWIT_TYPES:
                # Electrum's own form on SegWit addresses: the classic compressed header.
                sig, err = tool.sign(c["wif"], c["message"], t, "electrum")
                tally.check(sig is not None, f"velqor sign --type {t} --format electrum: {err}", c)
                if sig:
                    checks.append(("Electrum", t, c, sig))
        # Each check as it is, and once per peer and type with another message.
        seen = set()
        jobs = []
        for peer, t, c, sig in checks:
            jobs.append((peer, t, c, sig, c["message"], True))
            if (peer, t) not in seen:
                seen.add((peer, t))
                jobs.append((peer, t, c, sig, altered(c["message"]), False))
        js = iter(node([{"op": "verify", "peer": peer, "address": c["addr"][t],
                         "message": m.encode().hex(), "signature": sig}
                        for peer, t, c, sig, m, _ in jobs if peer != "Electrum"]))
        for peer, t, c, sig, m, expect in jobs:
            got = electrum_verify(c["addr"][t], sig, m) if peer == "Electrum" else next(js)
            what = "verify" if expect else "refuse (another message)"
            tally.check(got is expect, f"{peer} did not {what} velqor's {t} signature {sig}: {got}", c)

    print(f"{tally.passed} passed, {tally.failed} failed")
    return 1 if tally.failed else 0


if __name__ == "__main__":
    sys.exit(main())
