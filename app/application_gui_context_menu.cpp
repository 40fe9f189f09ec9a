// The log context menu: filter by, or look up the reputation of, an address of a log line.

#include <QDesktopServices>
#include <QMenu>
#include <QMessageBox>
#include <QUrl>

#include <algorithm>
#include <string_view>
#include <vector>

#include "app/application_gui.h"
#include "eventlog/ipv4_finder.h"
#include "views/log_view.h"

namespace kavrelo {

namespace {

// The addresses a line names, each once, in the order they first stand.
QStringList distinct_addresses(const QString& line) {
  const QByteArray bytes = line.toUtf8();
  QStringList distinct;
  for (const std::string_view found :
       find_ipv4_addresses(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())))) {
    const QString address = QString::fromLatin1(found.data(), static_cast<qsizetype>(found.size()));
    if (!distinct.contains(address)) distinct << address;
  }
  return distinct;
}

}  // namespace

void ApplicationGUI::show_log_context_menu(const QPoint& view_pos, const QPoint& screen_pos) {
  if (is_running) return;
  const std::optional<std::size_t> line = log_text->line_at(view_pos);
  if (!line) return;
  const QStringList addresses = distinct_addresses(log_text->line_text(*line));
  if (addresses.isEmpty()) return;

  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("log_context_menu"));
  menu->setTearOffEnabled(false);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  for (const QString& address : addresses) {
    menu->addAction(QStringLiteral("Filtrar por IP: ") + address, this,
                    [this, address] { set_ip_filter(address); });
  }
  menu->addSeparator();
  for (const QString& address : addresses) {
    menu->addAction(QStringLiteral("Buscar reputación de ") + address, this,
                    [this, address] { lookup_ip_reputation(address); });
  }
  menu->popup(screen_pos);
}

void ApplicationGUI::lookup_ip_reputation(const QString& ip_address) {
  const QString page = QStringLiteral("https://www.abuseipdb.com/check/") + ip_address;
  // Starts the browser (or hands the address to a running one) without waiting for it.
  if (QDesktopServices::openUrl(QUrl(page))) return;
  auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Navegador no disponible"),
                              QStringLiteral("No se pudo abrir el navegador web. Abra esta "
                                             "dirección a mano:\n") + page,
                              QMessageBox::Ok, this);
  box->setObjectName(QStringLiteral("browser_failure_box"));
  box->setTextInteractionFlags(Qt::TextSelectableByMouse);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

}  // namespace kavrelo
