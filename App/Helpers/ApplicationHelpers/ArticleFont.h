#pragma once

#include <QString>

// The article's font family as this desktop has it: the page's style sheet and the Reading pane name
// the same installed family, whatever "ArticleFontFamily" says. Needs the GUI application.
namespace articlefont {

// The family itself when fontconfig has it, else the family behind the desktop's general font.
QString installedFamily(const QString& family);
// A family name without the " [foundry]" that Qt adds where two foundries share a family.
QString familyName(const QString& family);

} // namespace articlefont
