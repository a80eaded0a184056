/*
 * Tests the product-wide layer: folder paths, the settings file, loading and switching language
 * files, the language list, message boxes and the web settings. The fixture points XDG_CONFIG_HOME
 * and the language-folder override at temporary folders and installs a recording shell. Settings,
 * language files and every shown message therefore stay inside the test and can be inspected.
 * myProduct keeps global state, so each test ends with Free and a cleared language path, and the
 * previous XDG_CONFIG_HOME is restored. Language files are written before Create, which reads the
 * stored choice and loads the matching file.
 */
#include "product/myProduct.h"

#include "exif/Exceptions.h"
#include "support/RecordingShell.h"
#include "util/myTool.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <string>

namespace {

std::string S(const QString& AText) { return AText.toStdString(); }

// A missing file reads as empty.
QByteArray ReadAll(const QString& APath) {
    QFile file(APath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteAll(const QString& APath, const QByteArray& ABytes) {
    // Parent folders are created first because language files and Option.ini may go into folders
    // that do not exist yet, such as the data folder before any product call.
    QDir().mkpath(QFileInfo(APath).absolutePath());
    QFile file(APath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << S(APath);
    file.write(ABytes);
}

// A product context on a temporary XDG_CONFIG_HOME and a temporary language folder, with a recording shell.
class Product : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FConfig.isValid() && FLanguages.isValid());
        // Whether the variable was set is kept apart from its value, so TearDown can tell an unset
        // variable from an empty one and restore exactly that.
        FHadXdg = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        FSavedXdg = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(FConfig.path()));
        // The override makes language lookups use the temporary folder instead of the environment
        // or the folder beside the executable.
        myProduct::SetLanguagePath(FLanguages.path());
        // This is the data folder the product is expected to use below the config home. The
        // trailing slash matches how the product returns its paths.
        FDataDir = FConfig.path() + "/Quillmont/Scrivel/";
    }
    void TearDown() override {
        // Free releases the global state built by Create, so the next test starts from nothing.
        myProduct::Free();
        myProduct::SetLanguagePath(QString());
        if (FHadXdg)
            qputenv("XDG_CONFIG_HOME", FSavedXdg);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }

    QString Lang(const char* AFile) const { return FLanguages.path() + "/" + AFile; }
    // English has both keys used to build failure messages, a Text-and-Hint item and a Hint-only
    // item. Chinese has a different description and fewer keys, so lookups show which file is
    // loaded.
    void WriteEnglish() {
        WriteAll(Lang("English.xml"),
                 "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Language description=\"English\">\n"
                 "  <Text.LanguageIsNotExist Text=\"Language file not found: \"/>\n"
                 "  <Text.InvalidLanguageFormat Text=\"Not a valid language file: \"/>\n"
                 "  <frmMain.btnClean Text=\"Clean GPS Location\" Hint=\"Remove the position\"/>\n"
                 "  <frmMain.btnAdd Hint=\"Add photos\"/>\n"
                 "</Language>\n");
    }
    void WriteChinese() {
        WriteAll(Lang("SimplifiedChinese.xml"),
                 "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Language description=\"简体中文\">\n"
                 "  <Text.LanguageIsNotExist Text=\"找不到语言文件：\"/>\n"
                 "  <frmMain.btnClean Text=\"清除位置\"/>\n"
                 "</Language>\n");
    }
    std::vector<TRecordingShell::TCall> Messages() const { return FShell->CallsOf("ShowMessage"); }

    QTemporaryDir FConfig;
    QTemporaryDir FLanguages;
    QString FDataDir;
    bool FHadXdg = false;
    QByteArray FSavedXdg;
    // FShell is declared before FScope, so the shell exists when the scope installs it. Because
    // members are destroyed in reverse order, the shell also outlives the scope.
    std::shared_ptr<TRecordingShell> FShell = std::make_shared<TRecordingShell>();
    TShellScope FScope{FShell};
};

