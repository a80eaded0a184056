#pragma once

#include "product/MyXML.h"

#include <QString>

#include <cstdint>

class QSettings;
class QWidget;

// The product context: the program's folders, the settings file, the current language and its texts, and
// message boxes. Class-level operations over program-wide state that lives from Create to Free; never
// instantiated. Everything runs on the user-interface thread.
class myProduct {
public:
    myProduct() = delete;

    // The product title, the caption of message boxes that are given none.
    static inline const QString ProductTitle = QStringLiteral("Tessaly");
    // The version the about window shows and the version check sends, and the program code it sends.
    static inline const QString ProgramVersion = QStringLiteral("1.4.0");
    static inline const QString ProgramCode = QStringLiteral("Scrivel");

    // Opens the settings file, reads [User] Language (default "English") and switches to it. A failed switch
    // is reported by a message box and leaves the language document empty. Message boxes go through the
    // installed shell (the window program installs the Qt one before this). Calling it again starts over.
    static void Create();
    // Releases the settings file and the language document.
    static void Free();

    // <roaming application data>/Quillmont/Scrivel/, created when missing.
    static QString GetProductAppDataPath();
    // The product data folder + "Temp/", created when missing.
    static QString GetProductAppDataTempPath();
    // The language folder (not created): SetLanguagePath's folder when set, else $TESSALY_LANGUAGE_DIR when
    // set, else myTool::AppDataFolder("Language"). Ends with a separator.
    static QString GetProductLanguagePath();
    // Overrides the language folder (tests); an empty path removes the override.
    static void SetLanguagePath(const QString& APath);
    // The product data folder + "Option.ini" (creates the folder).
    static QString OptionIniPath();
    // A stored setting ("Section/Key"), or ADefault when the settings file holds none. Before Create (tessaly-cli)
    // the file is only read, never written, and its folder is not created: each run of the program reads it.
    static QString StoredSetting(const QString& AKey, const QString& ADefault);

    // The language list: CreateNode("English,...,", "Languages") followed by CreateNode(path, name + "_Path")
    // for every language file found, in enumeration order. Files that do not load or have no description are
    // left out.
    static QString EnumLanguagesAndPath();
    // Switches to the named language and stores it in the settings file; true on success. A failure is shown
    // by AppMsgBox (error icon) and changes nothing but LanguagesAndPath.
    static bool SetUserLanguage(const QString& ALanguage);
    // The "Text" / "Hint" attribute of the item ANodeName in the current language; empty when missing.
    static QString GetLanguageText(const QString& ANodeName);
    // The same, or AEnglish where the current language has no such text (no language file loaded).
    static QString GetLanguageTextOr(const QString& ANodeName, const QString& AEnglish);
    static QString GetLanguageHint(const QString& ANodeName);

    // A modal message box owned by AHWD; the text gets four trailing spaces, an empty caption becomes
    // ProductTitle. AFlg as TMsgBox::MB_* (util/myShell.h); returns the TMsgBox::ID* pressed.
    static std::uint32_t MsgBox(QWidget* AHWD, const QString& AMessage, std::uint32_t AFlg,
                                const QString& ACaption = QString());
    // The same, owned by the application's active window, with three trailing spaces.
    static std::uint32_t AppMsgBox(const QString& AMessage, std::uint32_t AFlg, const QString& ACaption = QString());

    // Program-wide state.
    // The settings file; null before Create and after Free.
    static QSettings* OptionIni();
    // The language document in use; empty (no root) until a language has been loaded.
    static TMyXML& LanguageXML();
    // The current language name.
    static QString UserLanguage();
    // The language list of the last EnumLanguagesAndPath.
    static QString LanguagesAndPath();

    // Asks the vendor's site whether a newer version exists and answers with message boxes owned by AHWD (see
    // AnswerVersionCheck). Waits for the download. Without a vendor site no request is sent: the check "C" says
    // so, "L" stays silent. Returns a result text (myTool::SetResult).
    static QString CheckVersion(QWidget* AHWD, const QString& AAction);
    // What a reply means to the user: "[U]yes[/U]" asks whether to open the download page; otherwise the check
    // "C" says that this is the latest version, or, when the download failed (AError), that the check failed
    // and why. The check "L" speaks only of a new version.
    static QString AnswerVersionCheck(QWidget* AHWD, const QString& AAction, const QString& AError,
                                      const QString& AReply);

    // [Web] settings, read at use (from the settings file, read only, when Create has not run).
    // Base address of the geocoding and static-map services, without a trailing "/": LocalWebService::BuiltinBase
    // when the setting is absent or "builtin"; empty when it is set empty (no service: nothing is sent).
    static QString MapService();
    // Base URL of the web map that shows a position (OpenStreetMap unless set), without a trailing "/".
    static QString SearchSite();
    // Access key for the map services; empty unless the user set one. Never log or show it.
    static QString MapKey();
    // Base URL of the vendor's site (version check, download, help and home pages), ending with "/"; empty (the
    // default) when none is set, and then nothing is asked of it.
    static QString VendorSite();
};
