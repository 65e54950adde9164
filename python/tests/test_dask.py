"""velqor.dask: batch verification on a real Dask cluster of local processes.

The verdicts of the cluster are held against the tool's own batch run over the
same file (one process, one thread): the same lines, byte for byte. A worker
killed in the middle of a run must cost neither a line nor a repeated one.
"""

import collections
import json
import os
import shutil
import signal
import subprocess
import sys
from pathlib import Path

import pytest

distributed = pytest.importorskip(
    "distributed", reason="python3-distributed is not installed (apt-get install -y python3-distributed)"
)
velqor_dask = pytest.importorskip("velqor.dask", reason="the velqor Python module is not built")

REPO = Path(__file__).resolve().parents[2]
TOOL = os.environ.get("VELQOR_CLI", str(REPO / "build" / "velqor"))
# Generous: the machine may be busy with other builds.
TIMEOUT = 120
# The processes these tests start run in folders of their own: they find the
# package by absolute paths.
os.environ["PYTHONPATH"] = os.pathsep.join(
    os.path.abspath(p) for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p)


def _run(*args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, check=True, timeout=TIMEOUT, **kwargs)


def _sign(key, message, *options):
    return _run(TOOL, "sign", "--message", message, "--key-file", str(key), *options).stdout.strip()


@pytest.fixture(scope="module")
def corpus(tmp_path_factory):
    """One line of each kind the batch meets: valid checks of every address
    type and form, invalid ones, field-level and line-level faults, blanks."""
    if not os.access(TOOL, os.X_OK):
        pytest.skip(f"the velqor tool is not built at {TOOL}")
    where = tmp_path_factory.mktemp("corpus")
    key = where / "key.wif"
    _run(TOOL, "generate", "--key-file", str(key))
    addr = json.loads(_run(TOOL, "address", "--key-file", str(key), "--json").stdout)
    noon = "Meet me at noon."
    binary = b"\xff\x00 not UTF-8"
    (where / "binary").write_bytes(binary)
    binary_sig = _run(
        TOOL, "sign", "--message-file", str(where / "binary"), "--key-file", str(key), "--type", "p2tr"
    ).stdout.strip()
    compact = _sign(key, noon)
    return [
        {"message": noon, "signature": compact, "address": addr["P2PKH"]},
        {"message": "Meet me at one.", "signature": compact, "address": addr["P2PKH"]},
        {"message": noon, "signature": _sign(key, noon, "--type", "p2wpkh", "--format", "bip322"),
         "address": addr["P2WPKH"]},
        {"message_hex": binary.hex(), "signature": binary_sig, "address": addr["P2TR"]},
        {"message": noon,
         "signature": _sign(key, noon, "--type", "p2sh-p2wpkh", "--format", "bip322-full", "--lock-time", "5"),
         "address": addr["P2SH-P2WPKH"]},
        {"message": "Grüße ✓", "signature": " " + _sign(key, "Grüße ✓", "--type", "p2wpkh") + "\t",
         "address": addr["P2WPKH"]},
        {"message": noon, "address": addr["P2PKH"]},
        {"message": noon, "signature": 7, "address": addr["P2PKH"]},
        "   ",
        "this is no JSON",
    ]


def _write_input(path, corpus, copies):
    """copies of the corpus, every object with an id of its own."""
    with open(path, "w", encoding="utf-8") as f:
        for copy in range(copies):
            for k, row in enumerate(corpus):
                if isinstance(row, dict):
                    row = json.dumps({"id": f"{copy}-{k}", **row}, ensure_ascii=False)
                f.write(row + "\n")
    return path


def _tool_batch(path):
    """The single-process run: the tool on one thread."""
    return _run(TOOL, "verify", "--batch", str(path), "--threads", "1").stdout


