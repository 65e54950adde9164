"""velqor: Bitcoin signed messages for every address type, on velqor's own
secp256k1 engine.

Verify::

    import velqor
    r = velqor.verify_message("Meet me at noon.", signature, address)
    if r.valid:
        print(r.type, r.format)          # AddressType.P2WPKH SignatureFormat.BIP322_SIMPLE
    else:
        print(r.state, r.error)          # State.INVALID, and why
    r.raise_for_state()                  # or have the state as an exception

Verify many on every core, in input order, with the GIL released::

    results = velqor.verify_many(items, threads=0)

Sign and make keys::

    key = velqor.generate_key()
    sig = velqor.sign_message("hello", key.wif, type=velqor.AddressType.P2WPKH)

A result's state is the tool's (``velqor verify --json``): VALID, INVALID,
INCONCLUSIVE or MALFORMED, and ``Result.as_dict()`` gives the tool's fields.
Exceptions: ``velqor.Error`` and below it ``InvalidSignature``,
``Inconclusive``, ``MalformedInput`` (also a ``ValueError``) and
``Unsupported``.
"""

from ._types import (
    AddressType,
    Error,
    Inconclusive,
    InvalidSignature,
    MalformedInput,
    Network,
    SignatureFormat,
    State,
    Unsupported,
)
from ._velqor import (
    KeyPair,
    Result,
    __version__,
    address_of,
    generate_key,
    sign_message,
    verify_lines,
    verify_many,
    verify_message,
)

for _obj in (KeyPair, Result, address_of, generate_key, sign_message, verify_lines,
             verify_many, verify_message):
    # velqor's own names in repr, help() and pickle.
    _obj.__module__ = __name__
del _obj

__all__ = [
    "AddressType",
    "Error",
    "Inconclusive",
    "InvalidSignature",
    "KeyPair",
    "MalformedInput",
    "Network",
    "Result",
    "SignatureFormat",
    "State",
    "Unsupported",
    "__version__",
    "address_of",
    "generate_key",
    "sign_message",
    "verify_lines",
    "verify_many",
    "verify_message",
]
