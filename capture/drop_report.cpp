/*
 * Builds the Spanish alert texts for lost packets, one during a capture and one at its end, purely
 * from the counts passed in.
 */
#include "capture/drop_report.h"

namespace kavrelo {

// Always returns a line, even when fresh is zero.
std::string drop_alert_line(std::uint64_t fresh, std::uint64_t total) {
  return "ALERTA: Captura: " + std::to_string(fresh) +
         " paquetes perdidos (sin espacio en el búfer o en la interfaz); " +
         std::to_string(total) + " en total";
}

std::string drop_totals_line(const CaptureStats& totals) {
  // Either counter alone triggers the line: 3 dropped and 2 at the interface are reported as 5.
  const std::uint64_t lost = totals.packets_dropped + totals.interface_dropped;
  if (lost == 0) return {};
  return "ALERTA: Captura terminada con " + std::to_string(lost) + " paquetes perdidos (" +
         std::to_string(totals.packets_dropped) + " sin espacio en el búfer, " +
         std::to_string(totals.interface_dropped) + " en la interfaz) y " +
         std::to_string(totals.packets_handed) + " procesados";
}

}  // namespace kavrelo
