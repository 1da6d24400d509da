#!/usr/bin/env python3
"""Writes cases.txt: lines "x y expected # kind", the three as hex floats, where
expected is the double nearest to the exact x**y (ties to even).

The reference is independent of the C++ code: Python's decimal at 80 digits
gives x**y to far more than the 53 bits a double keeps, and a value that falls
within 1e-70 of a rounding midpoint is settled exactly with fractions.

Run: python3 make_cases.py > cases.txt   (deterministic; about a minute)
It also reports on stderr how many cases the platform's pow gets wrong.
"""
import math
import random
import struct
import sys
from decimal import MAX_EMAX, MIN_EMIN, Decimal, Overflow, getcontext
from fractions import Fraction

getcontext().prec = 80
getcontext().Emin = MIN_EMIN
getcontext().Emax = MAX_EMAX
getcontext().traps[Overflow] = False  # an overflowing power is Infinity

LEAST_SUBNORMAL = math.ldexp(1.0, -1074)
NEAR = Fraction(1, 10**70)


def exact_sign(x, y, mid):
    """Sign of x**y - mid, exactly, for y = c / 2**k with small c and k."""
    fy = Fraction(y)
    c, q = fy.numerator, fy.denominator
    if abs(c) > 4096 or q > 64:
        raise ValueError(f"cannot settle {x!r}**{y!r} near a midpoint")
    lhs = Fraction(x) ** c
    rhs = mid**q
    return (lhs > rhs) - (lhs < rhs)


def neighbours(f):
    """The doubles next below and above a finite f >= 0."""
    return math.nextafter(f, 0.0) if f > 0 else None, math.nextafter(f, math.inf)


def is_even(f):
    return struct.unpack("<Q", struct.pack("<d", f))[0] % 2 == 0


def reference(x, y):
    """The double nearest to x**y for finite x > 0 and finite y, and how close
    x**y lies to a rounding midpoint in units of the double's spacing (0..0.5)."""
    value = Decimal(x) ** Decimal(y)
    f = float(value)  # correctly rounded from the 80-digit value
    if math.isinf(f):
        return f, Fraction(1, 2)
    exact = Fraction(value)
    below, above = neighbours(f)
    for other in (below, above):
        if other is None or math.isinf(other):
            continue
        mid = (Fraction(f) + Fraction(other)) / 2
        if abs(exact - mid) <= NEAR * mid:
            sign = exact_sign(x, y, mid)
            lower, upper = min(f, other), max(f, other)
            if sign == 0:
                return (lower if is_even(lower) else upper), Fraction(0)
            return (upper if sign > 0 else lower), Fraction(0)
    offset = (exact - Fraction(f)) / Fraction(math.ulp(f))
    return f, abs(Fraction(1, 2) - abs(offset))


def platform_pow(x, y):
    try:
        return math.pow(x, y)
    except OverflowError:
        return math.inf


def module_base(units):
    """1 + WINT as the module forms it: exact in decimal, then the nearest double."""
    return float(Fraction(10**8 + units, 10**8))


