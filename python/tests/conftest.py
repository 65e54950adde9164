"""Shared inputs of the Python tests: the published vectors and the tool,
whose paths the build passes in (ctest sets them)."""

import json
import os
import pathlib

import pytest

import velqor

VECTORS = pathlib.Path(
    os.environ.get("VELQOR_VECTORS_DIR", pathlib.Path(__file__).parents[2] / "tests" / "vectors"))

# The main-network key of the BIP-322 vectors.
WIF = "L3VFeEujGtevx9w18HD1fhRbCH67Az2dpCymeRE1SoPK6XQtaN2k"


def load(name):
    return json.loads((VECTORS / name).read_text())


@pytest.fixture(scope="session")
def signed():
    """One valid (message, signature, address) per key address type."""
    message = "Meet me at noon."
    out = {}
    for t in (velqor.AddressType.P2PKH, velqor.AddressType.P2SH_P2WPKH,
              velqor.AddressType.P2WPKH, velqor.AddressType.P2TR):
        out[t] = (message, velqor.sign_message(message, WIF, type=t),
                  velqor.address_of(WIF, t))
    return out


@pytest.fixture(scope="session")
def cli():
    path = os.environ.get("VELQOR_CLI")
    if not path:
        pytest.skip("VELQOR_CLI is not set (ctest sets it to the tool)")
    return path
