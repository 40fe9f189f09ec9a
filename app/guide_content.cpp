/*
 * Holds the Spanish text of the usage guide as one table, built on the first call and shared by
 * reference with every later caller.
 */
#include "app/guide_content.h"

namespace kavrelo {

const std::vector<GuideSection>& guide_content() {
  // Adjacent literals inside one QStringLiteral join into a single string, so only "\n" starts a
  // new line: a sentence split across source lines needs its space kept at the end of the first
  // piece.
  static const std::vector<GuideSection> sections = {
      {QStringLiteral("Bienvenido"),
       QStringLiteral("Este sistema monitorea su red en busca de comportamientos extraños.")},
      {QStringLiteral("Guía Rápida"),
       QStringLiteral("1. Presione '▶ Iniciar Captura' en el panel izquierdo.\n"
                      "2. Navegue por internet normalmente.\n"
                      "3. Observe el 'Registro de Tráfico' para ver paquetes en tiempo real.\n"
                      "4. Si el sistema detecta algo raro, aparecerá una ALERTA roja.")},
      {QStringLiteral("Mapa de Amenazas"),
       QStringLiteral("Muestra geolocalización de IPs sospechosas. Puntos rojos son orígenes de "
                      "amenazas.")},
      {QStringLiteral("Grafo de Conexiones"),
       QStringLiteral("Visualiza quién se conecta con quién. Nodos grandes = mucho tráfico.")},
      {QStringLiteral("Solución de Problemas"),
       QStringLiteral("Si no ve tráfico capturado:\n"
                      "- Asegúrese de tener instalado 'Npcap' (seleccione 'Install Npcap in "
                      "WinPcap API-compatible Mode').\n"
                      "- Ejecute el programa como Administrador.")},
  };
  // The table is static, so the reference outlives the call and callers need no copy.
  return sections;
}

}  // namespace kavrelo
