/*
 * Keeps the product's process-wide state in one static object: the settings file, the loaded
 * language document, the chosen language name, the last language list and an optional language
 * folder. From that state it serves translated texts, folders, web addresses and message boxes.
 * Create opens the settings file, reads User/Language (English by default) and loads that language
 * through SetUserLanguage; Free drops the settings object and the document. Until a language has
 * loaded, every text lookup returns empty. StoredSetting also works before Create by reading the
 * settings file directly.
 */
#include "product/myProduct.h"

#include "util/LocalWebService.h"
#include "util/myTool.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <exception>
#include <memory>

namespace {

// OptionIni is null before Create and after Free. LanguageXML is empty until a language file
// loads, and LanguagesAndPath holds the last result of EnumLanguagesAndPath.
struct TProductState {
    std::unique_ptr<QSettings> OptionIni;
    TMyXML LanguageXML;
    QString UserLanguage;
    QString LanguagesAndPath;
    QString LanguagePathOverride;
};

// A function-local static is built on first use, so the state exists whenever any function here
// runs, whatever the order of static initialisation across files.
TProductState& State() {
    static TProductState state;
    return state;
}

const QString SectionUser = QStringLiteral("User");
const QString KeyLanguage = QStringLiteral("Language");
const QString DefaultLanguage = QStringLiteral("English");

QString DelimitedFolder(const QString& AParent, const QString& AName) {
    // AName is appended straight to AParent, so AParent must already end with a delimiter; the
    // result always does.
    return myTool::IncludeTrailingPathDelimiter(AParent + AName);
}

// The product's folder under the application-data folder, whether or not it exists yet.
QString ProductAppDataFolder() {
    return DelimitedFolder(DelimitedFolder(myTool::GetSysFolderAppData(), QStringLiteral("Quillmont")),
                           QStringLiteral("Scrivel"));
}

// A [Web] value: the stored one, or ADefault when the settings file holds none.
QString WebSetting(const QString& AKey, const QString& ADefault) {
    // The "Web/" prefix selects the [Web] section of the INI file, and surrounding whitespace is
    // trimmed from the value.
    return myProduct::StoredSetting(QStringLiteral("Web/") + AKey, ADefault).trimmed();
}

} // namespace

QString myProduct::StoredSetting(const QString& AKey, const QString& ADefault) {
    // Before Create or after Free there is no open settings object. The file is then read through
    // a temporary QSettings, and only if it exists; ProductAppDataFolder creates no folder, unlike
    // OptionIniPath.
    if (QSettings* ini = State().OptionIni.get())
        return ini->value(AKey, ADefault).toString();
    const QString path = ProductAppDataFolder() + QStringLiteral("Option.ini");
    if (!QFileInfo::exists(path))
        return ADefault;
    return QSettings(path, QSettings::IniFormat).value(AKey, ADefault).toString();
}

void myProduct::Create() {
    TProductState& state = State();
    // The settings are opened first because the language to load is read from them; OptionIniPath
    // creates the folder if needed.
    state.OptionIni = std::make_unique<QSettings>(OptionIniPath(), QSettings::IniFormat);
    state.LanguageXML = TMyXML();
    state.UserLanguage =
        state.OptionIni->value(SectionUser + QLatin1Char('/') + KeyLanguage, DefaultLanguage).toString();
    // On failure a message box is shown and LanguageXML stays empty, while UserLanguage keeps the
    // stored name.
    SetUserLanguage(state.UserLanguage);
}

void myProduct::Free() {
    TProductState& state = State();
    // Destroying the QSettings writes any pending changes to the file.
    state.OptionIni.reset();
    state.LanguageXML = TMyXML();
}

QString myProduct::GetProductAppDataPath() {
    const QString path = ProductAppDataFolder();
    myTool::ForceCreatePath(path);
    return path;
}

QString myProduct::GetProductAppDataTempPath() {
    const QString path = DelimitedFolder(GetProductAppDataPath(), QStringLiteral("Temp"));
    myTool::ForceCreatePath(path);
    return path;
}