TEST_F(Product, FoldersLiveBelowTheRoamingFolder) {
    // Asking for the data path creates the folder.
    EXPECT_EQ(S(myProduct::GetProductAppDataPath()), S(FDataDir));
    EXPECT_TRUE(QFileInfo(FDataDir).isDir());
    EXPECT_EQ(S(myProduct::OptionIniPath()), S(FDataDir + "Option.ini"));
    QDir(FConfig.path() + "/Quillmont").removeRecursively();
    EXPECT_EQ(S(myProduct::GetProductAppDataTempPath()), S(FDataDir + "Temp/"));  // parents made again
    EXPECT_TRUE(QFileInfo(FDataDir + "Temp").isDir());
    // The override comes back with a trailing slash added.
    EXPECT_EQ(S(myProduct::GetProductLanguagePath()), S(FLanguages.path() + "/"));

    // With the override cleared, the environment variable decides, again with a slash appended.
    // Without the variable, the Language folder beside the executable is used. The variable's
    // earlier state is restored at the end.
    myProduct::SetLanguagePath(QString());
    const bool hadEnv = qEnvironmentVariableIsSet("TESSALY_LANGUAGE_DIR");
    const QByteArray savedEnv = qgetenv("TESSALY_LANGUAGE_DIR");
    qputenv("TESSALY_LANGUAGE_DIR", "/somewhere/lang");
    EXPECT_EQ(S(myProduct::GetProductLanguagePath()), "/somewhere/lang/");
    qunsetenv("TESSALY_LANGUAGE_DIR");
    EXPECT_EQ(S(myProduct::GetProductLanguagePath()), S(myTool::AppPath() + "Language/"));
    if (hadEnv)
        qputenv("TESSALY_LANGUAGE_DIR", savedEnv);
}

TEST_F(Product, FirstStartLoadsEnglishAndWritesTheSettingsFile) {
    WriteEnglish();
    WriteChinese();
    ASSERT_FALSE(QFile::exists(FDataDir + "Option.ini"));
    // With no Option.ini, Create picks English, shows nothing, and writes that choice to a new
    // settings file.
    myProduct::Create();
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(S(myProduct::UserLanguage()), "English");
    EXPECT_EQ(S(myProduct::GetLanguageText("frmMain.btnClean")), "Clean GPS Location");
    EXPECT_EQ(S(myProduct::GetLanguageHint("frmMain.btnClean")), "Remove the position");
    QSettings ini(FDataDir + "Option.ini", QSettings::IniFormat);
    EXPECT_EQ(S(ini.value("User/Language").toString()), "English");
    EXPECT_TRUE(myProduct::OptionIni() != nullptr);
    // Create keeps the shell the fixture installed instead of replacing it.
    EXPECT_TRUE(myTool::ShellIsDefault() == false);
    EXPECT_EQ(&myTool::Shell(), FShell.get());  // an installed shell is kept
}

TEST_F(Product, StoredLanguageWithoutFileStartsEmptyAndSaysTheBareName) {
    WriteEnglish();
    WriteAll(FDataDir + "Option.ini", "[User]\nLanguage=Deutsch\n");
    const QByteArray before = ReadAll(FDataDir + "Option.ini");
    // The stored language has no file, so Create shows one error message and loads nothing. With
    // no language loaded, the not-found prefix is empty and the message is just the name plus
    // padding. The stored choice and the file on disk are left as they were.
    myProduct::Create();
    const auto messages = Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(S(messages[0].Text), "Deutsch   ");
    EXPECT_EQ(messages[0].Flags, TMsgBox::MB_ICONERROR);
    EXPECT_EQ(S(messages[0].Caption), "Tessaly");
    EXPECT_EQ(S(myProduct::UserLanguage()), "Deutsch");
    EXPECT_FALSE(myProduct::LanguageXML().HasRoot());
    EXPECT_EQ(S(myProduct::GetLanguageText("frmMain.btnClean")), "");
    EXPECT_EQ(ReadAll(FDataDir + "Option.ini"), before);
}

