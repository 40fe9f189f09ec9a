/*
 * Builds the dark and light looks from two colour tables that pass through one shared mapping onto
 * Qt palette roles, so both looks set the same roles and differ only in values. Building a look
 * changes nothing in the application; the caller applies it. The style switch is separate and acts
 * on the whole application.
 */
#include "app/appearance.h"

#include <QApplication>
#include <QStyleFactory>

namespace kavrelo {

namespace {

// The designated initializers below must follow this field order; a field left out would become an
// invalid QColor.
struct Colors {
  QColor window, panel, card, base, alternate, text, button, button_text, highlight, link,
      disabled_text, mid, dark, light, tooltip;
};

Appearance make(const Colors& c) {
  QPalette p;
  p.setColor(QPalette::Window, c.window);
  p.setColor(QPalette::WindowText, c.text);
  p.setColor(QPalette::Base, c.base);
  p.setColor(QPalette::AlternateBase, c.alternate);
  p.setColor(QPalette::ToolTipBase, c.tooltip);
  p.setColor(QPalette::ToolTipText, c.text);
  p.setColor(QPalette::PlaceholderText, c.disabled_text);
  p.setColor(QPalette::Text, c.text);
  p.setColor(QPalette::Button, c.button);
  p.setColor(QPalette::ButtonText, c.button_text);
  p.setColor(QPalette::BrightText, Qt::white);
  p.setColor(QPalette::Highlight, c.highlight);
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::Link, c.link);
  p.setColor(QPalette::Light, c.light);
  p.setColor(QPalette::Midlight, c.light);
  p.setColor(QPalette::Mid, c.mid);
  p.setColor(QPalette::Dark, c.dark);
  p.setColor(QPalette::Shadow, Qt::black);
  // Must come after the calls above: setColor without a group writes every group, Disabled
  // included, and would undo these overrides.
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    p.setColor(QPalette::Disabled, role, c.disabled_text);
  }
  // A factor of 150 divides the brightness by 1.5: the dark look's #1f6aa5 goes from 165 to 110.
  p.setColor(QPalette::Disabled, QPalette::Button, c.button.darker(150));
  p.setColor(QPalette::Disabled, QPalette::Base, c.window);
  return {p, c.panel, c.card, c.text};
}

}  // namespace

Appearance dark_appearance() {
  return make({.window = QColor("#242424"),
               .panel = QColor("#2b2b2b"),
               .card = QColor("#333333"),
               .base = QColor("#343638"),
               .alternate = QColor("#2b2b2b"),
               .text = QColor("#dce4ee"),
               .button = QColor("#1f6aa5"),
               .button_text = QColor("#dce4ee"),
               .highlight = QColor("#1f6aa5"),
               .link = QColor("#3b8ed0"),
               .disabled_text = QColor("#8a8f96"),
               .mid = QColor("#565b5e"),
               .dark = QColor("#1a1a1a"),
               .light = QColor("#4a4d50"),
               .tooltip = QColor("#2b2b2b")});
}

Appearance light_appearance() {
  // Here button text is white while ordinary text is nearly black, which is why the two are
  // separate fields although the dark look gives them the same value.
  return make({.window = QColor("#ebebeb"),
               .panel = QColor("#dbdbdb"),
               .card = QColor("#f7f7f7"),
               .base = QColor("#f9f9fa"),
               .alternate = QColor("#e5e5e5"),
               .text = QColor("#1a1a1a"),
               .button = QColor("#3b8ed0"),
               .button_text = QColor("#ffffff"),
               .highlight = QColor("#3b8ed0"),
               .link = QColor("#1f6aa5"),
               .disabled_text = QColor("#8e8e93"),
               .mid = QColor("#979da2"),
               .dark = QColor("#a0a0a0"),
               .light = QColor("#ffffff"),
               .tooltip = QColor("#ffffff")});
}

void use_fusion_style() {
  // create returns null when the style is not available, and the current style then stays.
  // QApplication takes ownership of the new one.
  if (auto* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(fusion);
}

}  // namespace kavrelo
