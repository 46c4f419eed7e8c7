/*
 * Converts dialog units to pixels from two font measures. ForFont measures the alphabet and
 * FromMetrics reduces it to base units, which the ToPixels functions scale through MulDiv.
 */
#include "app/DialogUnits.h"

#include <QFontMetrics>

namespace {

// Rounds like a multiply-then-divide in one step, half away from zero.
int MulDiv(int value, int numerator, int denominator)
{
    // Widened to 64 bits before multiplying, so the product cannot overflow int.
    const long long product = static_cast<long long>(value) * numerator;
    const long long half = denominator / 2;
    return static_cast<int>(product >= 0 ? (product + half) / denominator : (product - half) / denominator);
}

} // namespace

// Dividing by 26 leaves twice the average: 338 gives 13, then (13 + 1) / 2 = 7 for 6.5.
DialogBaseUnits DialogBaseUnits::FromMetrics(int lettersWidth, int height)
{
    DialogBaseUnits units;
    // The average over the 52 letters, rounded half up.
    units.x = (lettersWidth / 26 + 1) / 2;
    units.y = height;
    return units;
}

DialogBaseUnits DialogBaseUnits::ForFont(const QFont& font)
{
    const QFontMetrics metrics(font);
    return FromMetrics(metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")),
                       metrics.height());
}

int DialogBaseUnits::ToPixelsX(int units) const
{
    // With x = 6, 273 units give 1638 / 4 = 409.5, so 410.
    return MulDiv(units, x, 4);
}

int DialogBaseUnits::ToPixelsY(int units) const
{
    return MulDiv(units, y, 8);
}

QRect DialogBaseUnits::ToPixels(int x0, int y0, int width, int height) const
{
    return QRect(ToPixelsX(x0), ToPixelsY(y0), ToPixelsX(width), ToPixelsY(height));
}
