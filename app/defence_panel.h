#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "analysis/log_level.h"
#include "defence/firewall_manager.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace kavrelo {

class TaskGate;

// The settings card "Bloqueos activos": the block rules of ours that the firewall holds now
// (read back from the firewall, not from the store), each with "Desbloquear", and
// "Desbloquear todo". It also runs the start-up check of whether blocking can work.
// Every firewall call runs on a background thread; results come back to the GUI thread.
// Threading: GUI thread only.
class DefencePanel : public QWidget {
  Q_OBJECT

 public:
  // log: one event-log line. unblocked: told of each rule removed (its address).
  DefencePanel(std::shared_ptr<FirewallManager> firewall, const QFont& header_font,
               std::function<void(const std::string&, LogLevel)> log,
               std::function<void(const std::string&)> unblocked, QWidget* parent = nullptr);
  ~DefencePanel() override;

  // Reads the rules again; the card shows "Leyendo reglas…" meanwhile.
  void refresh();
  // The rules shown, as last read.
  const std::vector<BlockRule>& rules() const { return rules_; }
  // Runs the firewall's status check; done gets the result on the GUI thread.
  void check_status(std::function<void(const FirewallStatus&)> done);

  void unblock(const BlockRule& rule);
  void unblock_all();

  QLabel* status_text() const { return status_text_; }
  QPushButton* unblock_all_button() const { return unblock_all_button_; }
  // The "Desbloquear" buttons, in the order of rules().
  const std::vector<QPushButton*>& unblock_buttons() const { return unblock_buttons_; }

 Q_SIGNALS:
  // After each listing has been shown.
  void refreshed();

 private:
  void show_listing(const BlockListing& listing);
  void remove(std::vector<BlockRule> rules);

  std::shared_ptr<FirewallManager> firewall_;
  std::function<void(const std::string&, LogLevel)> log_;
  std::function<void(const std::string&)> unblocked_;
  std::shared_ptr<TaskGate> gate_;
  std::vector<BlockRule> rules_;
  QLabel* status_text_ = nullptr;
  QVBoxLayout* rows_ = nullptr;
  QPushButton* unblock_all_button_ = nullptr;
  std::vector<QPushButton*> unblock_buttons_;
  std::vector<QWidget*> row_widgets_;
};

}  // namespace kavrelo
