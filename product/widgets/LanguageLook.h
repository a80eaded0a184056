#pragma once

#include <QString>
#include <QStringList>

// What the toolkit shows in the user's language beyond the language files: its own texts (the buttons of message
// boxes, the file dialog) and the font for Han characters, which Chinese and Japanese draw differently, so that
// a font chosen for Japanese forms is never used for Chinese.
namespace LanguageLook {

// The toolkit's locale name for a language of the language files ("zh_CN" for 简体中文), empty for English.
QString LocaleOf(const QString& ALanguage);

// Installed font families for the language's Han characters, best first; empty for languages without them.
QStringList HanFamiliesOf(const QString& ALanguage);

// Loads the toolkit's translation for the language (none for English) and gives the application font and every
// widget with a font of its own the language's Han families as fallbacks.
void Apply(const QString& ALanguage);

} // namespace LanguageLook
