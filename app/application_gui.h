#pragma once

#include <QFont>
#include <QMainWindow>
#include <QString>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "analysis/log_level.h"
#include "app/address_pairs.h"
#include "app/map_plot_batch.h"
#include "app/map_settings.h"
#include "app/map_step_queue.h"
#include "eventlog/alert_work.h"
#include "defence/firewall_manager.h"
#include "views/theme_palette.h"

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPoint;
class QProgressDialog;
class QPushButton;
class QScrollArea;
class QCloseEvent;
class QStackedWidget;
class QSystemTrayIcon;
class QTabWidget;

namespace kavrelo {

namespace map {
class SlippyMap;
using MarkerHandle = std::uint64_t;
}  // namespace map

class DatabaseManager;
class DefencePanel;
class EventLog;
class ExportJob;
class ExportWriter;
class GeoIpReader;
class GraphView;
class LogView;
class OptionMenu;
class PacketCapture;
class RoundedPanel;
class SessionEnd;
class StatsView;
class TrafficGraph;
struct Appearance;
struct HtmlColors;
enum class ExportFormat;

// The main window and the controller of the application: it builds the components of every
// subsystem in their start-up order, owns every widget and the state the views share, and
// hands each user action to the component that carries it out.
//
// Start-up: the constructor builds, in this order, the fonts, the themes, the run state, the
// log store (DatabaseManager, which throws StoreError when the store cannot be set up), the
// event log on it, the firewall blocker, the traffic model (given log_alert and the blocker),
// the widgets (_setup_gui), the theme "Equipo Azul" and the stored history.
//
// Threading: everything runs on the GUI thread, except log_alert and post, which any thread
// may call; both only hand work to the GUI event loop and never block on it.
class ApplicationGUI : public QMainWindow {
  Q_OBJECT

 public:
  ApplicationGUI();
  ~ApplicationGUI() override;
  ApplicationGUI(const ApplicationGUI&) = delete;
  ApplicationGUI& operator=(const ApplicationGUI&) = delete;

  // Any thread. Queues one line of the event log; the GUI thread stamps, shows and stores it.
  void log_alert(std::string_view message, LogLevel level = LogLevel::Alert);
  // Any thread. Runs fn on the GUI thread after delay_ms (0: next turn), in the order posted.
  void post(int delay_ms, std::function<void()> fn);

  // Themes: recolours the window with a theme of `themes`; other names are ignored.
  void apply_theme(const std::string& theme_name);
  const ThemePalette& current_palette() const;

  // The 50 newest stored lines, oldest first, ahead of every line of this run.
  void load_historical_logs();

  // The settings view replaces the main view in the window's one cell, and back; both keep
  // their widgets and state.
  // Also reads the firewall's block rules again for the card "Bloqueos activos".
  void show_settings_view();
  void show_main_view();
  // A modal information box with one OK button; returns when it is closed.
  void show_centered_alert(const QString& title, const QString& message);

  // Capture control.
  void toggle_capture();
  void start_sniffing();
  void stop_sniffing();  // does nothing while stopped
  void set_ip_filter(const QString& address);

  // Log context menu, on a right-button press over the log view (positions in its viewport
  // and on the screen): while no capture runs, for each distinct address of the line under
  // the pointer, "Filtrar por IP: {ip}", a separator, then "Buscar reputación de {ip}".
  void show_log_context_menu(const QPoint& view_pos, const QPoint& screen_pos);
  // Hands the address's AbuseIPDB check page to the default browser and returns at once; a
  // message box says so when no browser can be started.
  void lookup_ip_reputation(const QString& ip_address);

  // View refreshes: each redraws and, while a capture runs, re-arms its single-shot timer
  // (2000 ms graph, 1000 ms statistics). Re-arming restarts the timer, so a new capture never
  // runs a second chain beside one left over from the previous capture.
  void update_graph_visualization();
  void update_stats_display();
  // Milliseconds until the scheduled redraw / refresh runs; -1 when none is scheduled.
  int graph_refresh_remaining_ms() const { return graph_refresh_timer_.remainingTime(); }
  int stats_refresh_remaining_ms() const { return stats_refresh_timer_.remainingTime(); }

