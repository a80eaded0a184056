#pragma once

#include "util/myShell.h"

// The desktop shell through Qt: QMessageBox, QFileDialog, QDesktopServices. Without a QApplication (the CLI)
// it behaves like TNullShell.
class TQtShell : public IShell {
public:
    void OpenURL(const QUrl& AURL) override;
    QString BrowseForFolder(const QString& ATitle, bool CanNew, const QString& AStartFolder) override;
    QStringList OpenFileDialog(const QString& AFilter, bool MultiSelect) override;
    std::uint32_t ShowMessage(QWidget* AOwner, const QString& AText, std::uint32_t AFlg,
                              const QString& ACaption) override;
};
