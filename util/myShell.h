#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <memory>

class QWidget;

// Message-box flags and button identifiers, with the values the rest of the program passes around.
namespace TMsgBox {
inline constexpr std::uint32_t MB_OK = 0x00;
inline constexpr std::uint32_t MB_OKCANCEL = 0x01;
inline constexpr std::uint32_t MB_ABORTRETRYIGNORE = 0x02;
inline constexpr std::uint32_t MB_YESNOCANCEL = 0x03;
inline constexpr std::uint32_t MB_YESNO = 0x04;
inline constexpr std::uint32_t MB_RETRYCANCEL = 0x05;
// "Replace" (IDYES), "Keep both" (IDNO), "Cancel" (IDCANCEL), labelled in the current language.
inline constexpr std::uint32_t MB_REPLACEKEEPCANCEL = 0x06;
inline constexpr std::uint32_t MB_ICONERROR = 0x10;
inline constexpr std::uint32_t MB_ICONQUESTION = 0x20;
inline constexpr std::uint32_t MB_ICONWARNING = 0x30;
inline constexpr std::uint32_t MB_ICONINFORMATION = 0x40;
inline constexpr std::uint32_t MB_DEFBUTTON2 = 0x100; // the second button is the default (Enter)
inline constexpr std::uint32_t IDOK = 1;
inline constexpr std::uint32_t IDCANCEL = 2;
inline constexpr std::uint32_t IDABORT = 3;
inline constexpr std::uint32_t IDRETRY = 4;
inline constexpr std::uint32_t IDIGNORE = 5;
inline constexpr std::uint32_t IDYES = 6;
inline constexpr std::uint32_t IDNO = 7;
} // namespace TMsgBox

// Everything that talks to the desktop: dialogs, message boxes, opening links and files. One object is installed
// for the whole program (myTool::SetShell); the program installs the Qt one, tests install a recorder.
class IShell {
public:
    virtual ~IShell() = default;
    // Has the desktop open a web address or a local file with its default program; does not wait.
    virtual void OpenURL(const QUrl& AURL) = 0;
    // Modal folder picker, opened in AStartFolder (never in a folder it happened to show before); the chosen
    // folder's path (any trailing separator), or empty when cancelled.
    virtual QString BrowseForFolder(const QString& ATitle, bool CanNew, const QString& AStartFolder) = 0;
    // Modal open-file dialog; AFilter in "Description|*.jpg;*.jpeg|..." form. The chosen files in the dialog's
    // order, or an empty list when cancelled.
    virtual QStringList OpenFileDialog(const QString& AFilter, bool MultiSelect) = 0;
    // Modal message box owned by AOwner (null: the application's active window). AFlg as TMsgBox::MB_*;
    // returns the TMsgBox::ID* of the button pressed, 0 when no box could be shown.
    virtual std::uint32_t ShowMessage(QWidget* AOwner, const QString& AText, std::uint32_t AFlg,
                                      const QString& ACaption) = 0;
};

// The shell in place before any other is installed: shows nothing, answers every dialog with "cancelled"
// and every message box with 0, so code without a desktop (the CLI, tests) never blocks.
class TNullShell : public IShell {
public:
    void OpenURL(const QUrl&) override {}
    QString BrowseForFolder(const QString&, bool, const QString&) override { return {}; }
    QStringList OpenFileDialog(const QString&, bool) override { return {}; }
    std::uint32_t ShowMessage(QWidget*, const QString&, std::uint32_t, const QString&) override { return 0; }
};

// "Description|pattern;pattern|..." (the filter form callers write) to Qt's "Description (pattern pattern);;...".
// A filter without "|" is taken to be in Qt's form already.
QString ShellFilterToQt(const QString& AFilter);
