#!/usr/bin/python3
"""The systems on demand made again from gen_test_system(1)'s formulas alone, with Python's own
floats (IEEE doubles, each operation rounded to nearest on its own), and their files' SHA-256.

  independent_construction.py --write TABLE   writes the table of digests the C++ tests compare
  independent_construction.py --check TABLE   fails unless TABLE is what this script makes now
  independent_construction.py ORDER [--seed S] [--condition K] [--spectrum MODE]
      [--solution KIND] [--precision P]        writes that system file to standard output
"""

import argparse
import hashlib
import math
import struct
import sys

MODULUS = 2147483647
WORD = 1 << 32


def c_divmod(a, b):
    """Division and remainder as C does them: the quotient truncated toward zero."""
    q = abs(a) // abs(b)
    if (a < 0) != (b < 0):
        q = -q
    return q, a - q * b


class Draws:
    """glibc's rand() after srand(seed), written from its description."""

    def __init__(self, seed):
        word = seed - WORD if seed >= 1 << 31 else seed  # the seed's bits as a signed word
        r = [word]
        for _ in range(1, 31):
            hi, lo = c_divmod(r[-1], 127773)
            word = 16807 * lo - 2836 * hi
            if word < 0:
                word += MODULUS
            r.append(word)
        r += r[0:3]
        self.r = [w % WORD for w in r]
        for _ in range(310):
            self.next()

    def next(self):
        value = (self.r[-31] + self.r[-3]) % WORD
        self.r.append(value)
        del self.r[0]
        return value >> 1

    def skip(self, count):
        for _ in range(count):
            self.next()


