/*
 * Turns a password into a guess estimate. zxcvbn gives entropy bits; these choose one of four
 * verdicts and give a guess count of 2^bits written in words. strengthText joins the verdict and
 * the count into the Password center's line.
 */
#include "app/password_strength.h"

#include <zxcvbn.h>

#include <QLocale>
#include <algorithm>
#include <cmath>
#include <string>

#include "platform/secure_clear.h"

namespace qlx::app {

double passwordEntropyBits(std::string_view password) {
    if (password.empty()) {
        return 0;
    }
    // zxcvbn reads a zero-terminated text; the copy is wiped whatever it finds.
    std::string text(password);
    const double bits = ZxcvbnMatch(text.c_str(), nullptr, nullptr);
    platform::secureClear(text);
    // A non-finite or non-positive estimate is reported as 0 bits: weak, about 1 guess.
    return std::isfinite(bits) && bits > 0 ? bits : 0;
}

StrengthVerdict strengthVerdict(double bits) {
    if (bits < 40) {
        return StrengthVerdict::Weak;
    }
    if (bits < 65) {
        return StrengthVerdict::Fair;
    }
    if (bits < 100) {
        return StrengthVerdict::Good;
    }
    return StrengthVerdict::Strong;
}

QString verdictName(StrengthVerdict verdict) {
    switch (verdict) {
        case StrengthVerdict::Weak:
            return QStringLiteral("weak");
        case StrengthVerdict::Fair:
            return QStringLiteral("fair");
        case StrengthVerdict::Good:
            return QStringLiteral("good");
        case StrengthVerdict::Strong:
            return QStringLiteral("strong");
    }
    return {};
}

QString guessesText(double bits) {
    const double guesses = std::exp2(std::max(0.0, bits));
    // Negative bits count as 0. Fewer than 1.5 guesses, that is under about 0.58 bits, reads as
    // one guess.
    if (guesses < 1.5) {
        return QStringLiteral("about 1 guess");
    }
    // Below a million, the count is written in full with English digit grouping: 12 bits gives
    // "about 4,096 guesses".
    if (guesses < 1e6) {
        const QLocale english(QLocale::English);
        return QStringLiteral("about %1 guesses").arg(english.toString(static_cast<qlonglong>(std::llround(guesses))));
    }
    // Mantissa and exponent from the bits, so that astronomical counts stay exact enough.
    const double digits = bits * std::log10(2.0);
    // For example, 51.5 bits gives 15.503 digits: the exponent is 15 and the mantissa is 10^0.503,
    // about 3.18, shown as "3.2 × 10^15".
    int exponent = static_cast<int>(std::floor(digits));
    double mantissa = std::pow(10.0, digits - exponent);
    // A mantissa such as 9.97 would print as 10.0, so it moves one decade and 9.97 × 10^15 becomes
    // 1.0 × 10^16.
    if (std::round(mantissa * 10) >= 100) {
        mantissa /= 10;
        ++exponent;
    }
    return QStringLiteral("about %1 \u00d7 10^%2 guesses").arg(mantissa, 0, 'f', 1).arg(exponent);
}

QString strengthText(double bits, bool empty) {
    if (empty) {
        return QStringLiteral("Strength: no password yet");
    }
    return QStringLiteral("Strength: %1, %2").arg(verdictName(strengthVerdict(bits)), guessesText(bits));
}

}  // namespace qlx::app
