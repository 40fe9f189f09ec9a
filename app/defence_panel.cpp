/*
 * Shows the firewall's block rules as rows and removes them on request, without blocking the GUI
 * thread. refresh and remove each start a background task that uses its own copies and returns a
 * closure; the GUI thread runs it, and it ends in show_listing, the one place that replaces rules_
 * and the rows. The shared gate drops the closure if the panel has gone by then. Nothing is read
 * until refresh is called.
 */
#include "app/defence_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

#include "app/background_task.h"
#include "app/stacking.h"

namespace kavrelo {

DefencePanel::DefencePanel(std::shared_ptr<FirewallManager> firewall, const QFont& header_font,
                           std::function<void(const std::string&, LogLevel)> log,
                           std::function<void(const std::string&)> unblocked, QWidget* parent)
    : QWidget(parent),
      firewall_(std::move(firewall)),
      log_(std::move(log)),
      unblocked_(std::move(unblocked)),
      gate_(std::make_shared<TaskGate>(this)) {
  setObjectName(QStringLiteral("defence_card"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* title = new QLabel(QStringLiteral("Bloqueos activos"));
  title->setFont(header_font);
  stack(column, title, {20, 15, 5}, Across::LeftEdge);
  status_text_ = new QLabel;
  status_text_->setWordWrap(true);
  stack(column, status_text_, {20, 2, 2}, Across::FullWidth);
  auto* rows = new QWidget;
  rows_ = new QVBoxLayout(rows);
  rows_->setContentsMargins(0, 0, 0, 0);
  rows_->setSpacing(0);
  stack(column, rows, {0, 0, 0}, Across::FullWidth);
  unblock_all_button_ = new QPushButton(QStringLiteral("Desbloquear todo"));
  unblock_all_button_->setMinimumHeight(28);
  unblock_all_button_->setEnabled(false);
  connect(unblock_all_button_, &QPushButton::clicked, this, &DefencePanel::unblock_all);
  stack(column, unblock_all_button_, {20, 10, 20}, Across::LeftEdge);
}

// Closed before any member goes. This does not wait for running tasks: they hold their own
// references to the gate and the firewall manager.
DefencePanel::~DefencePanel() { gate_->close(); }

void DefencePanel::check_status(std::function<void(const FirewallStatus&)> done) {
  run_in_background(gate_, [firewall = firewall_, done = std::move(done)]() -> std::function<void()> {
    const FirewallStatus status = firewall->status();
    return [done, status] { done(status); };
  });
}

void DefencePanel::refresh() {
  status_text_->setText(QStringLiteral("Leyendo reglas…"));
  // The work must not touch this, since the panel may be destroyed meanwhile; it only passes the
  // pointer on to the closure.
  run_in_background(gate_, [this, firewall = firewall_]() -> std::function<void()> {
    const BlockListing listing = firewall->list_blocks();
    return [this, listing] { show_listing(listing); };
  });
}

void DefencePanel::show_listing(const BlockListing& listing) {
  // Deleting a row also deletes its label and button and takes it out of the layout. This runs
  // from a posted closure, so no button is deleted inside its own click handler.
  for (QWidget* row : row_widgets_) delete row;
  row_widgets_.clear();
  unblock_buttons_.clear();
  // A failed reading empties the list, so old rules are not offered for removal.
  rules_ = listing.ok ? listing.rules : std::vector<BlockRule>{};
  if (!listing.ok) {
    status_text_->setText(QStringLiteral("No se pudieron leer las reglas del firewall: ") +
                          QString::fromStdString(listing.error));
  } else if (rules_.empty()) {
    status_text_->setText(QStringLiteral("No hay ninguna dirección bloqueada."));
  } else {
    status_text_->setText(QString::number(rules_.size()) +
                          (rules_.size() == 1 ? QStringLiteral(" dirección bloqueada:")
                                              : QStringLiteral(" direcciones bloqueadas:")));
  }
  for (const BlockRule& rule : rules_) {
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(20, 2, 20, 2);
    auto* address = new QLabel(QString::fromStdString(rule.ip));
    address->setMinimumWidth(140);
    line->addWidget(address);
    auto* button = new QPushButton(QStringLiteral("Desbloquear"));
    button->setMinimumHeight(26);
    // The rule is captured by value, because the next listing replaces the vector it comes from.
    connect(button, &QPushButton::clicked, this, [this, rule] { unblock(rule); });
    line->addWidget(button);
    line->addStretch(1);
    rows_->addWidget(row);
    row_widgets_.push_back(row);
    unblock_buttons_.push_back(button);
  }
  unblock_all_button_->setEnabled(!rules_.empty());
  Q_EMIT refreshed();
}

void DefencePanel::unblock(const BlockRule& rule) { remove({rule}); }

void DefencePanel::unblock_all() { remove(rules_); }

void DefencePanel::remove(std::vector<BlockRule> rules) {
  if (rules.empty()) return;
  // Prevents a second click during the removal; show_listing later builds new buttons and sets
  // this state again.
  for (QPushButton* button : unblock_buttons_) button->setEnabled(false);
  unblock_all_button_->setEnabled(false);
  status_text_->setText(QStringLiteral("Quitando reglas…"));
  run_in_background(gate_, [this, firewall = firewall_, rules = std::move(rules)]()
                               -> std::function<void()> {
    std::vector<std::pair<BlockRule, BlockResult>> results;
    // A failure does not stop the loop: with three rules and the second failing, two are reported
    // as unblocked and one as an alert.
    for (const BlockRule& rule : rules) results.emplace_back(rule, firewall->unblock(rule));
    // Read again after the removals, so the card shows what the firewall still holds, including a
    // rule that could not be removed.
    BlockListing listing = firewall->list_blocks();
    return [this, results = std::move(results), listing = std::move(listing)] {
      for (const auto& [rule, result] : results) {
        if (result.success) {
          log_("DEFENSA ACTIVA: " + rule.ip + " desbloqueada por el operador.", LogLevel::Info);
          // This callback may be empty; log_ is called untested and must not be.
          if (unblocked_) unblocked_(rule.ip);
        } else {
          log_("DEFENSA FALLIDA: " + rule.ip + ": " + result.message, LogLevel::Alert);
        }
      }
      show_listing(listing);
    };
  });
}

}  // namespace kavrelo
