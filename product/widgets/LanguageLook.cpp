/*
 * Maps the two Chinese language names of the language files to a toolkit locale and a ranked list
 * of Han font families, then applies them program-wide. Apply swaps the single toolkit translator
 * it keeps. It also appends the families installed on this system as fallbacks to the application
 * font and to each widget that set a font of its own. Any other language name finds the empty
 * look, which removes the translator and adds no fallbacks.
 */
#include "product/widgets/LanguageLook.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QTranslator>
#include <QWidget>

#include <memory>

namespace {

struct TLook {
    const char16_t* Language;
    const char* Locale;
    QStringList HanFamilies;
};

// Matches the exact name; an unknown name, including English, gets the shared empty look.
const TLook& LookOf(const QString& ALanguage) {
    static const TLook looks[] = {
        {u"简体中文", "zh_CN", {"Noto Sans CJK SC", "Source Han Sans SC", "Microsoft YaHei", "WenQuanYi Zen Hei"}},
        {u"繁體中文", "zh_TW", {"Noto Sans CJK TC", "Source Han Sans TC", "Microsoft JhengHei"}},
    };
    static const TLook none{u"", "", {}};
    for (const TLook& look : looks)
        if (ALanguage == QString::fromUtf16(look.Language))
            return look;
    return none;
}

// AFont's own first family followed by AFallbacks.
QFont WithFallbacks(QFont AFont, const QStringList& AFallbacks) {
    const QStringList families = AFont.families();
    // Only the first family is kept before the fallbacks are appended, so running Apply again
    // replaces the earlier fallbacks rather than stacking them.
    const QString first = families.isEmpty() ? AFont.family() : families.first();
    AFont.setFamilies(QStringList{first} + AFallbacks);
    return AFont;
}

} // namespace

QString LanguageLook::LocaleOf(const QString& ALanguage) { return QString::fromLatin1(LookOf(ALanguage).Locale); }

QStringList LanguageLook::HanFamiliesOf(const QString& ALanguage) {
    QStringList result;
    for (const QString& family : LookOf(ALanguage).HanFamilies)
        if (QFontDatabase::hasFamily(family))
            result.append(family);
    return result;
}

void LanguageLook::Apply(const QString& ALanguage) {
    // Lives across calls, so the previous language's translator can be removed before another one
    // is installed.
    static std::unique_ptr<QTranslator> translator;
    if (translator) {
        QCoreApplication::removeTranslator(translator.get());
        translator.reset();
    }
    const QString locale = LocaleOf(ALanguage);
    if (!locale.isEmpty()) {
        auto candidate = std::make_unique<QTranslator>();
        if (candidate->load(QStringLiteral("qtbase_") + locale, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            QCoreApplication::installTranslator(candidate.get());
            // The translator is kept only when its file loaded; otherwise none stays installed,
            // and the toolkit shows its own English texts.
            translator = std::move(candidate);
        }
    }

    const QStringList han = HanFamiliesOf(ALanguage);
    QApplication::setFont(WithFallbacks(QApplication::font(), han));
    // Widgets that never set a font follow the application font; those marked WA_SetFont keep
    // their own font and need it updated here.
    for (QWidget* widget : QApplication::allWidgets())
        if (widget->testAttribute(Qt::WA_SetFont))
            widget->setFont(WithFallbacks(widget->font(), han));
}
