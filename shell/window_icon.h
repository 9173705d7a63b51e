#pragma once

#include <QIcon>

namespace shell {

// The window's icon: the sizes built into the program (:/icons, up to 128
// pixels; the desktop's larger ones come from the installed theme), each
// decoded only when the window system first asks for that size (X11 asks
// for every size as the window is shown; Wayland for none). Nothing is read
// at start, and the PNGs are decoded as PNGs, so no image format plugin of
// Qt's is loaded to find out what they are.
QIcon WindowIcon();

}  // namespace shell
