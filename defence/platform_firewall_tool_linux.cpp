#include <memory>
#include <utility>

#include "defence/child_rights.h"
#include "defence/command_firewall_tool.h"
#include "defence/firewall_commands.h"

namespace kavrelo {

namespace {

// Runs nft with the right to change the firewall passed on from this thread: a binary given
// cap_net_admin (not run as root) would otherwise start an nft without it.
class FirewallRightRunner : public ProcessRunner {
 public:
  explicit FirewallRightRunner(std::unique_ptr<ProcessRunner> inner) : inner_(std::move(inner)) {}
  ToolOutcome run(const std::vector<std::string>& argv,
                  std::chrono::milliseconds timeout) override {
    pass_firewall_right_to_children();
    return inner_->run(argv, timeout);
  }
  ToolOutcome run_for_output(const std::vector<std::string>& argv,
                             std::chrono::milliseconds timeout, std::string& output) override {
    pass_firewall_right_to_children();
    return inner_->run_for_output(argv, timeout, output);
  }

 private:
  std::unique_ptr<ProcessRunner> inner_;
};

}  // namespace

std::unique_ptr<FirewallTool> make_platform_firewall_tool() {
  return std::make_unique<CommandFirewallTool>(
      nft_dialect(), std::make_unique<FirewallRightRunner>(make_platform_process_runner()));
}

}  // namespace kavrelo
