#include "capture/capture_filter.h"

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
    // ASCII only: the keyword must not follow the locale (Turkish lowers "I" to dotless "ı").
    std::string protocol = protocol_choice;
    for (char& c : protocol) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    add(protocol);
  }
  return expression;
}

}  // namespace kavrelo
