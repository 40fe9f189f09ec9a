#include "app/fonts.h"

#include <QFontDatabase>
#include <QStringList>

namespace kavrelo {

void install_font_substitutes() {
  const QString family = QString::fromLatin1(kInterfaceFamily);
  const QStringList installed = QFontDatabase::families();
  QStringList substitutes;
  if (!installed.contains(family)) {
    // Families close to its width first: wider ones would clip the fixed-width sidebar.
    for (const char* candidate : {"Noto Sans", "Open Sans", "Liberation Sans",
                                  "DejaVu Sans Condensed", "DejaVu Sans"}) {
      const QString name = QString::fromLatin1(candidate);
      if (installed.contains(name)) substitutes << name;
    }
  }
  // Glyph fallback for 🔥 🛡️ 💾 where the text family has no emoji of its own.
  for (const char* emoji : {"Segoe UI Emoji", "Noto Color Emoji"}) {
    const QString name = QString::fromLatin1(emoji);
    if (installed.contains(name)) substitutes << name;
  }
  if (!substitutes.isEmpty()) QFont::insertSubstitutions(family, substitutes);
}

QFont interface_font(int point_size, bool bold) {
  QFont font(QString::fromLatin1(kInterfaceFamily), point_size);
  font.setBold(bold);
  return font;
}

}  // namespace kavrelo
