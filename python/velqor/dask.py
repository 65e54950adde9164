"""Batch verification of signed messages on a Dask cluster.

The input is the tool's batch line format (``velqor verify --batch``): one JSON
object a line with ``"message"`` (or ``"message_hex"``), ``"signature"``,
``"address"`` and any ``"id"``. The lines of files are cut into blocks, each
block is verified on a worker by :func:`velqor.verify_lines` (the tool's own
reading and checks, in C++), and the verdicts come back in input order exactly
as the tool writes them: ``"v"``, ``"line"``, the ``"id"`` when the line had
one, then the fields of :meth:`velqor.Result.as_dict`. The lines of a Dask bag
are read by Python's ``json`` and checked by :func:`velqor.verify_many`.

Dask recomputes the blocks of a worker that is lost. The verdicts are written
by the calling process from the results it gathers, never by the workers, so a
lost worker neither loses a line nor writes one twice.

From the shell, with a scheduler running on HOST (``dask-scheduler``) and
workers attached to it (``dask-worker tcp://HOST:8786``)::

    python3 -m velqor.dask --scheduler tcp://HOST:8786 'signatures-*.jsonl' > verdicts.jsonl

The files must be readable at the same path by this process and by every
worker (a shared file system); without ``--scheduler`` a cluster of local
worker processes is started.
"""

from __future__ import annotations

import argparse
import collections
import contextlib
import glob
import hashlib
import json
import os
import sys
from collections.abc import Iterable, Iterator, Mapping
from typing import IO, Any, NamedTuple

import velqor

__all__ = [
    "Block",
    "BlockVerdicts",
    "InputError",
    "split_files",
    "verify_block",
    "verify_blocks",
    "verify_files",
    "verify_bag",
    "verdict_records",
    "format_record",
    "main",
]

# The version of the tool's batch line format that the records carry as "v".
LINE_FORMAT_VERSION = 2
# The tool's limit on a line (without its line feed); a longer one is malformed.
MAX_LINE_BYTES = 1 << 20
# About a thousand lines of a few hundred bytes, a tenth of a second of one
# thread's work: a hundred times a scheduler round trip, and little to redo
# when a worker is lost.
DEFAULT_BLOCK_BYTES = 1 << 18
# The fields whose second appearance would make a line mean two things.
_FIELDS = ("message", "message_hex", "signature", "address", "id")
_STATES = ("valid", "invalid", "inconclusive", "malformed")


class Block(NamedTuple):
    """A run of whole lines of one file: ``size`` bytes from ``start``, the
    first of them line ``first_line`` of the input (counting from 1), and
    the digest of those bytes when the file was cut."""

    path: str
    start: int
    size: int
    first_line: int
    digest: bytes


class InputError(OSError):
    """A block that cannot be read as it was when its file was cut."""


class _Malformed(Exception):
    pass


def _reject_constant(name: str) -> Any:
    raise _Malformed(f"invalid number {name}")


def _object_once(pairs: list[tuple[str, Any]]) -> dict[str, Any]:
    obj: dict[str, Any] = {}
    for key, value in pairs:
        if key in obj and key in _FIELDS:
            raise _Malformed(f'field "{key}" given twice')
        obj[key] = value
    return obj


def _parse(line: str | bytes) -> dict[str, Any]:
    """The object of one line, or _Malformed with the reason."""
    if isinstance(line, bytes):
        if len(line) > MAX_LINE_BYTES:
            raise _Malformed(f"line longer than {MAX_LINE_BYTES} bytes")
        try:
            line = line.decode("utf-8")
        except UnicodeDecodeError as e:
            raise _Malformed(f"bad JSON at offset {e.start}: invalid UTF-8") from None
    elif len(line) > MAX_LINE_BYTES // 4 and len(line.encode("utf-8", "surrogatepass")) > MAX_LINE_BYTES:
        raise _Malformed(f"line longer than {MAX_LINE_BYTES} bytes")
    body = line.lstrip(" \t\r\n")
    if not body.startswith("{"):
        raise _Malformed(f"bad JSON at offset {len(line) - len(body)}: expected an object")
    try:
        obj = json.loads(line, object_pairs_hook=_object_once, parse_constant=_reject_constant)
    except json.JSONDecodeError as e:
        raise _Malformed(f"bad JSON at offset {e.pos}: {e.msg}") from None
    except RecursionError:
        # A line of nested brackets must cost its own verdict, not the block.
        raise _Malformed("bad JSON: nesting too deep") from None
    for key in ("signature", "address"):
        # What a paste adds around them; never the message's.
        if isinstance(obj.get(key), str):
            obj[key] = obj[key].strip(" \t\r\n")
    return obj


def _is_blank(line: str | bytes) -> bool:
    return not line.strip(b" \t\r\n" if isinstance(line, bytes) else " \t\r\n")


def _without_line_feed(line: str | bytes) -> str | bytes:
    end = b"\n" if isinstance(line, bytes) else "\n"
    return line[:-1] if line.endswith(end) else line