QString myProduct::GetProductLanguagePath() {
    QString path = State().LanguagePathOverride;
    // The order of priority is the SetLanguagePath override, then the TESSALY_LANGUAGE_DIR
    // environment variable, then the application-data Language folder. The result always ends with
    // a delimiter.
    if (path.isEmpty())
        path = qEnvironmentVariable("TESSALY_LANGUAGE_DIR");
    if (path.isEmpty())
        path = myTool::AppDataFolder(QStringLiteral("Language"));
    return myTool::IncludeTrailingPathDelimiter(path);
}

void myProduct::SetLanguagePath(const QString& APath) {
    // An empty path restores the fallbacks; the change takes effect at the next enumeration.
    State().LanguagePathOverride = APath;
}

QString myProduct::OptionIniPath() {
    return GetProductAppDataPath() + QStringLiteral("Option.ini");
}

QString myProduct::EnumLanguagesAndPath() {
    QString names;
    QString list;
    // One document is reused. Each LoadFromFile resets it, so a file that fails to parse reads an
    // empty description and is skipped.
    TMyXML xml;
    const QStringList files = myTool::EnumFolder(GetProductLanguagePath(), false, false);
    for (const QString& file : files) {
        try {
            xml.LoadFromFile(file);
        } catch (const std::exception&) {
            continue; // unreadable: not a language file
        }
        const QString desc = xml.ReadDesc();
        if (desc.isEmpty())
            continue;
        // Names are comma-terminated: two files describing English and Deutsch give
        // "English,Deutsch,". Each path is stored under the description plus "_Path".
        names += desc + QLatin1Char(',');
        list += myTool::CreateNode(file, desc + QStringLiteral("_Path"));
    }
    return myTool::CreateNode(names, QStringLiteral("Languages")) + list;
}

bool myProduct::SetUserLanguage(const QString& ALanguage) {
    TProductState& state = State();
    // The folder is enumerated again on every call, so files added since the last call are found.
    state.LanguagesAndPath = EnumLanguagesAndPath();
    const QString path = myTool::GetNode(state.LanguagesAndPath, ALanguage + QStringLiteral("_Path"));
    try {
        // Error texts come from the language still loaded, so before any language has loaded they
        // read as the bare language name.
        if (path.isEmpty() || !QFileInfo(path).isFile())
            throw std::runtime_error(
                (GetLanguageText(QStringLiteral("Text.LanguageIsNotExist")) + ALanguage).toStdString());
        {
            // The scope frees the check document before the second load. The description must
            // equal ALanguage exactly, case included.
            TMyXML candidate;
            candidate.LoadFromFile(path);
            if (candidate.ReadDesc() != ALanguage)
                throw std::runtime_error(
                    (GetLanguageText(QStringLiteral("Text.InvalidLanguageFormat")) + ALanguage).toStdString());
        }
        TMyXML loaded;
        loaded.LoadFromFile(path);
        // The file may have changed since the check above; a document without a root is no language.
        if (!loaded.HasRoot())
            throw std::runtime_error(
                (GetLanguageText(QStringLiteral("Text.InvalidLanguageFormat")) + ALanguage).toStdString());
        // State changes only after both loads have passed, so any earlier failure keeps the
        // previous language.
        state.UserLanguage = ALanguage;
        state.LanguageXML = std::move(loaded);
        // Without a settings object, the choice lives in memory only. A failed settings write
        // leaves the new document in use, shows the message box and returns false.
        if (state.OptionIni) {
            state.OptionIni->setValue(SectionUser + QLatin1Char('/') + KeyLanguage, ALanguage);
            state.OptionIni->sync();
            if (state.OptionIni->status() != QSettings::NoError)
                throw std::runtime_error(
                    ("Cannot write the settings file \"" + state.OptionIni->fileName() + "\"").toStdString());
        }
        return true;
    } catch (const std::exception& e) {
        AppMsgBox(QString::fromStdString(e.what()), TMsgBox::MB_ICONERROR, ProductTitle);
        return false;
    }
}

QString myProduct::GetLanguageText(const QString& ANodeName) {
    // A missing key yields empty text and adds an empty element to the document in memory.
    return State().LanguageXML.ReadText(ANodeName);
}

QString myProduct::GetLanguageTextOr(const QString& ANodeName, const QString& AEnglish) {
    const QString text = GetLanguageText(ANodeName);
    // An item that is present but has an empty Text also falls back to AEnglish.
    return text.isEmpty() ? AEnglish : text;
}

