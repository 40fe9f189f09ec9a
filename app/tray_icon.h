#pragma once

#include <functional>

class QIcon;
class QObject;
class QSystemTrayIcon;

namespace kavrelo {

// The image of the tray icon: "app_icon.ico" from the working directory, opened by that bare
// name; when it is missing or unreadable, the copy built into the program. Never a null icon:
// the tray icon is the only way back to a hidden window. GUI thread.
QIcon tray_image();

// A new, hidden tray icon of background mode: identifier "name", tray_image(), tooltip
// "Kavrelo" and a menu of "Mostrar" then "Salir", neither of them the default action (a click
// on the icon itself does nothing). A choice posts its action to parent's event loop instead
// of running it inside the menu's own signal, since the action may delete the icon and its
// menu. The menu goes with the icon. GUI thread only.
QSystemTrayIcon* make_tray_icon(QObject* parent, std::function<void()> on_show,
                                std::function<void()> on_quit);

}  // namespace kavrelo
