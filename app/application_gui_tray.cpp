// Background mode: the window's close request, the tray icon and the two ways out of Kavrelo,
// "Salir" and the end of the desktop session.

#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QSystemTrayIcon>

#include <cstdio>
#include <cstdlib>

#include "app/application_gui.h"
#include "app/session_end.h"
#include "app/tray_icon.h"
#include "capture/packet_capture.h"
#include "eventlog/event_log.h"
#include "export/export_job.h"

namespace kavrelo {

namespace {

// How often the way out looks again at a capture that has not ended yet.
constexpr int kQuitPollMs = 10;

const char* const kNoTrayMessage =
    "Este escritorio no tiene bandeja del sistema, así que la ventana se minimiza en lugar de "
    "ocultarse. Kavrelo sigue en marcha: la captura, las alertas y el registro continúan.";

}  // namespace

void ApplicationGUI::_bind_background_mode() {
  // Only quit_app ends Kavrelo: a hidden window is not a closed one.
  QApplication::setQuitOnLastWindowClosed(false);
  tray_available_ = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
  end_process_ = [](int status) {
    std::fflush(nullptr);
    // Not exit(): a capture thread may still be inside the model or a firewall call, and
    // nothing is left to tear down once the store has committed every line.
    std::_Exit(status);
  };
  session_end_ = std::make_unique<SessionEnd>([this] { quit_app(); });
  // Windows ends a session through the toolkit's quit and ends the process right after this
  // signal returns, so everything happens before it does.
  connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { _quit_at_session_end(); });
}

void ApplicationGUI::set_tray_probe(std::function<bool()> tray_available) {
  tray_available_ = std::move(tray_available);
}

void ApplicationGUI::set_process_end(std::function<void(int status)> end_process) {
  end_process_ = std::move(end_process);
}

void ApplicationGUI::closeEvent(QCloseEvent* event) {
  event->ignore();
  on_closing();
}

void ApplicationGUI::on_closing() {
  if (quitting_) return;
  if (!tray_available_()) {
    // Hidden without an icon there would be no way back: minimised, it stays in the taskbar.
    showMinimized();
    if (!told_no_tray_) {
      told_no_tray_ = true;
      auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Kavrelo"),
                                  QString::fromUtf8(kNoTrayMessage));
      box->setAttribute(Qt::WA_DeleteOnClose);
      box->show();
    }
    return;
  }
  hide();
  // Replaced at once, never beside it: the old icon may still be shown after a close request
  // that came while the window was already hidden.
  delete tray_icon;
  tray_icon = make_tray_icon(this, [this] { show_window(); }, [this] { quit_app(); });
  tray_icon->show();
}

void ApplicationGUI::show_window() {
  if (quitting_) return;
  if (tray_icon != nullptr) tray_icon->hide();
  show();
  raise();
  activateWindow();
}

void ApplicationGUI::quit_app() {
  if (quitting_) return;
  _begin_quit();
  _quit_when_drained(std::chrono::steady_clock::now() + kQuitDrainBound);
}

void ApplicationGUI::_begin_quit() {
  quitting_ = true;
  if (tray_icon != nullptr) tray_icon->hide();
  // Clearing the flag alone would leave a capture on a quiet link waiting for its next
  // packet. Not the stop sequence: no stop line is logged.
  is_running = false;
  packet_capture->request_stop();
  graph_refresh_timer_.stop();
  stats_refresh_timer_.stop();
  _end_export();  // its thread stops meanwhile; _end_process makes sure it left nothing
  hide();
}

bool ApplicationGUI::_quit_drain_step(std::chrono::steady_clock::time_point deadline) {
  // Tested before the flush: a capture that has ended has queued all of its lines.
  const bool capture_ended = packet_capture->wait_for_end(std::chrono::milliseconds(0));
  const bool drained = event_log_->flush(deadline);
  return (capture_ended && drained) || std::chrono::steady_clock::now() >= deadline;
}

void ApplicationGUI::_quit_when_drained(std::chrono::steady_clock::time_point deadline) {
  // Step by step through the event loop, so that the window and the icon leave the screen at
  // once and a capture stuck in a firewall call holds up nothing but the end itself.
  if (!_quit_drain_step(deadline)) {
    post(kQuitPollMs, [this, deadline] { _quit_when_drained(deadline); });
    return;
  }
  _end_process();
}

void ApplicationGUI::_quit_at_session_end() {
  const auto deadline = std::chrono::steady_clock::now() + kQuitDrainBound;
  if (!quitting_) _begin_quit();
  while (!_quit_drain_step(deadline)) {
    packet_capture->wait_for_end(std::chrono::milliseconds(kQuitPollMs));
  }
  _end_process();
}

void ApplicationGUI::_end_process() {
  if (process_ended_) return;
  process_ended_ = true;
  _close_capture_gate();
  // The end runs no destructors: no export may leave a temporary file behind.
  ExportJob::end_all(std::chrono::steady_clock::now() + kQuitExportBound);
  end_process_(0);
}

}  // namespace kavrelo
