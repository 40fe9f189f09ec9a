#include "app/graphical_session.h"

namespace kavrelo {

// A Windows process started from a desktop always has one.
std::optional<std::string> missing_graphical_session() { return std::nullopt; }

std::string unreachable_graphical_session() {
  return "Kavrelo necesita una sesión gráfica: no se pudo abrir el escritorio.";
}

}  // namespace kavrelo
