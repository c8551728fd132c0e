#!/usr/bin/env python3
"""Writes pi_constants.h: the multiples of pi that the argument reduction of
Sine and Cosine needs, worked out with exact integer arithmetic.

    python3 numeric/generate_pi_constants.py > numeric/pi_constants.h
"""

PRECISION = 2000  # bits of pi, far more than the tables below use


def arctan_inverse(n, one):
    """arctan(1/n) * one, by its series, in integers."""
    total = term = one // n
    k = 1
    n2 = n * n
    while term:
        term //= n2
        total += -(term // (2 * k + 1)) if k % 2 else term // (2 * k + 1)
        k += 1
    return total


def pi_fixed(bits):
    """floor-ish(pi * 2^bits) via Machin's formula, with guard bits."""
    guard = 64
    one = 1 << (bits + guard)
    pi = 16 * arctan_inverse(5, one) - 4 * arctan_inverse(239, one)
    return pi >> guard


def hex_double(numerator_bits, exponent):
    """numerator_bits * 2^exponent, an integer of at most 53 bits, as a C++ hex float."""
    if numerator_bits == 0:
        return "0.0"
    return "0x%xp%d" % (numerator_bits, exponent)


def take_bits(value, value_exponent, count):
    """Splits value * 2^value_exponent (value > 0) into its top `count` bits and the rest."""
    length = value.bit_length()
    drop = length - count
    head = value >> drop
    rest = value - (head << drop)
    return head, value_exponent + drop, rest


def main():
    pi = pi_fixed(PRECISION)  # pi * 2^PRECISION
    half_pi = pi  # pi/2 * 2^(PRECISION + 1)
    half_pi_exp = -(PRECISION + 1)

    # pi/2 in four parts: two of 33 bits (k * part is exact for k < 2^20)
    # and two of 53 bits.
    parts = []
    rest, rest_exp = half_pi, half_pi_exp
    for count in (33, 33, 53):
        head, head_exp, rest = take_bits(rest, rest_exp, count)
        parts.append(hex_double(head, head_exp))
    # The last part rounded to 53 bits.
    length = rest.bit_length()
    drop = length - 53
    last = (rest + (1 << (drop - 1))) >> drop
    parts.append(hex_double(last, rest_exp + drop))

    # pi/2 as a pair: the nearest double and the nearest double to the rest.
    def nearest(value, exponent):
        drop = value.bit_length() - 53
        head = (value + (1 << (drop - 1))) >> drop
        return head, exponent + drop

    hi, hi_exp = nearest(half_pi, half_pi_exp)
    lo_value = half_pi - (hi << (hi_exp - half_pi_exp))
    sign = "-" if lo_value < 0 else ""
    lo, lo_exp = nearest(abs(lo_value), half_pi_exp)

    # 2/pi as 32-bit words, bits 1.. after the binary point.
    words = 48
    two_over_pi = (1 << (PRECISION + 1 + 32 * words)) // pi  # 2/pi * 2^(32 words)
    table = [(two_over_pi >> (32 * (words - 1 - i))) & 0xFFFFFFFF for i in range(words)]

    out = []
    out.append("// Written by numeric/generate_pi_constants.py from pi worked out in integers")
    out.append("// (Machin's formula); do not edit by hand.")
    out.append("#pragma once")
    out.append("")
    out.append("#include <cstdint>")
    out.append("")
    out.append("namespace starloom::numeric::detail {")
    out.append("")
    out.append("// pi/2 = kHalfPi1 + kHalfPi2 + kHalfPi3 + kHalfPi4; the first two have 33 bits.")
    for i, p in enumerate(parts):
        out.append("inline constexpr double kHalfPi%d = %s;" % (i + 1, p))
    out.append("")
    out.append("// pi/2 as a double-double pair.")
    out.append("inline constexpr double kHalfPiHi = %s;" % hex_double(hi, hi_exp))
    out.append("inline constexpr double kHalfPiLo = %s%s;" % (sign, hex_double(lo, lo_exp)))
    out.append("")
    out.append("// 2/pi in 32-bit words, most significant first, from the bit after the point.")
    out.append("inline constexpr std::uint32_t kTwoOverPiWords[%d] = {" % words)
    for i in range(0, words, 6):
        out.append("    " + " ".join("0x%08X," % w for w in table[i:i + 6]))
    out.append("};")
    out.append("")
    out.append("}  // namespace starloom::numeric::detail")
    print("\n".join(out))


if __name__ == "__main__":
    main()
