#include "product/widgets/LanguageLook.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLabel>
#include <QLibraryInfo>

#include <gtest/gtest.h>

namespace {

const QString Simplified = QStringLiteral("简体中文");
const QString Traditional = QStringLiteral("繁體中文");

QString YesText() { return QCoreApplication::translate("QPlatformTheme", "&Yes"); }

// The state every test leaves behind: English, the toolkit's own texts, no Han fallbacks.
class LanguageLookTest : public ::testing::Test {
protected:
    void TearDown() override { LanguageLook::Apply(QStringLiteral("English")); }
};

TEST_F(LanguageLookTest, LocalesOfTheLanguageFiles) {
    EXPECT_EQ(LanguageLook::LocaleOf(Simplified), QStringLiteral("zh_CN"));
    EXPECT_EQ(LanguageLook::LocaleOf(Traditional), QStringLiteral("zh_TW"));
    EXPECT_EQ(LanguageLook::LocaleOf(QStringLiteral("English")), QString());
    EXPECT_TRUE(LanguageLook::HanFamiliesOf(QStringLiteral("English")).isEmpty());
}

// Han characters fall back to the Chinese forms of the language (not to whichever CJK font the system ranks first,
// which is the Japanese one here), in the application font and in widgets with a font of their own.
TEST_F(LanguageLookTest, HanFallbackFollowsTheLanguage) {
    if (!QFontDatabase::hasFamily(QStringLiteral("Noto Sans CJK SC")) ||
        !QFontDatabase::hasFamily(QStringLiteral("Noto Sans CJK TC")))
        GTEST_SKIP() << "fonts-noto-cjk is not installed";
    QLabel label;
    QFont own = label.font();
    own.setPixelSize(13);
    label.setFont(own);
    const QString first = label.font().families().value(0, label.font().family());

    LanguageLook::Apply(Simplified);
    EXPECT_EQ(QApplication::font().families().value(1), QStringLiteral("Noto Sans CJK SC"));
    EXPECT_EQ(label.font().families(), (QStringList{first, QStringLiteral("Noto Sans CJK SC")}));
    EXPECT_EQ(label.font().pixelSize(), 13);

    LanguageLook::Apply(Traditional);
    EXPECT_EQ(label.font().families(), (QStringList{first, QStringLiteral("Noto Sans CJK TC")}));

    LanguageLook::Apply(QStringLiteral("English"));
    EXPECT_EQ(label.font().families(), QStringList{first});
    EXPECT_EQ(QApplication::font().families().size(), 1);
}

TEST_F(LanguageLookTest, ToolkitTextsFollowTheLanguage) {
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!QFileInfo::exists(folder + QStringLiteral("/qtbase_zh_CN.qm")) ||
        !QFileInfo::exists(folder + QStringLiteral("/qtbase_zh_TW.qm")))
        GTEST_SKIP() << "qt6-translations-l10n is not installed";
    EXPECT_EQ(YesText(), QStringLiteral("&Yes"));
    LanguageLook::Apply(Simplified);
    const QString simplified = YesText();
    EXPECT_NE(simplified, QStringLiteral("&Yes"));
    LanguageLook::Apply(Traditional);
    EXPECT_NE(YesText(), QStringLiteral("&Yes"));
    LanguageLook::Apply(QStringLiteral("English"));
    EXPECT_EQ(YesText(), QStringLiteral("&Yes"));
}

} // namespace
