#!/usr/bin/python3
"""Cases of digit arithmetic, with results computed on Python's big integers.

One case per line, fields separated by tabs:
  operation  alphabet-index  custom-alphabet  text  operand  expected
operation: add, sub, cmp (expected lt, gt or eq), fromdec (operand: target alphabet index),
todec.  The seed is fixed so that every run checks the same table.
"""
import random
import sys

BUILTIN = {
    0: "0123456789",
    1: "01",
    2: "01234567",
    3: "0123456789ABCDEF",
    4: "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
    5: "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ",
}
CUSTOM = [
    "XYZ",
    "0123456789abcdefghij",
    "".join(chr(c) for c in range(0xA1, 0xA1 + 90)),  # characters 128..255 of the table
    "!#$%&()",
]
LIMIT = 256  # conversions keep this many digits of their result

rnd = random.Random(20261216)


def render(v, alpha, width=0):
    r = len(alpha)
    out = []
    while v:
        v, d = divmod(v, r)
        out.append(alpha[d])
    s = "".join(reversed(out)) or alpha[0]
    return alpha[0] * (width - len(s)) + s


def value(digits, alpha):
    v = 0
    for c in digits:
        v = v * len(alpha) + alpha.index(c)
    return v


def rand_digits(alpha, n):
    s = "".join(rnd.choice(alpha) for _ in range(n))
    if rnd.random() < 0.3:
        s = alpha[0] * rnd.randint(1, 3) + s
    return s


def rand_len():
    return rnd.choice([1, 1, 2, 3, 4, 5, 8, 12, 20, 40, 255, 256, 257, 300])


def arith_cases(idx, custom, alpha):
    lines = []
    for _ in range(120):
        prefix = rnd.choice(["", "", "", "#x/", "LOT:"]) if idx != 5 else rnd.choice(["", "#/"])
        if any(c in alpha for c in prefix):
            prefix = ""
        a = rand_digits(alpha, rand_len() if rnd.random() < 0.3 else rnd.randint(1, 6))
        b = rand_digits(alpha, rand_len() if rnd.random() < 0.3 else rnd.randint(1, 6))
        asign = rnd.choice(["", "", "-", "+"])
        bsign = rnd.choice(["+", "-", ""])
        star = "*" if rnd.random() < 0.15 else ""
        op = rnd.choice(["add", "sub"])
        an = value(a, alpha) * (-1 if asign == "-" else 1)
        bneg = (bsign == "-") != (op == "sub")
        bn = value(b, alpha) * (-1 if bneg else 1)
        aneg = asign == "-"
        if aneg == bneg:
            mag = value(a, alpha) + value(b, alpha)
            digits = render(mag, alpha, max(len(a), len(b)))
            neg = aneg
        else:
            ma, mb = value(a, alpha), value(b, alpha)
            mag = abs(ma - mb)
            digits = render(mag, alpha)
            neg = aneg if ma > mb else bneg
        if mag == 0:
            neg = False
        expected = prefix + ("-" if neg else "") + digits
        lines.append((op, idx, custom, prefix + asign + a, bsign + b + star, expected))
        # comparison of the same two numbers (the operand read as a value)
        cmp_a = an
        cmp_b = value(b, alpha) * (-1 if bsign == "-" else 1)
        rel = "lt" if cmp_a < cmp_b else "gt" if cmp_a > cmp_b else "eq"
        lines.append(("cmp", idx, custom, prefix + asign + a, bsign + b, rel))
    return lines


def main():
    lines = []
    for idx, alpha in BUILTIN.items():
        lines += arith_cases(idx, "", alpha)
    for custom in CUSTOM:
        lines += arith_cases(6, custom, custom)
    # decimal to another alphabet: the built-in ones by index, and custom alphabets
    targets = [(i, "", BUILTIN[i]) for i in range(1, 6)] + [(6, c, c) for c in CUSTOM]
    for idx, custom, alpha in targets:
        for _ in range(60):
            n = rand_len()
            d = "".join(rnd.choice("0123456789") for _ in range(n))
            sign = rnd.choice(["", "", "+", "-"])
            v = int(d) % (len(alpha) ** LIMIT)
            lines.append(("fromdec", idx, custom, sign + d, str(idx), sign + render(v, alpha)))
    # another alphabet to decimal (read upper-cased)
    for idx in range(1, 6):
        alpha = BUILTIN[idx]
        for _ in range(60):
            s = rand_digits(alpha, rand_len())
            if idx >= 3 and rnd.random() < 0.3:
                s = s.lower()
            sign = rnd.choice(["", "", "+", "-"])
            v = value(s.upper(), alpha) % (10 ** LIMIT)
            lines.append(("todec", idx, "", sign + s, "", sign + str(v)))
    out = sys.stdout.buffer
    for line in lines:
        out.write(("\t".join(str(f) for f in line) + "\n").encode("utf-8"))


main()
