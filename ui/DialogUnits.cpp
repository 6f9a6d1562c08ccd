#include "ui/DialogUnits.h"

#include <QFontMetrics>
#include <QString>
#include <algorithm>

DialogBaseUnits DialogBaseUnits::ForFont(const QFont& font) {
    const QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The average of 52 letters rounded to the nearest pixel, as the desktop rounds it.
    const int width = (letters / 26 + 1) / 2;
    return DialogBaseUnits(std::max(width, kDialogBaseUnitX),
                           std::max(metrics.height(), kDialogBaseUnitY));
}
