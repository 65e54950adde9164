"""generate_key, address_of and sign_message: their forms, errors, and the
secret kept out of sight."""

import pickle

import pytest

import velqor
from conftest import WIF

A = velqor.AddressType
N = velqor.Network


@pytest.mark.parametrize("network,compressed,wif_first,address_first",
                         [(N.MAIN, True, "KL", "1"), (N.TEST, True, "c", "mn"),
                          (N.MAIN, False, "5", "1"), ("test", False, "9", "mn")])
def test_generate_key_for_each_network_and_form(network, compressed, wif_first, address_first):
    key = velqor.generate_key(network=network, compressed=compressed)
    assert key.wif[0] in wif_first and key.address[0] in address_first
    assert key.network is N(network) if isinstance(network, str) else network
    assert key.compressed is compressed
    assert len(key.public_key) == (66 if compressed else 130)
    assert velqor.address_of(key.wif) == key.address
    sig = velqor.sign_message("m", key.wif)
    assert velqor.verify_message("m", sig, key.address).valid


def test_the_private_key_is_not_in_repr_and_does_not_pickle():
    key = velqor.generate_key()
    assert key.wif not in repr(key) and key.wif not in str(key)
    assert key.address in repr(key)
    with pytest.raises(TypeError):
        pickle.dumps(key)


def test_address_of_each_type_and_a_bytearray_key():
    assert velqor.address_of(WIF, A.P2WPKH) == "bc1q9vza2e8x573nczrlzms0wvx3gsqjx7vavgkx0l"
    key = bytearray(WIF.encode())
    assert velqor.address_of(key, "p2wpkh") == velqor.address_of(WIF, A.P2WPKH)
    assert velqor.address_of(WIF, "P2TR").startswith("bc1p")


def test_bad_keys_names_and_formats_raise():
    cases = [
        (lambda: velqor.sign_message("m", "not a key"), velqor.MalformedInput),
        (lambda: velqor.address_of("5" * 51), velqor.MalformedInput),
        (lambda: velqor.sign_message("m", WIF, type="p2pk"), velqor.MalformedInput),
        (lambda: velqor.sign_message("m", WIF, format="bip999"), velqor.MalformedInput),
        (lambda: velqor.sign_message("m", WIF, type=A.P2TR, format="compact"),
         velqor.Unsupported),
        (lambda: velqor.sign_message("m", WIF, type=A.P2WSH), velqor.Unsupported),
        (lambda: velqor.generate_key(network="moon"), velqor.MalformedInput),
        # A key in the place of a name is not shown back.
        (lambda: velqor.sign_message("m", "p2wpkh", type=WIF), velqor.MalformedInput),
        (lambda: velqor.generate_key(network=WIF), velqor.MalformedInput),
        (lambda: velqor.sign_message("m", 42), TypeError),
        (lambda: velqor.address_of(WIF, type=3), TypeError),
    ]
    for call, exception in cases:
        with pytest.raises(exception) as raised:
            call()
        if issubclass(exception, velqor.Error):
            assert WIF not in str(raised.value)
    assert issubclass(velqor.MalformedInput, ValueError)


def test_taproot_signs_bip322_by_default():
    sig = velqor.sign_message("m", WIF, type=A.P2TR)
    r = velqor.verify_message("m", sig, velqor.address_of(WIF, A.P2TR))
    assert r.format is velqor.SignatureFormat.BIP322_SIMPLE


def test_help_and_version_read_well():
    assert velqor.__version__.count(".") == 2
    assert velqor.verify_message.__doc__.startswith("verify_message(message, signature, address)")
    assert "GIL" in velqor.verify_many.__doc__
    assert velqor.Result.__module__ == "velqor" and velqor.State.__module__ == "velqor"
