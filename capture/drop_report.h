#pragma once

#include <cstdint>
#include <string>

#include "capture/packet_capture.h"

namespace kavrelo {

// The alert line for frames libpcap dropped since the last one (at most one a second):
// "ALERTA: Captura: {fresh} paquetes perdidos (sin espacio en el búfer o en la interfaz); {total}
// en total".
std::string drop_alert_line(std::uint64_t fresh, std::uint64_t total);

// The totals of a capture that lost frames, logged right before its stop marker; empty when it
// lost none.
std::string drop_totals_line(const CaptureStats& totals);

}  // namespace kavrelo