  // The export menu's handler: shows "Exportar a..." again, then runs the chosen export.
  void export_handler(const QString& choice);
  // Each asks for a path (nothing happens with an empty log_data or a cancelled dialog) and
  // writes the lines logged so far off the GUI thread, with a progress dialog and Cancel when
  // it takes more than a moment. One export runs at a time; the menu is disabled meanwhile.
  void export_to_html();
  void export_to_xls();
  void export_to_pdf();
  bool export_running() const { return export_job_ != nullptr; }
  // For tests: what makes the writer of an export (make_export_writer by default); it runs on
  // the export thread.
  using ExportWriterMaker = std::function<std::unique_ptr<ExportWriter>(
      ExportFormat format, const QString& path, const HtmlColors& colors)>;
  void set_export_writers(ExportWriterMaker make);

  // The sidebar's "🔥 Firewall" indicator: "ACTIVO" while blocking can work, else what
  // stands in the way, in the theme's ALERT colour. Set once by the start-up check.
  void show_firewall_status(const FirewallStatus& status);
  const FirewallStatus& firewall_status() const { return firewall_status_; }

  // Background mode (application_gui_tray.cpp). A close request hides the window and shows a
  // new tray icon (with no system tray on the desktop it minimises the window instead and
  // says why, once); everything else goes on. "Mostrar" (show_window) removes the icon and
  // shows the window as it was. "Salir" (quit_app), and the end of the desktop session, end
  // the capture without a stop line, store what the event log still queues (at most
  // kQuitDrainBound), cancel an export (no file of it is left) and end the process with
  // status 0, never waiting on a capture that is stuck, e.g. in a slow firewall call.
  void on_closing();
  void show_window();
  void quit_app();
  static constexpr std::chrono::milliseconds kQuitDrainBound{2000};
  // How long the end then waits for a cancelled export's thread to remove its files; the
  // files of one still busy after it are removed without it.
  static constexpr std::chrono::milliseconds kQuitExportBound{1000};
  // The icon of the latest hide; nullptr before the first. Hidden again after "Mostrar".
  QSystemTrayIcon* tray_icon = nullptr;
  // For tests: whether the desktop has a system tray (the toolkit's answer by default), and
  // what ends the process (std::_Exit by default).
  void set_tray_probe(std::function<bool()> tray_available);
  void set_process_end(std::function<void(int status)> end_process);

  // Components, in the order they are built.
  DatabaseManager& database() const { return *db_manager; }
  EventLog& event_log() const { return *event_log_; }
  TrafficGraph& traffic() const { return *traffic_graph; }
  // The map is present only when its whole set-up succeeded at start-up.
  bool map_present() const { return geoip_reader != nullptr; }
  const GeoIpReader* geoip() const { return geoip_reader.get(); }

  // The threat map, with the map present: a marker "Anomalía: {src_ip}" at the source's city
  // and the map centred there; a line to the destination's city once per pair until the next
  // path reset. Addresses the database does not locate are skipped silently.
  void plot_ip_on_map(std::string_view src_ip, std::optional<std::string_view> dst_ip);

  // Fonts and theme state.
  const QFont main_font;
  const QFont header_font;
  const QFont title_font;
  const std::map<std::string, ThemePalette, std::less<>> themes;
  const std::map<LogLevel, std::string> protocol_colors;
  std::string current_theme_name;

  // The running flag: written on the GUI thread, read by the capture thread.
  std::atomic<bool> is_running{false};

