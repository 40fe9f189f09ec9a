#include "app/tray_icon.h"

#include <QAction>
#include <QFile>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

#include <utility>

#include "app/gui_post.h"

namespace kavrelo {

namespace {

const char* const kIconFile = "app_icon.ico";
const char* const kBuiltInIcon = ":/kavrelo/app_icon.ico";

// A null icon when the file cannot be read as an image.
QIcon icon_from(const QString& path) {
  if (!QFile::exists(path)) return {};
  QIcon icon(path);
  return icon.availableSizes().isEmpty() ? QIcon() : icon;
}

}  // namespace

QIcon tray_image() {
  QIcon icon = icon_from(QString::fromLatin1(kIconFile));
  if (icon.isNull()) icon = icon_from(QString::fromLatin1(kBuiltInIcon));
  return icon;
}

QSystemTrayIcon* make_tray_icon(QObject* parent, std::function<void()> on_show,
                                std::function<void()> on_quit) {
  auto* icon = new QSystemTrayIcon(tray_image(), parent);
  icon->setObjectName(QStringLiteral("name"));
  icon->setToolTip(QStringLiteral("Kavrelo"));
  // A menu without a parent widget: it is a pop-up of its own, deleted with the icon.
  auto* menu = new QMenu;
  QObject::connect(icon, &QObject::destroyed, menu, &QObject::deleteLater);
  const auto add_entry = [&](const QString& text, std::function<void()> action) {
    QAction* entry = menu->addAction(text);
    QObject::connect(entry, &QAction::triggered, parent,
                     [parent, action = std::move(action)] { post_to_gui(parent, 0, action); });
  };
  add_entry(QStringLiteral("Mostrar"), std::move(on_show));
  add_entry(QStringLiteral("Salir"), std::move(on_quit));
  icon->setContextMenu(menu);
  return icon;
}

}  // namespace kavrelo
