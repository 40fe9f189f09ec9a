#include "capture/capture_filter.h"

#include <cctype>

namespace kavrelo {

std::string CaptureFilter::bpf_filter() const {
  std::string expression;
  auto add = [&expression](const std::string& piece) {
    if (!expression.empty()) expression += " and ";
    expression += piece;
  };
  if (!ip_text.empty()) add("host " + ip_text);
  if (!port_text.empty()) add("port " + port_text);
  if (!protocol_choice.empty() && protocol_choice != "Cualquiera") {
    std::string protocol = protocol_choice;
    for (char& c : protocol) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    add(protocol);
  }
  return expression;
}

}  // namespace kavrelo