QString myProduct::GetLanguageHint(const QString& ANodeName) {
    return State().LanguageXML.ReadHint(ANodeName);
}

std::uint32_t myProduct::MsgBox(QWidget* AHWD, const QString& AMessage, std::uint32_t AFlg, const QString& ACaption) {
    // An empty ACaption selects ProductTitle.
    return myTool::Shell().ShowMessage(AHWD, AMessage + QStringLiteral("    "), AFlg,
                                       ACaption.isEmpty() ? ProductTitle : ACaption);
}

std::uint32_t myProduct::AppMsgBox(const QString& AMessage, std::uint32_t AFlg, const QString& ACaption) {
    // Unlike MsgBox, no parent widget is passed.
    return myTool::Shell().ShowMessage(nullptr, AMessage + QStringLiteral("   "), AFlg,
                                       ACaption.isEmpty() ? ProductTitle : ACaption);
}

QSettings* myProduct::OptionIni() {
    return State().OptionIni.get();
}

TMyXML& myProduct::LanguageXML() {
    return State().LanguageXML;
}

QString myProduct::UserLanguage() {
    return State().UserLanguage;
}

QString myProduct::LanguagesAndPath() {
    return State().LanguagesAndPath;
}

QString myProduct::MapService() {
    QString url = WebSetting(QStringLiteral("MapService"), QStringLiteral("builtin"));
    // "builtin", in any letter case, selects the local service's base. Otherwise trailing slashes
    // are stripped, so a value ending in "//" loses both.
    if (url.compare(QLatin1String("builtin"), Qt::CaseInsensitive) == 0)
        return LocalWebService::BuiltinBase;
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

QString myProduct::SearchSite() {
    QString url = WebSetting(QStringLiteral("SearchSite"), QStringLiteral("https://www.openstreetmap.org"));
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

QString myProduct::MapKey() {
    return WebSetting(QStringLiteral("MapKey"), QString());
}

QString myProduct::VendorSite() {
    QString url = WebSetting(QStringLiteral("VendorSite"), QString());
    // A trailing slash is added so that paths can be appended directly. An empty setting stays
    // empty, and the download address then becomes the bare "download.html".
    if (!url.isEmpty() && !url.endsWith(QLatin1Char('/')))
        url += QLatin1Char('/');
    return url;
}

QString myProduct::AnswerVersionCheck(QWidget* AHWD, const QString& AAction, const QString& AError,
                                      const QString& AReply) {
    try {
        const bool manual = AAction == QLatin1String("C");
        // "C" is a manual check and "L" the other handled action; any other action returns success
        // without a dialog. Only a manual check reports a failure or that the version is current.
        // An available update, shown by reply node U being "yes", is offered in either case.
        if (AAction != QLatin1String("L") && !manual)
            return myTool::SetResult(true, QString());
        if (myTool::GetNode(AReply, QStringLiteral("U")) == QLatin1String("yes")) {
            const QString text = GetLanguageText(QStringLiteral("Text.NewVersionIsAvailable")) +
                                 QStringLiteral("\r\n\r\n") +
                                 GetLanguageText(QStringLiteral("Text.GoToTheDownloadPage"));
            if (MsgBox(AHWD, text, TMsgBox::MB_YESNO | TMsgBox::MB_ICONQUESTION) == TMsgBox::IDYES)
                myTool::OpenURL(VendorSite() + QStringLiteral("download.html"), false);
        } else if (manual && !AError.isEmpty()) {
            // A failed download is not "the latest version": say that the check failed, and why.
            MsgBox(AHWD,
                   GetLanguageText(QStringLiteral("Text.VersionCheckFailed")) + QStringLiteral("\r\n\r\n") + AError,
                   TMsgBox::MB_ICONERROR);
            return myTool::SetResult(false, AError);
        } else if (manual) {
            MsgBox(AHWD, GetLanguageText(QStringLiteral("Text.IsTheLatestVersion")), TMsgBox::MB_ICONINFORMATION);
        }
        return myTool::SetResult(true, QString());
    } catch (const std::exception& e) {
        // Any std::exception thrown above becomes a false result carrying its message.
        return myTool::SetResult(false, QString::fromUtf8(e.what()));
    }
}
