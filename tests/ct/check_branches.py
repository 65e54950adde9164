#!/usr/bin/env python3
"""The disassembly check of the secret paths that cannot run under valgrind.

The IFMA kernels need AVX-512, which valgrind does not emulate and most
machines lack, so memcheck never sees them. Their machine code is read
instead (objdump), function by function:

  straight   no branch, conditional move or flag read that could depend on a
             value: every conditional instruction (jcc, cmovcc, setcc) must
             read flags set, in the same block, by a comparison or step of a
             loop counter (a register that the function only ever sets to a
             constant or moves by a constant), and there is no indirect jump
             or call and no call at all;
  dispatch   may branch, but reads no memory and no vector register: it only
             looks at its public arguments (a count) and jumps on.

A function that is not found fails the check, so that a rename or an inlining
cannot make it pass unseen. The planted branch on a secret (the check program's
Plant) must fail the straight rule: the check of the check.

  check_branches.py BINARY
"""

import re
import subprocess
import sys

# Each secret path of the IFMA sets, with its rule. MulWide, SqrWide, SqrtWide
# and SelectAvx2, which those sets use too, run under valgrind in the sets
# Avx2Wide and Wide.
FUNCTIONS = [
    ("velqor::secp256k1::field_detail::MulIfma(", "straight"),
    ("velqor::secp256k1::field_detail::SqrIfma(", "straight"),
    ("velqor::secp256k1::field_detail::MulPairIfma(", "straight"),
    ("MulQuadIfmaOf<1>(", "straight"),
    ("MulQuadIfmaOf<2>(", "straight"),
    ("MulQuadIfmaOf<3>(", "straight"),
    ("MulQuadIfmaOf<4>(", "straight"),
    ("velqor::secp256k1::field_detail::MulQuadIfma(", "dispatch"),
]
PLANTED = "(anonymous namespace)::Plant()"

CONDITIONAL = re.compile(r"^(j(?!mp)[a-z]+|cmov[a-z]+|set[a-z]+|loop[a-z]*|jrcxz|jecxz)$")
# Instructions that leave the flags alone. Anything else counts as setting
# them, from values unknown unless it is a counter step below.
FLAG_NEUTRAL = re.compile(
    r"^(mov[a-z]*|lea[lqw]?|nop[a-z]*|push[a-z]*|pop[a-z]*|jmp[a-z]*|cmov[a-z]+|set[a-z]+|"
    r"j(?!mp)[a-z]+|not[a-z]?|bswap|xchg|(shlx|shrx|sarx|rorx|mulx)[lq]?|"
    r"v(?!(p?test|u?comi|fpclass))[a-z0-9]+|vzeroupper|endbr64)$")
GPR = {
    "a": ["rax", "eax", "ax", "al"], "b": ["rbx", "ebx", "bx", "bl"],
    "c": ["rcx", "ecx", "cx", "cl"], "d": ["rdx", "edx", "dx", "dl"],
    "si": ["rsi", "esi", "si", "sil"], "di": ["rdi", "edi", "di", "dil"],
    "bp": ["rbp", "ebp", "bp", "bpl"], "sp": ["rsp", "esp", "sp", "spl"],
}
for i in range(8, 16):
    GPR[f"r{i}"] = [f"r{i}", f"r{i}d", f"r{i}w", f"r{i}b"]
CANON = {name: key for key, names in GPR.items() for name in names}


def operands_of(text):
    """The operands, split at the commas outside parentheses."""
    parts, depth, cur = [], 0, ""
    for ch in text:
        if ch == "," and depth == 0:
            parts.append(cur.strip())
            cur = ""
            continue
        depth += ch == "("
        depth -= ch == ")"
        cur += ch
    if cur.strip():
        parts.append(cur.strip())
    return parts


def register(op):
    """The general register an operand is, or None."""
    m = re.fullmatch(r"%([a-z0-9]+)", op)
    return CANON.get(m.group(1)) if m else None


def writes(mnemonic, operands):
    """The general register an instruction writes as its destination, or None."""
    ops = operands_of(operands)
    if not ops or mnemonic.startswith(("cmp", "test")) or CONDITIONAL.match(mnemonic):
        return None
    return register(ops[-1])


def constant_step(mnemonic, operands, reg):
    """Whether the instruction moves reg by a constant (or is no write to it)."""
    if writes(mnemonic, operands) != reg:
        return True
    base = re.sub(r"[bwlq]$", "", mnemonic)
    ops = operands_of(operands)
    return (base in ("add", "sub") and ops[0].startswith("$")) or (base in ("inc", "dec")
                                                                     and len(ops) == 1)