class Cluster:
    """A scheduler and worker processes started by their commands on 127.0.0.1,
    as on several hosts, with ports the system chooses."""

    def __init__(self, where, workers):
        self.procs = []
        scheduler_file = where / "scheduler.json"
        common = dict(cwd=where, stdout=subprocess.DEVNULL, stderr=open(where / "log", "ab"))
        self.scheduler = subprocess.Popen(
            [shutil.which("dask-scheduler"), "--host", "127.0.0.1", "--port", "0",
             "--dashboard-address", ":0", "--scheduler-file", str(scheduler_file)], **common)
        for n in range(workers):
            self.procs.append(subprocess.Popen(
                [shutil.which("dask-worker"), "--scheduler-file", str(scheduler_file), "--host", "127.0.0.1",
                 "--nthreads", "1", "--no-nanny", "--no-dashboard", "--name", f"w{n}",
                 "--local-directory", str(where / f"w{n}"), "--death-timeout", str(TIMEOUT)], **common))
        # The client waits for the scheduler's file, then for the workers.
        self.client = distributed.Client(scheduler_file=str(scheduler_file), timeout=TIMEOUT)
        self.client.wait_for_workers(workers, timeout=TIMEOUT)

    def pid_of(self):
        """Each worker's address and the process behind it."""
        return self.client.run(os.getpid)

    def close(self):
        self.client.close()
        # Nothing of theirs outlives the test's folder: no need to wait for a
        # graceful end, which a worker missing its scheduler may draw out.
        for p in [*self.procs, self.scheduler]:
            p.kill()
            p.wait()


@pytest.fixture
def cluster(tmp_path):
    if not shutil.which("dask-scheduler") or not shutil.which("dask-worker"):
        pytest.skip("dask-scheduler and dask-worker are not on PATH (apt-get install -y python3-distributed)")
    c = Cluster(tmp_path, workers=3)
    yield c
    c.close()


def test_cluster_verdicts_equal_the_single_process_run(cluster, corpus, tmp_path):
    path = _write_input(tmp_path / "in.jsonl", corpus, copies=30)
    out = tmp_path / "out.jsonl"
    with open(out, "w", encoding="utf-8") as f:
        counts = velqor_dask.verify_files([str(path)], f, cluster.client, block_bytes=2048, timeout=TIMEOUT)
    assert out.read_text(encoding="utf-8") == _tool_batch(path)
    per_copy = {"valid": 5, "invalid": 1, "malformed": 3}
    assert counts == {"lines": 270, "inconclusive": 0, "blank": 30, **{k: 30 * v for k, v in per_copy.items()}}


def test_killed_worker_loses_and_repeats_no_line(cluster, corpus, tmp_path):
    path = _write_input(tmp_path / "in.jsonl", corpus, copies=800)
    blocks = velqor_dask.split_files([str(path)], block_bytes=8192)
    results = velqor_dask.verify_blocks(cluster.client, blocks, timeout=TIMEOUT)
    text = next(results).text
    # The first block is in: the others are running or held by the workers.
    # The one with the most of them goes.
    busy = collections.Counter()
    for where in (cluster.client.has_what(), cluster.client.processing()):
        for worker, keys in where.items():
            busy[worker] += len(keys)
    victim, held = busy.most_common(1)[0]
    assert held > 0
    pid = cluster.pid_of()[victim]
    os.kill(pid, signal.SIGKILL)
    next(p for p in cluster.procs if p.pid == pid).wait(timeout=TIMEOUT)
    text += "".join(more.text for more in results)

    records = [json.loads(line) for line in text.splitlines()]
    ids = collections.Counter(r["id"] for r in records if "id" in r)
    assert len(ids) == 800 * 8 and set(ids.values()) == {1}
    assert [r["line"] for r in records] == [n + 1 for n in range(800 * 10) if n % 10 != 8]
    assert text == _tool_batch(path)


def test_bag_of_lines_gives_the_verdicts_without_line_numbers(cluster, corpus, tmp_path):
    import dask.bag

    path = _write_input(tmp_path / "in.jsonl", corpus, copies=20)
    bag = dask.bag.read_text(str(path), blocksize=1500)
    assert bag.npartitions > 3
    records = cluster.client.compute(velqor_dask.verify_bag(bag)).result(timeout=TIMEOUT)
    expected = [json.loads(line) for line in _tool_batch(path).splitlines()]
    for r in expected:
        del r["line"]
    assert records == expected


