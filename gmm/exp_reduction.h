// The constants of the lane exponentials: x = k ln2 + r with k = round(x log2e)
// and r reduced in two steps (ln2 split in a high part of 32 significant bits,
// so k * kLn2Hi is exact for |k| <= 1010, and the low rest), then
// exp(r) by its Taylor polynomial of degree 13, evaluated from the highest
// coefficient down (Horner).
#pragma once

namespace speakerkit {

namespace exp_reduction {

constexpr double kLog2e = 1.4426950408889634074;
constexpr double kLn2Hi = 6.93147180369123816490e-01;
constexpr double kLn2Lo = 1.90821492927058770002e-10;
// 1/n! for n = 13 down to 0.
constexpr double kInverseFactorial[14] = {1.0 / 6227020800.0,
                                          1.0 / 479001600.0,
                                          1.0 / 39916800.0,
                                          1.0 / 3628800.0,
                                          1.0 / 362880.0,
                                          1.0 / 40320.0,
                                          1.0 / 5040.0,
                                          1.0 / 720.0,
                                          1.0 / 120.0,
                                          1.0 / 24.0,
                                          1.0 / 6.0,
                                          0.5,
                                          1.0,
                                          1.0};

}  // namespace exp_reduction

}  // namespace speakerkit