def _verdicts(
    lines: Iterable[str | bytes | Mapping[str, Any]], first_line: int | None, threads: int
) -> tuple[list[tuple[dict[str, Any], Any]], int]:
    """Each verdict's head ("v", "line", "id") with the Result of its check or
    the malformed record of a line that did not read, and the blank lines."""
    heads: list[dict[str, Any]] = []
    items: list[Mapping[str, Any]] = []
    # The records of the lines that did not read, by their place in heads.
    refused: dict[int, dict[str, Any]] = {}
    blank = 0
    for n, line in enumerate(lines):
        head: dict[str, Any] = {"v": LINE_FORMAT_VERSION}
        if first_line is not None:
            head["line"] = first_line + n
        if isinstance(line, Mapping):
            obj: Mapping[str, Any] = line
        else:
            line = _without_line_feed(line)
            if _is_blank(line):
                blank += 1
                continue
            try:
                obj = _parse(line)
            except _Malformed as e:
                refused[len(heads)] = {"valid": False, "state": "malformed", "error": str(e)}
                heads.append(head)
                continue
        if "id" in obj:
            head["id"] = obj["id"]
        heads.append(head)
        items.append(obj)
    results = iter(velqor.verify_many(items, threads=threads)) if items else iter(())
    return [(head, refused[i] if i in refused else next(results)) for i, head in enumerate(heads)], blank


def verdict_records(
    lines: Iterable[str | bytes | Mapping[str, Any]], first_line: int | None = None, threads: int = 1
) -> tuple[list[dict[str, Any]], int]:
    """Verifies lines of the batch format in this process.

    Gives the verdict records in input order and the number of lines of
    blanks alone, which are skipped. A line may also be a mapping already
    read. With ``first_line`` the records carry their line number. A line
    that does not read gets a record of state ``malformed`` with the reason.
    """
    verdicts, blank = _verdicts(lines, first_line, threads)
    records = [{**head, **(v if isinstance(v, dict) else v.as_dict())} for head, v in verdicts]
    return records, blank


def _expand(paths: Iterable[str]) -> list[str]:
    """Each name as it is if it names a file, else its glob's matches in order."""
    found: list[str] = []
    for name in paths:
        if os.path.exists(name):
            found.append(name)
            continue
        matches = sorted(glob.glob(name))
        if not matches:
            raise FileNotFoundError(f"no file matches {name!r}")
        found.extend(matches)
    return found


def _digest(data: bytes) -> bytes:
    return hashlib.blake2b(data, digest_size=16).digest()


def split_files(paths: Iterable[str], block_bytes: int = DEFAULT_BLOCK_BYTES) -> list[Block]:
    """Cuts files (or the matches of glob patterns) into blocks of whole lines.

    Reads each file once to find where its lines end and to number them; the
    lines are numbered across the files in the order given, each file's last
    line ending with its file.
    """
    if block_bytes < 1:
        raise ValueError("block_bytes must be at least 1")
    blocks: list[Block] = []
    line = 1
    for path in _expand(paths):
        with open(path, "rb") as f:
            start = 0
            while True:
                data = f.read(block_bytes)
                if not data:
                    break
                if not data.endswith(b"\n"):
                    data += f.readline()
                lines = data.count(b"\n") + (0 if data.endswith(b"\n") else 1)
                blocks.append(Block(os.path.abspath(path), start, len(data), line, _digest(data)))
                start += len(data)
                line += lines
    return blocks


class BlockVerdicts(NamedTuple):
    """The verdict lines of a block as the tool writes them, and their counts:
    ``lines``, one per state, ``blank``."""

    text: str
    counts: dict[str, int]


def verify_block(block: Block, threads: int = 1) -> BlockVerdicts:
    """Verifies one block. The worker writes the verdict lines itself, so
    that the process gathering them has only text to pass on."""
    try:
        with open(block.path, "rb") as f:
            f.seek(block.start)
            data = f.read(block.size)
    except OSError as e:
        raise InputError(f"cannot read {block.path}: {e.strerror or e}") from None
    # The lines were numbered when the file was cut; a file that changed
    # since would give verdicts under the wrong line numbers.
    if _digest(data) != block.digest:
        raise InputError(f"{block.path} changed while it was read")
    # The tool's own reading and verdict lines, in C++ with the GIL released.
    text, counts = velqor.verify_lines(data, block.first_line, threads)
    return BlockVerdicts(text, counts)


def verify_blocks(
    client: Any,
    blocks: list[Block],
    threads: int = 1,
    window: int | None = None,
    timeout: float | None = None,
) -> Iterator[BlockVerdicts]:
    """Verifies blocks on the client's cluster, giving their verdicts in order.

    At most ``window`` blocks (by default twice the cluster's threads, at
    least 4) are submitted ahead of the one being taken, so that neither the
    workers nor this process hold more than that many blocks' verdicts. A
    cluster without workers waits for some; ``timeout`` (seconds for one
    block) bounds that wait.
    """
    if window is None:
        window = max(4, 2 * sum(client.nthreads().values()))
    pending: collections.deque[Any] = collections.deque()
    ahead = iter(blocks)

    def submit_next() -> bool:
        block = next(ahead, None)
        if block is not None:
            pending.append(client.submit(verify_block, block, threads, pure=True))
        return block is not None

    while len(pending) < window and submit_next():
        pass
    while pending:
        future = pending.popleft()
        result = future.result(timeout=timeout)
        future.release()
        submit_next()
        yield result


