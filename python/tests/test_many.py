"""verify_many: order, malformed items in their place, threads, the GIL."""

import _thread
import threading
import time

import pytest

import velqor
from conftest import WIF

A = velqor.AddressType
S = velqor.State


def test_results_come_in_input_order_and_equal_single_checks(signed):
    items = []
    for i in range(40):
        message, sig, address = signed[list(signed)[i % len(signed)]]
        items.append((message if i % 3 else "changed", sig, address))
    for threads in (1, 2, 7, 0):
        got = velqor.verify_many(iter(items), threads=threads)
        assert got == [velqor.verify_message(*item) for item in items]


def test_mappings_as_batch_lines_and_malformed_items_keep_their_place(signed):
    message, sig, address = signed[A.P2WPKH]
    items = [
        {"message": message, "signature": sig, "address": address, "id": 7},
        {"message_hex": message.encode().hex().upper(), "signature": sig, "address": address},
        [message.encode(), sig, address],
        {"message": message, "address": address},
        {"message": message, "message_hex": "00", "signature": sig, "address": address},
        {"message_hex": "zz", "signature": sig, "address": address},
        {"message": 5, "signature": sig, "address": address},
        (message, sig),
        None,
        (message, "\ud800", address),
    ]
    got = velqor.verify_many(items)
    assert [r.state for r in got[:3]] == [S.VALID] * 3
    assert [r.error for r in got[3:]] == [
        'missing field "signature"',
        'give either "message" or "message_hex", not both',
        'field "message_hex" is not hexadecimal',
        'field "message" is not a string',
        "an item is (message, signature, address), not 2 values",
        "an item is a (message, signature, address) tuple or a mapping with those keys, "
        "not NoneType",
        'field "signature" is not UTF-8 text (a lone surrogate)',
    ]
    assert all(r.state is S.MALFORMED for r in got[3:])


def test_empty_input_bad_thread_counts_and_a_text_for_items():
    assert velqor.verify_many([]) == []
    assert velqor.verify_many(iter(())) == []
    for threads in (-1, 1025):
        with pytest.raises(ValueError):
            velqor.verify_many([], threads=threads)
    for text in ('{"message": "m"}', b"items"):
        with pytest.raises(TypeError):
            velqor.verify_many(text)


def test_another_python_thread_runs_while_verify_many_checks(signed):
    # One thread: the batch takes long enough that a thread needing the GIL
    # would be starved if it were held.
    items = [signed[A.P2TR]] * 1000
    ticks = []
    stop = threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(time.perf_counter())
            time.sleep(0.001)

    t = threading.Thread(target=tick)
    t.start()
    try:
        time.sleep(0.01)
        start = time.perf_counter()
        results = velqor.verify_many(items, threads=1)
        end = time.perf_counter()
    finally:
        stop.set()
        t.join()
    assert all(r.valid for r in results)
    during = [x for x in ticks if start < x < end]
    assert len(during) >= 5, (len(during), end - start)


