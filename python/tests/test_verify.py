"""verify_message: the published vectors, every state and its exception, and
the tool's JSON for the same check."""

import json
import pickle
import subprocess

import pytest

import velqor
from conftest import WIF, load

A = velqor.AddressType
F = velqor.SignatureFormat
S = velqor.State

# The vectors' type names and the address type a check reports for them.
VECTOR_TYPES = {
    "p2pkh": A.P2PKH, "p2sh-p2wpkh": A.P2SH_P2WPKH, "p2wpkh": A.P2WPKH, "p2tr": A.P2TR,
    "p2tr-time-lock": A.P2TR, "p2sh-multisig-2of2": A.P2SH, "p2sh-p2wsh-multisig-2of2": A.P2SH,
    "p2wsh-multisig-2of2": A.P2WSH, "p2wsh-multisig-3of3": A.P2WSH, "p2wsh-time-lock": A.P2WSH,
}
FORMATS = {"simple": F.BIP322_SIMPLE, "full": F.BIP322_FULL,
           "proof_of_funds": F.BIP322_PROOF_OF_FUNDS}


def official():
    for name in ("basic-test-vectors.json", "generated-test-vectors.json"):
        v = load("bip322-v2/" + name)
        for kind, fmt in FORMATS.items():
            for case in v.get(kind, []):
                for sig in case["bip322_signatures"]:
                    yield pytest.param(case, sig, fmt, id=f"{name[:5]}-{kind}-{case['type']}")


@pytest.mark.parametrize("case,signature,fmt", official())
def test_official_vectors_verify_with_their_type_format_and_time(case, signature, fmt):
    r = velqor.verify_message(case["message"], signature, case["address"])
    assert r.valid, r.error
    assert r.state is S.VALID and r.error is None
    assert r.type is VECTOR_TYPES[case["type"]]
    assert r.format is fmt
    if fmt is not F.BIP322_SIMPLE:
        assert (r.lock_time, r.sequence) == (case["lock_time"], case["sequence"])
    assert bool(r.funds) == (fmt is F.BIP322_PROOF_OF_FUNDS)


@pytest.mark.parametrize("case", load("bip322-v2/basic-test-vectors.json")["error"],
                         ids=lambda c: c["description"])
def test_official_refusals_are_results_not_exceptions(case):
    r = velqor.verify_message(case["message"], case["signature"], case["address"])
    assert not r.valid
    assert r.state in (S.INVALID, S.MALFORMED)
    assert r.type is None and r.format is None and r.lock_time is None and r.sequence is None
    assert r.error


SIGNABLE = [(t, f) for t in (A.P2PKH, A.P2SH_P2WPKH, A.P2WPKH, A.P2TR)
            for f in (F.COMPACT, F.BIP322_SIMPLE, F.BIP322_FULL)
            if not (t is A.P2TR and f is F.COMPACT)
            and not (t in (A.P2PKH, A.P2SH_P2WPKH) and f is F.BIP322_SIMPLE)]


@pytest.mark.parametrize("t,f", SIGNABLE, ids=lambda x: x.name)
def test_signed_for_each_type_and_format_verifies_as_signed(t, f):
    sig = velqor.sign_message("m", WIF, type=t, format=f)
    r = velqor.verify_message("m", sig, velqor.address_of(WIF, t))
    assert (r.state, r.type, r.format) == (S.VALID, t, f)
    assert velqor.verify_message("n", sig, velqor.address_of(WIF, t)).state is S.INVALID


def test_full_signature_carries_its_time_and_age():
    sig = velqor.sign_message("m", WIF, type="p2wpkh", format="bip322-full", version=2,
                              lock_time=500, sequence=7)
    r = velqor.verify_message("m", sig, velqor.address_of(WIF, A.P2WPKH))
    assert (r.valid, r.lock_time, r.sequence) == (True, 500, 7)


def test_bytes_message_is_its_str_in_utf8_and_other_bytes_verify_too():
    text = "prüfe €"
    sig = velqor.sign_message(text, WIF, type=A.P2WPKH)
    address = velqor.address_of(WIF, A.P2WPKH)
    assert velqor.verify_message(text.encode(), sig, address).valid
    assert velqor.verify_message(text, sig, address).valid
    raw = b"\xff\x00\xfe"
    assert velqor.verify_message(raw, velqor.sign_message(raw, WIF), velqor.address_of(WIF)).valid
    assert not velqor.verify_message(text.encode("utf-16-le"), sig, address).valid


def test_blanks_around_signature_and_address_are_dropped_not_the_message(signed):
    message, sig, address = signed[A.P2WPKH]
    assert velqor.verify_message(message, f" {sig}\n", f"\t{address} ").valid
    assert not velqor.verify_message(message + "\n", sig, address).valid


P2WSH = "bc1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3qccfmv3"


def states(signed):
    message, sig, address = signed[A.P2PKH]
    return [
        (S.VALID, (message, sig, address), None),
        (S.INVALID, ("other", sig, address), velqor.InvalidSignature),
        # What the library does not check is inconclusive, as in the tool.
        (S.INCONCLUSIVE, (message, sig, P2WSH), velqor.Inconclusive),
        (S.MALFORMED, (message, "not base64!", address), velqor.MalformedInput),
        (S.MALFORMED, (message, sig, "1\x1b"), velqor.MalformedInput),
        (S.MALFORMED, ("\udc80", sig, address), velqor.MalformedInput),
    ]


def test_every_state_and_its_exception(signed):
    for state, args, exception in states(signed):
        r = velqor.verify_message(*args)
        assert r.state is state, (args, r)
        assert r.valid == (state is S.VALID)
        if exception is None:
            assert r.raise_for_state() is r
            continue
        with pytest.raises(exception) as raised:
            r.raise_for_state()
        assert isinstance(raised.value, velqor.Error)
        assert raised.value.result is r
        assert str(raised.value) == r.error


def test_as_dict_and_to_json_equal_the_tools_json_output(signed, cli):
    for state, (message, sig, address), _ in states(signed):
        if message == "\udc80":
            continue  # the tool reads bytes: no such message there
        r = velqor.verify_message(message, sig, address)
        run = subprocess.run([cli, "verify", "--json", "--address", address, "--signature", sig,
                              "--message", message], capture_output=True, text=True)
        line = run.stdout.rstrip("\n")
        assert json.loads(line) == r.as_dict()
        assert list(json.loads(line)) == list(r.as_dict())
        assert r.to_json() == line
        assert json.dumps(r.as_dict(), separators=(",", ":"), ensure_ascii=False) == line


def test_results_pickle_and_compare_by_their_check(signed):
    for _, args, _ in states(signed):
        r = velqor.verify_message(*args)
        back = pickle.loads(pickle.dumps(r))
        assert back == r and back.as_dict() == r.as_dict() and back.state is r.state
    a, b = velqor.verify_message(*signed[A.P2PKH]), velqor.verify_message(*signed[A.P2WPKH])
    assert a != b
    with pytest.raises(TypeError):
        hash(a)


def test_a_non_text_argument_is_a_type_error(signed):
    message, sig, address = signed[A.P2PKH]
    for args in ((1, sig, address), (message, None, address), (message, sig, [address])):
        with pytest.raises(TypeError):
            velqor.verify_message(*args)