TEST_F(Product, SwitchingStoresTheNameAndFailuresChangeNothing) {
    WriteEnglish();
    WriteChinese();
    myProduct::Create();
    // Languages are chosen by the description inside the file, not by the file name, so 简体中文 loads
    // SimplifiedChinese.xml.
    ASSERT_TRUE(myProduct::SetUserLanguage("简体中文"));
    EXPECT_EQ(S(myProduct::UserLanguage()), "简体中文");
    EXPECT_EQ(S(myProduct::GetLanguageText("frmMain.btnClean")), "清除位置");
    // Non-Latin names read back unchanged, and the file is UTF-8.
    EXPECT_EQ(S(QSettings(FDataDir + "Option.ini", QSettings::IniFormat).value("User/Language").toString()),
              "简体中文");
    EXPECT_TRUE(ReadAll(FDataDir + "Option.ini").contains("简体中文"));

    const QByteArray before = ReadAll(FDataDir + "Option.ini");
    // Each failure shows a message and leaves the language, the loaded texts and the settings file
    // untouched. The failing inputs are: a name with no file, a name matching a path tag of the
    // language list rather than a description, and an empty name.
    EXPECT_FALSE(myProduct::SetUserLanguage("Klingon"));
    EXPECT_FALSE(myProduct::SetUserLanguage("English_Path"));
    EXPECT_FALSE(myProduct::SetUserLanguage(""));
    const auto messages = Messages();
    ASSERT_EQ(messages.size(), 3u);
    // The failure text comes from the language in use before the switch.
    EXPECT_EQ(S(messages[0].Text), "找不到语言文件：Klingon   ");
    EXPECT_EQ(messages[0].Owner, nullptr);
    EXPECT_EQ(S(messages[0].Caption), "Tessaly");
    EXPECT_EQ(S(myProduct::UserLanguage()), "简体中文");
    EXPECT_EQ(S(myProduct::GetLanguageText("frmMain.btnClean")), "清除位置");
    EXPECT_EQ(ReadAll(FDataDir + "Option.ini"), before);

    // A successful switch back rewrites the stored name.
    ASSERT_TRUE(myProduct::SetUserLanguage("English"));
    EXPECT_EQ(S(myProduct::GetLanguageText("frmMain.btnClean")), "Clean GPS Location");
    EXPECT_EQ(S(QSettings(FDataDir + "Option.ini", QSettings::IniFormat).value("User/Language").toString()),
              "English");
}

TEST_F(Product, LanguageListSkipsWhatIsNoLanguageFile) {
    // An empty folder still yields the opening and closing list tags.
    EXPECT_EQ(S(myProduct::EnumLanguagesAndPath()), "[Languages][/Languages]");
    WriteAll(Lang("readme.txt"), "not xml at all");
    EXPECT_EQ(S(myProduct::EnumLanguagesAndPath()), "[Languages][/Languages]");

    WriteEnglish();
    WriteChinese();
    // Files without a description, files that are not well-formed, and files in subfolders are
    // left out. The extension does not matter.
    WriteAll(Lang("nodesc.xml"), "<Language><Text.X Text=\"x\"/></Language>");
    WriteAll(Lang("broken.xml"), "<Language description=\"Broken\"><Text.X Text=\"x\">");
    WriteAll(Lang("Copy.lng"), "<L description=\"English\"/>");  // any extension counts
    QDir().mkpath(Lang("sub"));
    WriteAll(Lang("sub/Deep.xml"), "<L description=\"Deep\"/>");

    // Expected in the order the folder lists its files.
    QString names, nodes;
    // The expected string has the product's shape: each description followed by a comma inside the
    // Languages tags, then one path node per name. For example, if the folder lists English.xml,
    // Copy.lng and SimplifiedChinese.xml in that order, the names part is English,English,简体中文,
    // and there are two English_Path nodes.
    for (const QString& file : myTool::EnumFolder(FLanguages.path(), false, false)) {
        const QString name = QFileInfo(file).fileName();
        const QString desc = name == "English.xml" || name == "Copy.lng" ? "English"
                             : name == "SimplifiedChinese.xml"          ? "简体中文"
                                                                        : QString();
        if (desc.isEmpty())
            continue;
        names += desc + ",";
        nodes += "[" + desc + "_Path]" + file + "[/" + desc + "_Path]";
    }
    EXPECT_EQ(S(myProduct::EnumLanguagesAndPath()), S("[Languages]" + names + "[/Languages]" + nodes));

    // Two files with one description: the first listed is the one loaded.
    myProduct::Create();
    // GetNode returns the first English_Path node, which must be the file Create loaded.
    const QString first = myTool::GetNode(myProduct::LanguagesAndPath(), "English_Path");
    EXPECT_EQ(S(myProduct::LanguageXML().Path()), S(first));
}

TEST_F(Product, MissingLanguageFolderFailsEverySwitch) {
    // A folder that does not exist lists no languages. Create's default load therefore fails with
    // a message, and the later switch adds a second message: the bare name, since nothing is
    // loaded.
    myProduct::SetLanguagePath(FConfig.path() + "/no-such-folder");
    EXPECT_EQ(S(myProduct::EnumLanguagesAndPath()), "[Languages][/Languages]");
    myProduct::Create();
    EXPECT_FALSE(myProduct::SetUserLanguage("English"));
    ASSERT_EQ(Messages().size(), 2u);  // at Create and now
    EXPECT_EQ(S(Messages()[1].Text), "English   ");
}

