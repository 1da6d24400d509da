// The power x^y of two 8-byte reals, correctly rounded: the double nearest to
// the exact value, halfway cases to the even one. The result is the same bit
// pattern on every platform that evaluates doubles as plain IEEE doubles
// (x86-64, or i686 with -msse2 -mfpmath=sse), which the library pow is not.
//
// - Finite x > 0, finite y: the correctly rounded x^y, subnormal results
//   included; a value that rounds above the largest double gives +inf, one
//   below half the least subnormal gives +0.
// - Finite x < 0 with an integer y: the same for |x|^y, negated for odd y.
// - Everything else is C's pow: x < 0 with a non-integer y gives NaN, and
//   zeros, infinities, NaNs, x = 1 and y = 0 give C's special values.
//
//   correctly_rounded_pow(1.24, 1.0 / 12) -> 0x1.04a163473afa4p+0 (1.01808758...)
//   correctly_rounded_pow(134217727, 2)   -> 18014398241046528: the exact
//       square 18014398241046529 lies halfway between two doubles; the even one
//   correctly_rounded_pow(10, 309) -> +inf;  correctly_rounded_pow(10, -324) -> +0
#pragma once

namespace talvo::calc {

double correctly_rounded_pow(double x, double y) noexcept;

}  // namespace talvo::calc
