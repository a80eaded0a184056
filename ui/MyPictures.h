#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QString>
#include <QVector>

// Every picture of the program is drawn here in code, so the look scales and nothing is borrowed.
namespace myPictures {

// The blue of the window frames.
inline const QColor WindowColor(1, 115, 199);

// The named family at APixelSize, or the system's family when the machine lacks it.
QFont UiFont(const QString& AFamily, int APixelSize, bool ABold = false);

// Status pictures of the photo list, 20x20: index 0 and 1 of the status image list.
QPixmap StatusTick(int ASize = 20);
QPixmap StatusPin(int ASize = 20);
// Further status pictures: a failure (a red disc with a white cross), a file that is not a photo the program
// handles (a grey barred circle), and a copy saved under another name (a blue tag with a tick).
QPixmap StatusFailed(int ASize = 20);
QPixmap StatusNotSupported(int ASize = 20);
QPixmap StatusRenamed(int ASize = 20);
// A green shield with a white cross (the clean command), 32x32.
QPixmap CleanShield(int ASize = 32);
// A magnifier with a plus or a minus sign (map zoom buttons).
QPixmap Magnifier(bool APlus, int ASize = 16);
// The program icon: a white map pin in a light-blue disc with a white ring.
QPixmap ProgramIcon(int ASize = 64);
// The glyphs of a title-area button (32x24, white on transparent) and the states it is drawn in.
enum class TTitleGlyph { Menu, Minimise, Maximise, Restore, Close };
enum class TTitleState { Normal, Over, Down };
// A title-area button: the glyph, on a lighter field under the mouse and a darker one while pressed (the close
// button: a red field).
QPixmap TitleButton(TTitleGlyph AGlyph, TTitleState AState);
// Frame AFrame (0..11) of the busy spinner: a ring of twelve grey dots whose dark part sits at dot AFrame.
QPixmap SpinnerFrame(int AFrame, int ASize = 20);
QVector<QPixmap> SpinnerFrames(int ASize = 20);
constexpr int SpinnerFrameCount = 12;

} // namespace myPictures