def format_record(record: Mapping[str, Any]) -> str:
    """One record as the tool writes it: compact JSON, UTF-8, a line feed."""
    return json.dumps(record, ensure_ascii=False, separators=(",", ":")) + "\n"


def verify_files(
    paths: Iterable[str],
    output: IO[str],
    client: Any,
    threads: int = 1,
    block_bytes: int = DEFAULT_BLOCK_BYTES,
    timeout: float | None = None,
) -> dict[str, int]:
    """Verifies files of the batch format on the client's cluster.

    Writes one verdict line per input line to ``output`` in input order and
    gives the counts: ``lines`` (verdicts written), one per state, ``blank``.
    ``timeout`` bounds the wait for one block, as in :func:`verify_blocks`.
    """
    counts = _new_counts()
    _write(verify_blocks(client, split_files(paths, block_bytes), threads, timeout=timeout), output, counts)
    return counts


def _new_counts() -> dict[str, int]:
    return dict.fromkeys(("lines", *_STATES, "blank"), 0)


def _write(results: Iterable[BlockVerdicts], output: IO[str], counts: dict[str, int]) -> None:
    """Writes the verdicts in order, adding to counts as they go."""
    for verdicts in results:
        output.write(verdicts.text)
        for key, n in verdicts.counts.items():
            counts[key] += n
    output.flush()


def _bag_partition(lines: Iterable[Any], threads: int) -> list[dict[str, Any]]:
    return verdict_records(lines, None, threads)[0]


def verify_bag(lines: Any, threads: int = 1) -> Any:
    """A Dask bag of verdict records from a bag of batch lines (or of mappings).

    A bag does not know where its items stood in a file, so the records have
    no ``"line"``: give the input lines ``"id"``s to join the verdicts to them.
    """
    return lines.map_partitions(_bag_partition, threads)


def _summary(counts: Mapping[str, int]) -> str:
    states = ", ".join(f"{s} {counts[s]}" for s in _STATES)
    return f"velqor.dask: lines {counts['lines']}, {states}, blank {counts['blank']}\n"


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(
        prog="python3 -m velqor.dask",
        description="Verify files of velqor's batch line format on a Dask cluster; "
        "the verdicts go to standard output in input order.",
    )
    parser.add_argument("files", nargs="+", metavar="FILE", help="a file or a glob pattern")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS", help="the scheduler, tcp://HOST:8786")
    where.add_argument("--scheduler-file", metavar="FILE", help="the file dask-scheduler wrote")
    where.add_argument(
        "--workers", type=int, metavar="N", help="local worker processes to start (default: one per core)"
    )
    parser.add_argument(
        "--threads", type=int, default=1, metavar="N", help="velqor threads per block (default 1)"
    )
    parser.add_argument("--block-bytes", type=int, default=DEFAULT_BLOCK_BYTES, metavar="N")
    parser.add_argument("-o", "--output", metavar="FILE", help="write the verdicts here, not to standard output")
    args = parser.parse_args(argv)
    if args.threads < 0 or args.block_bytes < 1 or (args.workers is not None and args.workers < 1):
        parser.error("--threads needs 0 or more, --block-bytes and --workers 1 or more")

    from distributed import Client, LocalCluster

    try:
        blocks = split_files(args.files, args.block_bytes)
    except OSError as e:
        sys.stderr.write(f"velqor.dask: {e}\n")
        return 4
    counts = _new_counts()
    status = 0
    with contextlib.ExitStack() as stack:
        try:
            if args.scheduler or args.scheduler_file:
                client = Client(args.scheduler, scheduler_file=args.scheduler_file)
            else:
                cluster = LocalCluster(
                    n_workers=args.workers or os.cpu_count() or 1,
                    threads_per_worker=1,
                    processes=True,
                    dashboard_address=None,
                )
                stack.enter_context(cluster)
                client = Client(cluster)
            stack.enter_context(client)
        except (OSError, TimeoutError) as e:
            sys.stderr.write(f"velqor.dask: no cluster: {e}\n")
            return 1
        try:
            out = (
                stack.enter_context(open(args.output, "w", encoding="utf-8"))
                if args.output
                else sys.stdout
            )
            _write(verify_blocks(client, blocks, args.threads), out, counts)
        except InputError as e:
            sys.stderr.write(f"velqor.dask: {e}\n")
            status = 4
        except OSError as e:
            sys.stderr.write(f"velqor.dask: cannot write the verdicts: {e}\n")
            status = 1
        except Exception as e:  # the cluster's own failures, such as a block that kills workers
            sys.stderr.write(f"velqor.dask: {type(e).__name__}: {e}\n")
            status = 1
    sys.stderr.write(_summary(counts))
    return status


if __name__ == "__main__":
    # Run as velqor.dask, not as __main__, so that the workers find the
    # functions they are sent by their module's name.
    from velqor.dask import main as _main

    sys.exit(_main())
