#pragma once
// Our dialogs are laid out in dialog units, as their templates give them: a horizontal unit is a
// quarter of the dialog font's average character width and a vertical unit an eighth of its
// height. With the 8-point dialog font at 96 dpi those are 6 and 13 pixels, the figures the
// layouts were drawn for. Qt scales the resulting pixels on high-density screens itself.
#include <QFont>
#include <QRect>
#include <QSize>

inline constexpr int kDialogBaseUnitX = 6;
inline constexpr int kDialogBaseUnitY = 13;

inline int DialogUnitsToPixelsX(int units) {
    return (units * kDialogBaseUnitX + 2) / 4;
}

inline int DialogUnitsToPixelsY(int units) {
    return (units * kDialogBaseUnitY + 4) / 8;
}

inline QRect DialogRect(int x, int y, int width, int height) {
    return QRect(DialogUnitsToPixelsX(x), DialogUnitsToPixelsY(y), DialogUnitsToPixelsX(width),
                 DialogUnitsToPixelsY(height));
}

inline QSize DialogSize(int width, int height) {
    return QSize(DialogUnitsToPixelsX(width), DialogUnitsToPixelsY(height));
}

// The base units of the font a dialog is drawn with, measured the way the desktop sizes a dialog
// template: the average width of the 52 letters, rounded, and the font's height. A dialog laid
// out in these units keeps its texts whole whatever font the desktop gives it (a wide one would
// cut its labels short in the fixed units above); with the 8-point font the templates were drawn
// for they are the fixed units.
class DialogBaseUnits {
public:
    static DialogBaseUnits ForFont(const QFont& font);

    QRect Rect(int x, int y, int width, int height) const {
        return QRect(ToPixelsX(x), ToPixelsY(y), ToPixelsX(width), ToPixelsY(height));
    }
    QSize Size(int width, int height) const { return QSize(ToPixelsX(width), ToPixelsY(height)); }

private:
    DialogBaseUnits(int x, int y) : x_(x), y_(y) {}
    int ToPixelsX(int units) const { return (units * x_ + 2) / 4; }
    int ToPixelsY(int units) const { return (units * y_ + 4) / 8; }

    int x_;
    int y_;
};