TEST_F(Product, LookupsOfMissingKeysAreEmptyAndStayInMemory) {
    WriteEnglish();
    myProduct::Create();
    const QByteArray onDisk = ReadAll(Lang("English.xml"));
    // Missing keys, Hint-only items, keys differing in case, and names that are not XML names all
    // read as empty text. Lookups may add empty items in memory, but the file on disk must stay
    // byte for byte the same.
    EXPECT_EQ(S(myProduct::GetLanguageText("Text.NoSuchKey")), "");
    EXPECT_EQ(S(myProduct::GetLanguageText("frmMain.btnAdd")), "");      // has a Hint only
    EXPECT_EQ(S(myProduct::GetLanguageHint("frmMain.btnAdd")), "Add photos");
    EXPECT_EQ(S(myProduct::GetLanguageText("frmmain.btnclean")), "");    // case matters
    EXPECT_EQ(S(myProduct::GetLanguageText("bad key")), "");
    EXPECT_EQ(ReadAll(Lang("English.xml")), onDisk);
}

TEST_F(Product, MessageBoxesPadTheTextAndDefaultTheCaption) {
    // The recording shell returns queued answers in call order, so the two boxes get the two
    // answers in turn.
    FShell->MessageAnswers = {TMsgBox::IDYES, TMsgBox::IDNO};
    // An empty caption is replaced by the default caption. Flags pass through unchanged, and the
    // text gets trailing spaces.
    EXPECT_EQ(myProduct::MsgBox(nullptr, "Update?", 0x24, ""), TMsgBox::IDYES);
    EXPECT_EQ(myProduct::AppMsgBox("Done", 0x40, "Own caption"), TMsgBox::IDNO);
    const auto messages = Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(S(messages[0].Text), "Update?    ");
    EXPECT_EQ(S(messages[0].Caption), "Tessaly");
    EXPECT_EQ(messages[0].Flags, 0x24u);
    EXPECT_EQ(S(messages[1].Text), "Done   ");
    EXPECT_EQ(S(messages[1].Caption), "Own caption");
    EXPECT_EQ(messages[1].Flags, 0x40u);
}

TEST_F(Product, WebSettings) {
    // Before Create and without a [Web] section: the defaults, and no built-in key.
    EXPECT_EQ(S(myProduct::MapKey()), "");
    // Without Create or a [Web] section, each getter returns its default; the map service default
    // is the builtin: marker.
    EXPECT_EQ(S(myProduct::MapService()), "builtin:");
    EXPECT_EQ(S(myProduct::SearchSite()), "https://www.openstreetmap.org");
    EXPECT_EQ(S(myProduct::VendorSite()), ""); // no vendor site unless the user sets one

    WriteEnglish();
    WriteAll(FDataDir + "Option.ini",
             "[User]\nLanguage=English\n[Web]\nMapService=http://127.0.0.1:8080/\nMapKey=secret-1\n"
             "VendorSite=http://127.0.0.1:8081/vendor\n");
    myProduct::Create();
    // A trailing slash is dropped from the map service but added to the vendor site.
    EXPECT_EQ(S(myProduct::MapService()), "http://127.0.0.1:8080");
    EXPECT_EQ(S(myProduct::MapKey()), "secret-1");
    EXPECT_EQ(S(myProduct::VendorSite()), "http://127.0.0.1:8081/vendor/");
    // Without Create (tessaly-cli) the file is read as well; "builtin" and an empty value.
    myProduct::Free();
    WriteAll(FDataDir + "Option.ini", "[Web]\nMapService=\nSearchSite=https://maps.example/\n");
    EXPECT_EQ(S(myProduct::MapService()), "");
    EXPECT_EQ(S(myProduct::SearchSite()), "https://maps.example");
    WriteAll(FDataDir + "Option.ini", "[Web]\nMapService=BuiltIn\nMapKey=secret-1\n");
    EXPECT_EQ(S(myProduct::MapService()), "builtin:");
    myProduct::Create();
    // A later switch keeps the [Web] section.
    ASSERT_TRUE(myProduct::SetUserLanguage("English"));
    EXPECT_EQ(S(QSettings(FDataDir + "Option.ini", QSettings::IniFormat).value("Web/MapKey").toString()), "secret-1");
}

}  // namespace