def cases():
    rng = random.Random(20240611)
    out = []

    def add(kind, x, y):
        out.append((kind, x, y, reference(x, y)[0]))

    # The module's own rates: 1 + WINT with up to 8 decimals, y = 1 / LOC:NPER.
    add("worked", 1.24, 1.0 / 12)
    add("worked", 1.24, 1.0 / 2)
    for n in range(1, 601):
        add("module", module_base(rng.randint(1, 10**8)), 1.0 / n)
    for units in (1, 50_000, 1_000_000, 12_000_000, 18_500_000, 36_000_000, 99_999_999):
        for n in (2, 4, 6, 12, 24, 26, 52, 360, 365):
            add("module", module_base(units), 1.0 / n)

    # Random bases and roots.
    for _ in range(1600):
        add("root", rng.uniform(0.5, 3.0), 1.0 / rng.randint(1, 600))

    # Whole exponents, exact and rounded.
    for _ in range(300):
        y = 0
        while y == 0:
            y = rng.randint(-60, 60)
        add("whole", rng.uniform(0.5, 3.0), float(y))
    for x, y in ((3.0, 33.0), (10.0, 22.0), (10.0, 23.0), (5.0, -3.0), (2.0, -1074.0),
                 (7.0, 18.0), (0.1, 3.0), (1.1, 2.0), (1.1, 10.0), (9.0, -2.0)):
        add("whole", x, y)

    # Results that are exactly a midpoint, settled to the even neighbour.
    for z in (134217727, 134217725, 100000001, 94906267):  # odd, 27 bits: z*z has 54
        add("tie", float(z), 2.0)
    for z in (262143, 250001, 212345):  # odd, 18 bits: z**3 has 54 bits
        add("tie", float(z), 3.0)
        add("tie", float(z * z), 1.5)
        add("tie", float(z * z) / 64, 1.5)
    add("tie", 3 * 2.0**-215, 5.0)  # 243 * 2^-1075: halfway between subnormals
    add("tie", 2.0**-5, 215.0)  # 2^-1075: halfway between 0 and the least subnormal

    # Exact results.
    for x, y in ((4.0, 0.5), (9.0, 1.5), (0.25, -0.5), (2.0**-1074, 0.5), (6561.0, 0.125),
                 (1024.0, 0.1), (0.0625, 0.25)):
        add("exact", x, y)

    # Edges: x = 1, y = 0, y = +-1, tiny and huge values, subnormal results,
    # overflow and underflow.
    for y in (0.0, 1.0, -1.0, 0.5, 1e300, -1e300, 5e-324):
        add("edge", 1.0, y)
    for x in (0.5, 2.0, 1e-300, 1e300, 5e-324, 1.7976931348623157e308):
        add("edge", x, 0.0)
        add("edge", x, 1.0)
        add("edge", x, -1.0)
        add("edge", x, 0.5)
        add("edge", x, 1e-20)
        add("edge", x, -1e-20)
    for x, y in ((10.0, 308.0), (10.0, 309.0), (10.0, -307.0), (10.0, -308.0), (10.0, -323.0),
                 (10.0, -324.0), (2.0, 1023.0), (2.0, 1024.0), (2.0, -1022.0), (2.0, -1075.0),
                 (0.5, 1074.0), (1.5, 1e300), (0.5, 1e300), (1.5, -1e300), (1.0000001, 1e10),
                 (0.9999999, 1e10), (1 + 2.0**-52, 2.0**62), (1 - 2.0**-53, 2.0**62),
                 (1.7976931348623157e308, 1.0000001), (1e-300, 1.02), (1e-300, 0.98),
                 (2.0, 1023.9999999999), (2.0, -1022.0000001), (2.0, -1074.5)):
        add("edge", x, y)
    for _ in range(40):
        x = rng.uniform(0.5, 0.999)
        y = rng.uniform(-1074, -1022) / math.log2(x)  # result between 2^-1074 and 2^-1022
        add("subnormal", x, y)

    # Results within 2^-100 of a midpoint that is not the exact value: y*log x
    # next to 2^-53 or -2^-54 puts x^y a hair from 1 + 2^-53 or 1 - 2^-54.
    for x in (1.5, 2.0, 2.718281828459045, 3.0, 10.0, 0.25, 1e10, 1e-10):
        for target in (2.0**-53, -(2.0**-54)):
            y = float(Fraction(target) / Fraction(Decimal(x).ln()))
            for candidate in (math.nextafter(y, -math.inf), y, math.nextafter(y, math.inf)):
                add("settle", x, candidate)

    return out, rng


def hard_cases(rng, count):
    """Roots and module rates whose value lies closest to a rounding midpoint,
    and every one where the platform's pow misrounds."""
    scored = []
    for i in range(count):
        if i % 2:
            x = rng.uniform(0.5, 3.0)
        else:
            x = module_base(rng.randint(1, 10**8))
        y = 1.0 / rng.randint(1, 600)
        f, distance = reference(x, y)
        scored.append((distance, platform_pow(x, y) != f, x, y, f))
    scored.sort()
    keep = [c for c in scored[:250]] + [c for c in scored[250:] if c[1]]
    return [("hard", x, y, f) for _, _, x, y, f in keep]


def main():
    out, rng = cases()
    out += hard_cases(rng, 150_000)
    wrong = 0
    print("# x y expected-x**y # kind; written by make_cases.py")
    for kind, x, y, f in out:
        if platform_pow(x, y) != f:
            wrong += 1
        print(f"{x.hex()} {y.hex()} {f.hex()} # {kind}")
    print(f"{len(out)} cases; math.pow gets {wrong} wrong", file=sys.stderr)


if __name__ == "__main__":
    main()
