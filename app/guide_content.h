#pragma once

#include <QString>

#include <vector>

namespace kavrelo {

// One section of the usage guide: a title and a text whose lines are joined by "\n".
struct GuideSection {
  QString title;
  QString text;
};

// The sections of the tab "Guía de Uso", in the order shown.
const std::vector<GuideSection>& guide_content();

}  // namespace kavrelo
