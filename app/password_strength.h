// How hard a password would be to guess, from zxcvbn's estimate of its entropy, and the
// verdict the Password center shows under its boxes while encrypting. The format keys the
// cipher with the password itself (no salt, no slow derivation), so a strong password is
// the one protection a user can add; the estimate only informs and never blocks OK.
#pragma once

#include <QString>
#include <string_view>

namespace qlx::app {

enum class StrengthVerdict { Weak, Fair, Good, Strong };

// zxcvbn's entropy of `password` in bits (its built-in dictionary); 0 for an empty one.
// The temporary copy it needs is wiped before returning.
[[nodiscard]] double passwordEntropyBits(std::string_view password);

// Under 40 bits weak, under 65 fair, under 100 good, otherwise strong.
[[nodiscard]] StrengthVerdict strengthVerdict(double bits);
[[nodiscard]] QString verdictName(StrengthVerdict verdict);

// The estimated number of guesses, 2^bits, in words: "about 4,096 guesses",
// "about 3.2 × 10^15 guesses".
[[nodiscard]] QString guessesText(double bits);

// The line under the meter: "Strength: fair, about 3.2 × 10^15 guesses"; for an empty
// password "Strength: no password yet".
[[nodiscard]] QString strengthText(double bits, bool empty);

}  // namespace qlx::app
