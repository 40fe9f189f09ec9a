#include "app/application_gui.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>

#include <chrono>
#include <ctime>
#include <mutex>

#include "analysis/traffic_graph.h"
#include "app/appearance.h"
#include "app/defence_panel.h"
#include "app/fonts.h"
#include "app/geoip_reader.h"
#include "app/gui_post.h"
#include "app/option_menu.h"
#include "app/rounded_panel.h"
#include "app/session_end.h"
#include "app/store_indicator.h"
#include "app/themes.h"
#include "capture/capture_filter.h"
#include "capture/drop_report.h"
#include "capture/packet_capture.h"
#include "defence/firewall_manager.h"
#include "eventlog/database_manager.h"
#include "eventlog/event_log.h"
#include "eventlog/local_time.h"
#include "views/graph_view.h"
#include "views/log_view.h"
#include "views/stats_view.h"

namespace kavrelo {

namespace {

constexpr int kGraphRefreshMs = 2000;
constexpr int kStatsRefreshMs = 1000;
constexpr const char* kIndicatorColorText = "#64FFDA";

std::map<std::string, ThemePalette, std::less<>> make_theme_map() {
  std::map<std::string, ThemePalette, std::less<>> map;
  for (const auto& theme : theme_table()) map.emplace(theme.name, theme.palette);
  return map;
}

std::map<LogLevel, std::string> make_protocol_colors() {
  std::map<LogLevel, std::string> map;
  for (const auto& [level, color] : protocol_color_table()) map.emplace(level, color);
  return map;
}

QColor color_of(const std::string& hex) { return QColor(QString::fromStdString(hex)); }

// The text colour of one widget, set explicitly so that appearance changes leave it alone.
void set_text_color(QWidget* widget, const QColor& color) {
  QPalette palette;
  palette.setColor(QPalette::WindowText, color);
  widget->setPalette(palette);
}

void set_window_color(QWidget* widget, const QColor& color) {
  QPalette palette;
  palette.setColor(QPalette::Window, color);
  widget->setPalette(palette);
}

}  // namespace

// Forwards what the event log reports during a drain to the log view and the map.
class ApplicationGUI::EventLogBridge : public EventLogListener {
 public:
  explicit EventLogBridge(ApplicationGUI& gui) : gui_(gui) {}
  void on_lines_appended() override {
    if (gui_.log_text != nullptr) gui_.log_text->lines_appended();
  }
  void on_alert_stored(std::string_view message) override {
    if (gui_.map_present()) gui_._plot_alert_on_map(message);
  }
  void on_alerts_stored(AlertWork& work) override {
    if (gui_.map_present()) gui_._plot_prepared_on_map(work);
  }
  void on_store_status(const StoreStatus& status) override {
    show_store_status(gui_.db_status_label, status, gui_.current_palette());
  }