@pytest.mark.parametrize("block_bytes", [1, 7, 100, 1 << 20])
def test_blocks_number_lines_across_files_as_one_input(tmp_path, block_bytes):
    # A file without a last line feed, an empty file and blank lines in between.
    texts = [b'{"id":1}\n\n{"id":2}', b"", b'  \n{"id":3}\n{"id":4}\n\n']
    paths = []
    for n, text in enumerate(texts):
        paths.append(tmp_path / f"part-{n}.jsonl")
        paths[-1].write_bytes(text)
    blocks = velqor_dask.split_files([str(tmp_path / "part-*.jsonl")], block_bytes)
    lines = []
    for block in blocks:
        with open(block.path, "rb") as f:
            f.seek(block.start)
            data = f.read(block.size)
        lines.extend((block.first_line + i, line) for i, line in enumerate(data.splitlines()))
    assert [(n, json.loads(t)["id"]) for n, t in lines if t.strip()] == [(1, 1), (3, 2), (5, 3), (6, 4)]
    assert sum(b.size for b in blocks) == sum(len(t) for t in texts)


def test_changed_file_is_refused_not_misnumbered(tmp_path):
    path = tmp_path / "in.jsonl"
    path.write_bytes(b'{"id":1}\n{"id":2}\n')
    blocks = velqor_dask.split_files([str(path)], block_bytes=4)
    path.write_bytes(b'{"id":0}\n{"id":1}\n{"id":2}\n')
    with pytest.raises(velqor_dask.InputError, match="changed while it was read"):
        velqor_dask.verify_block(blocks[0])
    path.unlink()
    with pytest.raises(velqor_dask.InputError, match="cannot read .*: No such file or directory"):
        velqor_dask.verify_block(blocks[0])


def test_missing_input_is_named_before_any_cluster_starts(tmp_path):
    with pytest.raises(FileNotFoundError, match="no file matches 'no-such-\\*.jsonl'"):
        velqor_dask.split_files(["no-such-*.jsonl"])
    done = subprocess.run([sys.executable, "-m", "velqor.dask", "no-such.jsonl"], cwd=tmp_path,
                          capture_output=True, text=True, timeout=TIMEOUT)
    assert (done.returncode, done.stdout, done.stderr) == (4, "", "velqor.dask: no file matches 'no-such.jsonl'\n")


@pytest.mark.parametrize(
    "line, error",
    [
        (b'{"message":"a","signature":"b","address":"c","address":"d"}', 'field "address" given twice'),
        (b'{"id":1,"id":2,"message":"a","signature":"b","address":"c"}', 'field "id" given twice'),
        (b'{"message":"a","signature":"b","address":"c","id":NaN}', "invalid number NaN"),
        (b'{"message":"\xff"}', "bad JSON at offset 12: invalid UTF-8"),
        (b"[1, 2]", "bad JSON at offset 0: expected an object"),
        (b'{"message":', "bad JSON at offset 11: Expecting value"),
        (b'"' + b"x" * (1 << 20) + b'"', "line longer than 1048576 bytes"),
        (b'{"id":' + b"[" * 100000 + b"]" * 100000 + b"}", "bad JSON: nesting too deep"),
    ],
)
def test_lines_that_do_not_read_are_malformed_and_numbered(line, error):
    records, blank = velqor_dask.verdict_records([b"\n", line + b"\n", b""], first_line=10)
    assert blank == 2
    assert records == [{"v": 2, "line": 11, "valid": False, "state": "malformed", "error": error}]


def test_command_writes_the_verdicts_of_its_own_local_cluster(corpus, tmp_path):
    path = _write_input(tmp_path / "in.jsonl", corpus, copies=3)
    done = _run(sys.executable, "-m", "velqor.dask", "--workers", "2", "--block-bytes", "512", str(path), cwd=tmp_path)
    assert done.stdout == _tool_batch(path)
    assert done.stderr.splitlines()[-1] == (
        "velqor.dask: lines 27, valid 15, invalid 3, inconclusive 0, malformed 9, blank 3"
    )