def constant_set(mnemonic, operands, reg):
    """Whether the instruction sets reg to a constant."""
    base = re.sub(r"[bwlq]$", "", mnemonic)
    ops = operands_of(operands)
    return writes(mnemonic, operands) == reg and (
        (base == "mov" and ops[0].startswith("$")) or (base == "xor" and register(ops[0]) == reg))


def counted_loop(code, at, targets, setter):
    """Whether the conditional jump code[at] closes a loop counted by a register.

    Such a loop: the jump goes back to its top T; the flags come from a
    comparison or step of one register R with constants; inside the loop R only
    moves by constants; before T, R is set to a constant with no way into the
    code between that and T; no other jump enters the loop.
    """
    address, mnemonic, operands = code[at]
    if not mnemonic.startswith("j") or not re.fullmatch(r"[0-9a-f]+", operands):
        return False
    top = int(operands, 16)
    if top > address or setter is None:
        return False
    base = re.sub(r"[bwlq]$", "", setter[0])
    regs = {register(op) for op in operands_of(setter[1]) if not op.startswith("$")}
    if base not in ("cmp", "test", "add", "sub", "inc", "dec") or len(regs) != 1 or None in regs:
        return False
    reg = regs.pop()
    start = next(k for k, ins in enumerate(code) if ins[0] == top)
    if not all(constant_step(m, o, reg) for _, m, o in code[start:at + 1]):
        return False
    for k in range(start - 1, -1, -1):
        a, m, o = code[k]
        if a in targets:
            return False
        if writes(m, o) == reg:
            break
    else:
        return False
    if not constant_set(m, o, reg):
        return False
    # No jump from outside the loop into it.
    for a, m, o in code:
        if m.startswith("j") and re.fullmatch(r"[0-9a-f]+", o) and not (top <= a <= address):
            if top <= int(o, 16) <= address:
                return False
    return True


def conditional_faults(code):
    targets = set()
    for _, mnemonic, operands in code:
        if mnemonic.startswith("j") and re.fullmatch(r"[0-9a-f]+", operands):
            targets.add(int(operands, 16))
    bad = []
    setter = None  # the last instruction that set the flags, in this block
    for at, (address, mnemonic, operands) in enumerate(code):
        if address in targets:
            setter = None  # flags may come from elsewhere
        if CONDITIONAL.match(mnemonic) and not counted_loop(code, at, targets, setter):
            bad.append(f"{mnemonic} {operands} (flags from {setter})")
        if mnemonic.startswith("call") or "*" in operands:
            bad.append(f"{mnemonic} {operands}")
        if not FLAG_NEUTRAL.match(mnemonic):
            setter = (mnemonic, operands)
    return bad


def faults(rule, code):
    """The instructions that break the rule."""
    if rule == "straight":
        return conditional_faults(code)
    bad = []
    for _, mnemonic, operands in code:
        if mnemonic.startswith("nop"):
            continue
        if "(" in operands or re.search(r"%[xyz]mm", operands) or "*" in operands:
            bad.append(f"{mnemonic} {operands}")
    return bad


def functions(binary):
    """Maps each function's demangled name to its instructions (address, mnemonic, operands)."""
    out = subprocess.run(
        ["objdump", "-d", "--no-show-raw-insn", "-C", binary],
        check=True, capture_output=True, text=True).stdout
    result, current = {}, None
    for line in out.splitlines():
        head = re.match(r"^[0-9a-f]+ <(.*)>:$", line)
        if head:
            current = result.setdefault(head.group(1), [])
            continue
        body = re.match(r"^\s+([0-9a-f]+):\t(\S+)\s*(.*)$", line)
        if body and current is not None:
            # The operands without objdump's <symbol+offset> notes.
            current.append((int(body.group(1), 16), body.group(2),
                            re.sub(r"\s*<.*$", "", body.group(3))))
    return result


def find(funcs, part):
    names = [n for n in funcs if part in n]
    if len(names) != 1:
        raise SystemExit(f"check_branches: {len(names)} functions match {part!r}")
    return names[0], funcs[names[0]]


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    funcs = functions(sys.argv[1])
    failed = False
    for part, rule in FUNCTIONS:
        name, code = find(funcs, part)
        bad = faults(rule, code)
        print(f"{'ok  ' if not bad else 'FAIL'} {rule:8} {len(code):4} instructions  {name}")
        for b in bad[:10]:
            print(f"       {b}")
        failed |= bool(bad)
    # The check of the check.
    name, code = find(funcs, PLANTED)
    if not faults("straight", code):
        print(f"FAIL the planted branch on a secret was not seen in {name}")
        failed = True
    else:
        print(f"ok   the planted branch on a secret is seen in {name}")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
