"""The enums and exceptions of velqor, kept apart from the compiled module so
that it can look them up once when it is imported."""

import enum

__all__ = [
    "AddressType",
    "SignatureFormat",
    "Network",
    "State",
    "Error",
    "InvalidSignature",
    "Inconclusive",
    "MalformedInput",
    "Unsupported",
]


class AddressType(enum.Enum):
    """The type of an address; the value is its name in the tool's output."""

    P2PKH = "P2PKH"
    """Pay to public-key hash: ``1...`` (``m...``/``n...`` on the test network)."""
    P2SH_P2WPKH = "P2SH-P2WPKH"
    """A SegWit key hash nested in a script hash: ``3...`` (``2...``)."""
    P2WPKH = "P2WPKH"
    """Native SegWit key hash: ``bc1q...`` (``tb1q...``)."""
    P2TR = "P2TR"
    """Taproot: ``bc1p...`` (``tb1p...``)."""
    P2SH = "P2SH"
    """A script hash whose spend is not a nested key hash (multisig, any redeem script)."""
    P2WSH = "P2WSH"
    """A witness script hash."""


class SignatureFormat(enum.Enum):
    """The format of a signature; the value is its name in the tool's output."""

    COMPACT = "compact"
    """65 bytes in Base64, with a BIP-137 header."""
    BIP322_SIMPLE = "bip322-simple"
    """BIP-322 simple: a witness stack (``smp`` prefix)."""
    BIP322_FULL = "bip322-full"
    """BIP-322 full: the whole ``to_sign`` transaction (``ful`` prefix)."""
    BIP322_PROOF_OF_FUNDS = "bip322-pof"
    """BIP-322 proof of funds: a finalized PSBT (``pof`` prefix); verified, never signed."""


class Network(enum.Enum):
    """The network a key or address belongs to."""

    MAIN = "main"
    TEST = "test"


class State(enum.Enum):
    """What a check came to; the value is the ``state`` of the tool's output."""

    VALID = "valid"
    """The signature is valid for the message and address."""
    INVALID = "invalid"
    """It was read and checked, and it is not valid."""
    INCONCLUSIVE = "inconclusive"
    """It was read but cannot be checked here: refused only by a rule reserved for
    upgrades (a to_sign version, a witness version, an upgradable NOP...), or a form
    the library does not check."""
    MALFORMED = "malformed"
    """The signature, the address or the message (or the item) does not read."""


class Error(Exception):
    """Base of every exception velqor raises for what it was given.

    ``result`` is the :class:`velqor.Result` of the check when the exception
    comes from :meth:`velqor.Result.raise_for_state`, else ``None``.
    """

    def __init__(self, message, result=None):
        super().__init__(message)
        self.result = result


class InvalidSignature(Error):
    """The signature was checked and is not valid for the message and address."""


class Inconclusive(Error):
    """The signature was read but cannot be checked here (:attr:`State.INCONCLUSIVE`)."""


class MalformedInput(Error, ValueError):
    """An input does not read: a signature, address or message, a WIF key, a type name."""


class Unsupported(Error):
    """A well-formed request the library does not make, such as a compact signature
    for a Taproot address."""


for _cls in (AddressType, SignatureFormat, Network, State, Error, InvalidSignature,
             Inconclusive, MalformedInput, Unsupported):
    # They are velqor's names: repr, help() and pickle name them so.
    _cls.__module__ = "velqor"
del _cls