  // Widgets, owned by their Qt parents; GUI thread only.
  QStackedWidget* window_cell = nullptr;  // shows main_container or settings_container
  QWidget* main_container = nullptr;
  QFrame* sidebar_frame = nullptr;
  QLabel* app_title = nullptr;
  QPushButton* capture_button = nullptr;
  QLabel* status_label = nullptr;
  QWidget* security_status_frame = nullptr;
  QLabel* fw_status_label = nullptr;
  QLabel* tray_status_label = nullptr;
  QLabel* db_status_label = nullptr;
  QLabel* filter_label = nullptr;
  QLineEdit* ip_filter_entry = nullptr;
  QLineEdit* port_filter_entry = nullptr;
  OptionMenu* proto_filter_combo = nullptr;
  OptionMenu* export_button = nullptr;
  OptionMenu* theme_combo = nullptr;
  QPushButton* settings_btn = nullptr;
  QTabWidget* notebook = nullptr;
  LogView* log_text = nullptr;
  QWidget* graph_tab = nullptr;
  GraphView* graph_view = nullptr;  // holds the layout, graph_pos
  QWidget* stats_tab = nullptr;
  StatsView* stats_view = nullptr;
  QScrollArea* guide_frame = nullptr;
  QWidget* map_tab = nullptr;             // "Mapa de Amenazas", only with a GeoIP database
  map::SlippyMap* map_widget = nullptr;   // in map_tab, when its set-up succeeded
  QWidget* settings_container = nullptr;
  QFrame* st_header = nullptr;
  QPushButton* back_button = nullptr;
  QScrollArea* st_content = nullptr;
  RoundedPanel* sys_card = nullptr;
  QPushButton* update_button = nullptr;
  DefencePanel* defence_panel = nullptr;  // the card "Bloqueos activos"

  // The threat map's state: marker handles oldest first (at most 50), and the pairs joined by
  // a line since the last path reset (at most 50).
  std::deque<map::MarkerHandle> map_markers;
  AddressPairs plotted_paths;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  class EventLogBridge;
  struct CaptureGate;

  void _setup_gui();
  QWidget* _setup_sidebar();
  void _setup_guide_tab();
  void _setup_log_view();
  void _setup_graph_tab();
  void _setup_stats_tab();
  void _setup_map_tab();
  void _set_map_tile_server(const std::string& theme_name);
  void _reset_map_paths();
  void _plot_alert_on_map(std::string_view message);
  void _plot_prepared_on_map(AlertWork& work);
  void _post_map_steps();
  void _map_step(const MapStepQueue::Address& source_ip,
                 const std::optional<MapStepQueue::Address>& destination_ip,
                 const GeoResult* source_answer = nullptr,
                 const GeoResult* destination_answer = nullptr);
  void _run_map_steps();
  void _show_map_batch();
  void _setup_settings_view();
  void _setup_tab_order();
  void _set_appearance(const Appearance& appearance);
  void _drain_event_log();
  void _record_block(const std::string& src, const std::string& dst);
  void _close_capture_gate();  // the capture thread's reports no longer reach the window
  void _bind_background_mode();
  void _begin_quit();
  bool _quit_drain_step(std::chrono::steady_clock::time_point deadline);
  void _quit_when_drained(std::chrono::steady_clock::time_point deadline);
  void _quit_at_session_end();
  void _end_process();
  void _export(ExportFormat format);
  QString _ask_export_path(ExportFormat format);
  void _end_export();

  std::unique_ptr<DatabaseManager> db_manager;
  std::unique_ptr<EventLog> event_log_;  // holds log_data, the lines logged since start-up
  std::unique_ptr<EventLogBridge> event_log_bridge_;
  // Shared with the background threads that list and remove rules.
  std::shared_ptr<FirewallManager> firewall_manager;
  FirewallStatus firewall_status_;
  std::unique_ptr<TrafficGraph> traffic_graph;
  std::unique_ptr<PacketCapture> packet_capture;  // after the model: it goes first
  // What the capture thread may still reach of this window; closed by the destructor.
  std::shared_ptr<CaptureGate> capture_gate_;
  // Set last by the map's set-up, only when every step succeeded.
  std::unique_ptr<GeoIpReader> geoip_reader;
  MapTileServers map_servers_;
  bool map_credits_dbip_ = false;
  // The map steps of the current drain, shown on the widget once the drain ends.
  MapPlotBatch map_batch_;
  // The alert lines' addresses waiting for their map step, and whether a queued call will
  // run them.
  MapStepQueue map_steps_;
  bool map_steps_posted_ = false;

  ExportJob* export_job_ = nullptr;            // the running export, a child of this window
  ExportWriterMaker export_writers_;
  QProgressDialog* export_progress_ = nullptr;

  QTimer graph_refresh_timer_;
  QTimer stats_refresh_timer_;

  // Background mode.
  std::function<bool()> tray_available_;
  std::function<void(int)> end_process_;
  std::unique_ptr<SessionEnd> session_end_;
  bool told_no_tray_ = false;
  bool quitting_ = false;
  bool process_ended_ = false;
};

}  // namespace kavrelo
