#pragma once

#include <QFont>
#include <QRect>

// Dialog templates are laid out in dialog units: a quarter of the dialog font's
// average character width across, an eighth of its height down.
struct DialogBaseUnits {
    int x = 0; // average width of the letters A-Z and a-z, in pixels
    int y = 0; // font height, in pixels

    static DialogBaseUnits ForFont(const QFont& font);
    static DialogBaseUnits FromMetrics(int lettersWidth, int height);

    int ToPixelsX(int units) const;
    int ToPixelsY(int units) const;
    QRect ToPixels(int x0, int y0, int width, int height) const;
};