def test_sign_and_verify_from_many_python_threads_at_once():
    message = "threads"
    errors = []

    def work(t):
        try:
            for _ in range(20):
                sig = velqor.sign_message(message, WIF, type=t)
                assert velqor.verify_message(message, sig, velqor.address_of(WIF, t)).valid
        except Exception as e:  # reported below, on the main thread
            errors.append(e)

    threads = [threading.Thread(target=work, args=(t,))
               for t in (A.P2PKH, A.P2SH_P2WPKH, A.P2WPKH, A.P2TR)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []


def test_mapping_items_give_the_tools_batch_verdicts(signed, cli):
    import json
    import subprocess

    message, sig, address = signed[A.P2TR]
    items = [
        {"message": message, "signature": f" {sig} ", "address": address, "id": 1},
        {"message": "other", "signature": sig, "address": address},
        {"message_hex": message.encode().hex(), "signature": sig, "address": address},
        {"message_hex": "0", "signature": sig, "address": address},
        {"message": message, "address": address},
        {"message": message, "signature": sig, "address": 5},
        # A compact signature for a P2WSH address, which has none: inconclusive.
        {"message": signed[A.P2PKH][0], "signature": signed[A.P2PKH][1],
         "address": "bc1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3qccfmv3"},
    ]
    lines = "".join(json.dumps(item) + "\n" for item in items)
    run = subprocess.run([cli, "verify", "--batch", "-", "--threads", "2"], input=lines,
                         capture_output=True, text=True, check=True)
    tool = [json.loads(line) for line in run.stdout.splitlines()]
    assert len(tool) == len(items)
    for got, line in zip(velqor.verify_many(items, threads=3), tool):
        assert got.as_dict() == {k: v for k, v in line.items() if k not in ("v", "line", "id")}
    assert {line["state"] for line in tool} == {"valid", "invalid", "malformed", "inconclusive"}


def test_blocks_keep_the_order_across_their_edges_and_an_iterator_error_propagates(signed):
    # More items than two blocks of 4096; quick refusals (an empty signature)
    # with valid and malformed items on either side of each edge.
    message, sig, address = signed[A.P2WPKH]
    n = 2 * 4096 + 3
    valid = {0, 4095, 4096, 8191, 8192, n - 1}
    malformed = {1, 4094, 4097, 8190, 8193}
    items = [(message, sig, address) if i in valid else
             (message, sig) if i in malformed else (message, "", address) for i in range(n)]
    got = velqor.verify_many(items, threads=3)
    assert len(got) == n
    assert {i for i, r in enumerate(got) if r.valid} == valid
    assert {i for i, r in enumerate(got) if r.error and r.error.startswith("an item")} == malformed

    def failing():
        yield from items[:5000]
        raise RuntimeError("the source broke")

    with pytest.raises(RuntimeError, match="the source broke"):
        velqor.verify_many(failing())


def test_verify_lines_gives_the_tools_batch_output_and_pieces_join_back(signed, cli, tmp_path):
    import json
    import subprocess

    lines = []
    for i, (message, sig, address) in enumerate(signed.values()):
        lines.append(json.dumps({"id": i, "message": message, "signature": sig, "address": address}))
        lines.append(json.dumps({"id": [i], "message": "other", "signature": sig, "address": address}))
    lines += ["", "no JSON", '{"message":"m"}']
    data = ("\n".join(lines) + "\n").encode()
    path = tmp_path / "in.jsonl"
    path.write_bytes(data)
    tool = subprocess.run([cli, "verify", "--batch", str(path)], capture_output=True, text=True, check=True)
    summary = {k: int(v) for k, v in (p.split() for p in tool.stderr.split(": ", 1)[1].split(", "))}

    text, counts = velqor.verify_lines(data, threads=3)
    assert text == tool.stdout
    assert counts == summary
    # Cut after the fifth line, the second piece numbered from the sixth.
    cut = sum(len(line) + 1 for line in lines[:5])
    first, c1 = velqor.verify_lines(data[:cut])
    second, c2 = velqor.verify_lines(data[cut:], first_line=6, threads=1)
    assert first + second == tool.stdout
    assert {k: c1[k] + c2[k] for k in c1} == summary
    with pytest.raises(ValueError):
        velqor.verify_lines(data, first_line=0)


def test_a_signal_stops_a_long_list_between_blocks(signed):
    # A list is read without running Python code, so without a check between
    # blocks the interrupt would wait for the whole input.
    item = signed[A.P2PKH]
    block = [item] * 4096
    start = time.monotonic()
    velqor.verify_many(block, threads=1)
    one_block = time.monotonic() - start
    items = block * 40
    timer = threading.Timer(one_block, _thread.interrupt_main)
    start = time.monotonic()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            velqor.verify_many(items, threads=1)
    finally:
        timer.cancel()
    assert time.monotonic() - start < 20 * one_block


def test_verify_lines_across_its_pieces_gives_the_tools_output(signed, cli, tmp_path):
    import json
    import subprocess

    # One thread cuts the input every 4,096 lines: signed, blank and
    # unterminated lines at the cuts, cheap malformed lines between them.
    message, sig, address = signed[A.P2PKH]
    good = json.dumps({"id": "x", "message": message, "signature": sig, "address": address})
    lines = ["no JSON"] * (2 * 4096 + 3)
    for i in (0, 4095, 4096, 4097, 8191, 8193):
        lines[i] = good
    lines[8192] = ""
    data = "\n".join(lines).encode()  # the last line without a line feed
    path = tmp_path / "in.jsonl"
    path.write_bytes(data)
    tool = subprocess.run([cli, "verify", "--batch", str(path)], capture_output=True, text=True)
    text, counts = velqor.verify_lines(data, threads=1)
    assert text == tool.stdout
    assert counts["lines"] == len(lines) - 1 and counts["blank"] == 1
    assert counts["valid"] == 6


def test_a_signal_stops_verify_lines_between_pieces(signed):
    import json

    message, sig, address = signed[A.P2PKH]
    line = (json.dumps({"message": message, "signature": sig, "address": address}) + "\n").encode()
    piece = line * 4096
    start = time.monotonic()
    velqor.verify_lines(piece, threads=1)
    one_piece = time.monotonic() - start
    timer = threading.Timer(one_piece, _thread.interrupt_main)
    start = time.monotonic()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            velqor.verify_lines(piece * 40, threads=1)
    finally:
        timer.cancel()
    assert time.monotonic() - start < 20 * one_piece