 private:
  ApplicationGUI& gui_;
};

// The capture thread may outlive this window; its callbacks reach the window only through
// this gate, which the destructor closes before anything they use goes.
struct ApplicationGUI::CaptureGate {
  std::mutex mutex;
  ApplicationGUI* gui = nullptr;  // guarded by mutex; nullptr once closed
};

ApplicationGUI::ApplicationGUI()
    : QMainWindow(nullptr),
      main_font(interface_font(12)),
      header_font(interface_font(16, true)),
      title_font(interface_font(20, true)),
      themes(make_theme_map()),
      protocol_colors(make_protocol_colors()),
      current_theme_name(kStartupThemeName) {
  setWindowTitle(QStringLiteral("Kavrelo"));
  resize(1200, 850);
  // Looked up by its bare name in the working directory; without it the default icon stays.
  if (QFile::exists(QStringLiteral("app_icon.ico"))) {
    const QIcon icon(QStringLiteral("app_icon.ico"));
    if (!icon.availableSizes().isEmpty()) setWindowIcon(icon);  // none: unreadable
  }
  // The style, the interface font's substitutes and the look are process-wide; they are in
  // place before the first widget is built.
  use_fusion_style();
  install_font_substitutes();
  _set_appearance(dark_appearance());

  db_manager = std::make_unique<DatabaseManager>();
  event_log_ = std::make_unique<EventLog>(*db_manager, [this] {
    post(0, [this] { _drain_event_log(); });
  });
  event_log_bridge_ = std::make_unique<EventLogBridge>(*this);
  event_log_->set_listener(event_log_bridge_.get());
  firewall_manager = std::make_shared<FirewallManager>();
  traffic_graph = std::make_unique<TrafficGraph>(
      [this](std::string_view message, LogLevel level) { log_alert(message, level); },
      *firewall_manager);
  packet_capture = std::make_unique<PacketCapture>(*traffic_graph);
  capture_gate_ = std::make_shared<CaptureGate>();
  capture_gate_->gui = this;
  // Told on the capture thread: only handed over, recorded on the GUI thread.
  traffic_graph->set_block_listener([gate = capture_gate_](std::string_view src, std::string_view dst) {
    const std::lock_guard lock(gate->mutex);
    if (gate->gui == nullptr) return;
    ApplicationGUI* gui = gate->gui;
    gui->post(0, [gui, src = std::string(src), dst = std::string(dst)] {
      gui->_record_block(src, dst);
    });
  });

  graph_refresh_timer_.setSingleShot(true);
  graph_refresh_timer_.setInterval(kGraphRefreshMs);
  connect(&graph_refresh_timer_, &QTimer::timeout, this,
          &ApplicationGUI::update_graph_visualization);
  stats_refresh_timer_.setSingleShot(true);
  stats_refresh_timer_.setInterval(kStatsRefreshMs);
  connect(&stats_refresh_timer_, &QTimer::timeout, this, &ApplicationGUI::update_stats_display);

  _setup_gui();
  apply_theme(std::string(kStartupThemeName));
  load_historical_logs();
  defence_panel->check_status([this](const FirewallStatus& status) { show_firewall_status(status); });
  _bind_background_mode();  // the close request goes to on_closing
}

void ApplicationGUI::_record_block(const std::string& src, const std::string& dst) {
  // Written by the store thread; the rule stands in the firewall whatever the store says, and
  // the card reads the firewall.
  event_log_->post_store_task([src, reason = "Posible escaneo de puertos: " + src + " -> " + dst,
                               time = format_local_time(std::time(nullptr))](DatabaseManager& db) {
    db.record_block(src, reason, time);
  });
  if (window_cell->currentWidget() == settings_container) defence_panel->refresh();
}

void ApplicationGUI::show_firewall_status(const FirewallStatus& status) {
  firewall_status_ = status;
  QString text = QStringLiteral("🔥 Firewall: ACTIVO");
  switch (status.state) {
    case FirewallStatus::State::Ready:
      break;
    case FirewallStatus::State::NoRights:
      text = QStringLiteral("🔥 Firewall: SIN PERMISOS");
      break;
    case FirewallStatus::State::NoTool:
    case FirewallStatus::State::Failing:
      text = QStringLiteral("🔥 Firewall: NO DISPONIBLE");
      break;
  }
  fw_status_label->setText(text);
  fw_status_label->setToolTip(status.ready() ? QString()
                                             : QStringLiteral("No se podrán bloquear escaneos: ") +
                                                   QString::fromStdString(status.detail));
  set_text_color(fw_status_label, color_of(status.ready() ? std::string(kIndicatorColorText)
                                                          : current_palette().alert));
}

ApplicationGUI::~ApplicationGUI() {
  _end_export();  // its thread ends before the log it copies from goes
  is_running = false;
  _close_capture_gate();
  packet_capture.reset();  // no frame reaches the model (and its log callback) after this
  graph_refresh_timer_.stop();
  stats_refresh_timer_.stop();
  event_log_->set_listener(nullptr);
  // The views read the event log's line store: they go before the components do.
  delete takeCentralWidget();
}

void ApplicationGUI::_close_capture_gate() {
  const std::lock_guard lock(capture_gate_->mutex);
  capture_gate_->gui = nullptr;
}

void ApplicationGUI::log_alert(std::string_view message, LogLevel level) {
  event_log_->log_alert(message, level);
}

void ApplicationGUI::post(int delay_ms, std::function<void()> fn) {
  post_to_gui(this, delay_ms, std::move(fn));
}

void ApplicationGUI::_drain_event_log() { event_log_->drain(); }

const ThemePalette& ApplicationGUI::current_palette() const {
  return themes.find(current_theme_name)->second;
}

void ApplicationGUI::_set_appearance(const Appearance& appearance) {
  QApplication::setPalette(appearance.palette);
  for (QWidget* panel : {static_cast<QWidget*>(sidebar_frame), static_cast<QWidget*>(st_header)}) {
    if (panel != nullptr) set_window_color(panel, appearance.panel);
  }
  if (sys_card != nullptr) set_window_color(sys_card, appearance.card);
  if (defence_panel != nullptr) set_window_color(defence_panel->parentWidget(), appearance.card);
  if (settings_btn != nullptr) {
    QPalette outlined;
    outlined.setColor(QPalette::Button, appearance.panel);
    outlined.setColor(QPalette::ButtonText, appearance.text);
    settings_btn->setPalette(outlined);
  }
}

void ApplicationGUI::apply_theme(const std::string& theme_name) {
  const auto found = themes.find(theme_name);
  if (found == themes.end()) return;
  current_theme_name = theme_name;
  const ThemePalette& palette = found->second;

  const Appearance appearance = is_light_theme(theme_name) ? light_appearance() : dark_appearance();
  _set_appearance(appearance);

  const QColor fg = color_of(palette.fg);
  QPalette notebook_palette;
  notebook_palette.setColor(QPalette::Window, fg);
  notebook_palette.setColor(QPalette::Base, fg);
  notebook->setPalette(notebook_palette);
  log_text->set_colors(fg, appearance.text);

  set_text_color(status_label, color_of(palette.status_off));
  show_store_status(db_status_label, event_log_->store_status(), palette);

  QPalette button_palette;
  button_palette.setColor(QPalette::Button, color_of(palette.accent));
  button_palette.setColor(QPalette::ButtonText,
                          is_light_theme(theme_name) ? color_of(palette.bg) : QColor("#000000"));
  capture_button->setPalette(button_palette);

  log_text->set_tag_color(LogLevel::Alert, color_of(palette.alert));
  if (!firewall_status_.ready()) set_text_color(fw_status_label, color_of(palette.alert));
  for (const auto& [level, color] : protocol_color_table()) {
    log_text->set_tag_color(level, color_of(color));
  }

  update_graph_visualization();
  update_stats_display();
  if (map_present()) _set_map_tile_server(theme_name);
}

void ApplicationGUI::load_historical_logs() {
  event_log_->load_historical_logs();
  log_text->lines_appended();
}

void ApplicationGUI::show_settings_view() {
  window_cell->setCurrentWidget(settings_container);
  defence_panel->refresh();
}

void ApplicationGUI::show_main_view() { window_cell->setCurrentWidget(main_container); }

void ApplicationGUI::show_centered_alert(const QString& title, const QString& message) {
  QMessageBox::information(this, title, message);
}

void ApplicationGUI::toggle_capture() {
  if (is_running) {
    stop_sniffing();
  } else {
    start_sniffing();
  }
}

void ApplicationGUI::start_sniffing() {
  // A previous capture still inside a slow call: its stop marker goes before this start.
  packet_capture->flush_stop_report();
  is_running = true;
  capture_button->setText(QStringLiteral("■ Detener Captura"));
  if (map_present()) _reset_map_paths();
  status_label->setText(QStringLiteral("Estado: Capturando..."));
  set_text_color(status_label, color_of(current_palette().accent));
  log_alert(">>> INICIANDO CAPTURA DE TRÁFICO <<<", LogLevel::Info);
  for (QWidget* input : {static_cast<QWidget*>(ip_filter_entry),
                         static_cast<QWidget*>(port_filter_entry),
                         static_cast<QWidget*>(proto_filter_combo),
                         static_cast<QWidget*>(theme_combo)}) {
    input->setEnabled(false);
  }
  const CaptureFilter filter{ip_filter_entry->text().toStdString(),
                             port_filter_entry->text().toStdString(),
                             proto_filter_combo->currentText().toStdString()};
  CaptureCallbacks callbacks;
  callbacks.on_error = [gate = capture_gate_](const std::string& error_text) {
    const std::lock_guard lock(gate->mutex);
    if (gate->gui != nullptr) gate->gui->log_alert("ERROR_CRITICO: " + error_text);
  };
  callbacks.on_ended_by_itself = [gate = capture_gate_] {
    const std::lock_guard lock(gate->mutex);
    if (gate->gui == nullptr) return;
    ApplicationGUI* gui = gate->gui;
    // Re-checked on the GUI thread: a newer capture started meanwhile must go on.
    gui->post(0, [gui] {
      if (gui->packet_capture->ended_by_itself()) gui->stop_sniffing();
    });
  };
  // The capture thread waits for the firewall tool synchronously; what the kernel's buffer
  // drops meanwhile is reported, at most once a second, and in the totals before the marker.
  callbacks.on_drops = [gate = capture_gate_](std::uint64_t fresh, std::uint64_t total) {
    const std::lock_guard lock(gate->mutex);
    if (gate->gui != nullptr) gate->gui->log_alert(drop_alert_line(fresh, total));
  };
  callbacks.on_finished = [gate = capture_gate_](const CaptureStats& totals) {
    const std::string line = drop_totals_line(totals);
    if (line.empty()) return;
    const std::lock_guard lock(gate->mutex);
    if (gate->gui != nullptr) gate->gui->log_alert(line);
  };
  packet_capture->start(filter.bpf_filter(), std::move(callbacks));
  update_graph_visualization();
  update_stats_display();
}

void ApplicationGUI::stop_sniffing() {
  if (!is_running) return;
  is_running = false;
  // The stop marker is the capture's last line: logged now when the capture has ended, else
  // by the capture thread after its last report (an error of a slow filter compilation, a
  // block report), so nothing of this capture comes after it.
  packet_capture->request_stop([gate = capture_gate_] {
    const std::lock_guard lock(gate->mutex);
    if (gate->gui != nullptr) gate->gui->log_alert(">>> CAPTURA DETENIDA <<<", LogLevel::Info);
  });
  capture_button->setText(QStringLiteral("▶ Iniciar Captura"));
  status_label->setText(QStringLiteral("Estado: Detenido"));
  set_text_color(status_label, color_of(current_palette().status_off));
  for (QWidget* input : {static_cast<QWidget*>(proto_filter_combo),
                         static_cast<QWidget*>(ip_filter_entry),
                         static_cast<QWidget*>(port_filter_entry),
                         static_cast<QWidget*>(theme_combo)}) {
    input->setEnabled(true);
  }
  packet_capture->wait_for_end(std::chrono::seconds(1));
}

void ApplicationGUI::set_ip_filter(const QString& address) { ip_filter_entry->setText(address); }

void ApplicationGUI::update_graph_visualization() {
  // The copy is taken in one hold of the model's lock, released before drawing.
  const GraphSnapshot snapshot = traffic_graph->graph_snapshot();
  graph_view->redraw(snapshot, traffic_graph->known_nodes_count, current_palette(),
                     current_theme_name == "Apple");
  if (is_running) graph_refresh_timer_.start();
}

void ApplicationGUI::update_stats_display() {
  if (!is_running) return;
  stats_view->refresh(traffic_graph->get_stats(), current_palette(), protocol_color_table());
  stats_refresh_timer_.start();
}

}  // namespace kavrelo