def to_single(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


LN2 = 0.6931471805599453
SQRT_HALF = 0.7071067811865476


def own_log(x):
    m, e = math.frexp(x)
    if m < SQRT_HALF:
        m = m * 2.0
        e = e - 1
    s = (m - 1.0) / (m + 1.0)
    z = s * s
    p = 1.0 / 25.0
    for k in range(11, -1, -1):
        p = p * z + 1.0 / (2.0 * k + 1.0)
    return float(e) * LN2 + (2.0 * s) * p


def own_exp(y):
    k = math.floor(y / LN2 + 0.5)
    r = y - k * LN2
    p = 1.0
    for j in range(16, 0, -1):
        p = 1.0 + (r / j) * p
    return math.ldexp(p, k)


def eigenvalues(n, k, mode, draws):
    lam = [1.0] * n
    if n == 1:
        return lam
    smallest = 1.0 / k
    spread = 1.0 - smallest
    log_k = own_log(k)
    last = float(n - 1)
    for i in range(1, n - 1):
        if mode == "one-large":
            lam[i] = smallest
        elif mode == "one-small":
            lam[i] = 1.0
        elif mode == "geometric":
            lam[i] = own_exp(-((i / last) * log_k))
        elif mode == "arithmetic":
            lam[i] = smallest + spread * ((last - i) / last)
        else:
            lam[i] = own_exp(-((draws.next() * 2.0**-31) * log_k))
    lam[n - 1] = smallest
    return lam


def chosen_factor(n, k, mode, failure, draws):
    """B with B[i][j] = (H_0 ... H_(n-2) e_j)[i] * sqrt(lambda_j)."""
    vectors = []
    for q in range(n - 1):
        v = [draws.next() * 2.0**-30 - 1.0 for _ in range(q, n)]
        norm = 0.0
        for value in v:
            norm = norm + value * value
        vectors.append((v, 0.0 if norm == 0.0 else 2.0 / norm))
    lam = eigenvalues(n, k, mode, draws)
    if failure == "singular":
        lam[n - 1] = 0.0
    b = [[0.0] * n for _ in range(n)]
    for j in range(n):
        y = [0.0] * n
        y[j] = 1.0
        for q in range(min(j, n - 2), -1, -1):
            v, tau = vectors[q]
            if tau == 0.0:
                continue
            s = 0.0
            for i in range(q, n):
                s = s + v[i - q] * y[i]
            f = tau * s
            for i in range(q, n):
                y[i] = y[i] - f * v[i - q]
        root = math.sqrt(lam[j])
        for i in range(n):
            b[i][j] = y[i] * root
    return b


def drawn_factor(n, draws):
    a = []
    for _ in range(n):
        a.append([(to_single(float(draws.next())) / 2.0**31 - 0.5) * 10.0 for _ in range(n)])
    return a


def gram(a, n):
    m = [[0.0] * n for _ in range(n)]
    for i in range(n):
        for j in range(i + 1):
            s = 0.0
            for k in range(n):
                s = s + a[i][k] * a[j][k]
            m[i][j] = m[j][i] = s
    return m


def solution(n, kind, single, draws):
    if kind == "rule":
        return [float(i % (n // 100) + 1) for i in range(n)]
    if kind == "ones":
        return [1.0] * n
    x = []
    for _ in range(n):
        value = 1.0 + (draws.next() >> 8) * 2.0**-23
        if not single:
            value = value + (draws.next() >> 2) * 2.0**-52
        x.append(value)
    return x


def system_file(n, seed, condition, spectrum, kind, precision, failure="none"):
    draws = Draws(seed)
    single = precision == "single"
    if condition == 0.0:
        a = drawn_factor(n, draws)
    else:
        a = chosen_factor(n, condition, spectrum, failure, draws)
    q = None
    if failure == "indefinite":
        q = [row[n - 1] for row in a]
        for row in a:
            row[n - 1] = 0.0
    m = gram(a, n)
    if q is not None:
        m = [[m[i][j] - q[i] * q[j] for j in range(n)] for i in range(n)]
    if single:
        m = [[to_single(v) for v in row] for row in m]
    x = solution(n, kind, single, draws)
    b = []
    for i in range(n):
        s = 0.0
        for j in range(n):
            s = s + x[j] * m[i][j]
        b.append(to_single(s) if single else s)
    parts = [str(n)]
    for i in range(n):
        for j in range(n):
            parts.append("\n%3d %3d % .20e" % (i, j, m[i][j]))
    for i in range(n):
        parts.append("\n%3d % .20e" % (i, b[i]))
    return "".join(parts).encode()


# One row for each construction: label, order, seed, condition (0: a drawn A A^T), spectrum,
# solution, precision, and the failure on purpose where there is one.
CASES = [
    ("drawn_other_seed", 100, 7, 0.0, "geometric", "rule", "double"),
    ("drawn_ones_low_order", 3, 853, 0.0, "geometric", "ones", "double"),
    ("drawn_high_seed", 5, 4294967295, 0.0, "geometric", "random", "double"),
    ("one_large", 17, 853, 1e6, "one-large", "random", "double"),
    ("one_small", 17, 11, 1e6, "one-small", "random", "double"),
    ("geometric", 17, 12, 1e6, "geometric", "random", "double"),
    ("arithmetic", 17, 13, 1e6, "arithmetic", "random", "double"),
    ("random_spectrum", 17, 14, 1e6, "random", "random", "double"),
    ("geometric_steep", 40, 5, 1e14, "geometric", "ones", "double"),
    ("order_one", 1, 853, 10.0, "geometric", "random", "double"),
    ("order_two", 2, 3, 1e3, "arithmetic", "ones", "double"),
    ("rule_chosen", 100, 853, 1e8, "random", "rule", "double"),
    ("single_geometric", 33, 853, 1e5, "geometric", "random", "single"),
    ("single_one_small", 8, 2, 1e7, "one-small", "ones", "single"),
    ("order_500_at_1e8", 500, 853, 1e8, "geometric", "random", "double"),
    ("singular", 9, 4, 1e4, "arithmetic", "ones", "double", "singular"),
    ("indefinite", 12, 5, 1e4, "random", "random", "double", "indefinite"),
]


def table():
    lines = []
    for label, n, seed, k, mode, kind, precision, *failure in CASES:
        failure = failure[0] if failure else "none"
        data = system_file(n, seed, k, mode, kind, precision, failure)
        lines.append("%s %d %d %r %s %s %s %s %s %d" % (label, n, seed, k, mode, kind, precision,
                                                       failure, hashlib.sha256(data).hexdigest(),
                                                       len(data)))
    return "".join(line + "\n" for line in lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("order", nargs="?", type=int)
    parser.add_argument("--write")
    parser.add_argument("--check")
    parser.add_argument("--seed", type=int, default=853)
    parser.add_argument("--condition", type=float, default=0.0)
    parser.add_argument("--spectrum", default="geometric")
    parser.add_argument("--solution", default="rule")
    parser.add_argument("--precision", default="double")
    parser.add_argument("--failure", default="none")
    args = parser.parse_args()
    if args.write:
        with open(args.write, "w") as out:
            out.write(table())
    elif args.check:
        with open(args.check) as kept:
            if kept.read() != table():
                sys.exit("independent_construction.py: %s is not what the formulas give" %
                         args.check)
    else:
        sys.stdout.buffer.write(system_file(args.order, args.seed, args.condition, args.spectrum,
                                            args.solution, args.precision, args.failure))


if __name__ == "__main__":
    main()
