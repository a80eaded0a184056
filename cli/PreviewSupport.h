#pragma once

// What the preview commands (thumbnail in tessaly-cli, locate in tessaly-cli-locate, map in tessaly-cli-maps) share.

#include "app/core/PhotoWorkflow.h"
#include "cli/CliSupport.h"
#include "product/myProduct.h"
#include "util/myTool.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QString>
#include <QStringList>

namespace preview {

inline const QString Ok = QStringLiteral("OK");
// The status of a photo whose output failed; the reason goes to stderr.
inline QString Failed() {
    return myProduct::GetLanguageTextOr(QStringLiteral("Text.CliFailed"), QStringLiteral("failed"));
}

inline bool ToInt(const QString& AText, int AMin, int AMax, int& AValue) {
    bool ok = false;
    AValue = AText.toInt(&ok);
    return ok && AValue >= AMin && AValue <= AMax;
}

// A row of a type Tessaly cannot read yet: its position was never checked, so no command may act on it as on a photo
// without one. Reported as an error; true when ARow is such a row.
inline bool ReportedUnsupported(const TPhotoList& AList, int ARow) {
    const TStatusEntry entry = AList.StatusEntry(AList.ReadCell(ARow, TPhotoList::colID).toInt());
    if (entry.Supported)
        return false;
    ReportError(AList.ReadCell(ARow, TPhotoList::colPath), entry.Description);
    return true;
}

// Calls AEach(row, photo path) for every row of AList in order; a row of a type Tessaly cannot read is reported
// instead (ReportedUnsupported) and sets AFailed.
template <class TEach> void ForEachReadableRow(const TPhotoList& AList, bool& AFailed, TEach AEach) {
    for (int row = 0; row < AList.RowCount(); ++row) {
        if (ReportedUnsupported(AList, row))
            AFailed = true;
        else
            AEach(row, AList.ReadCell(row, TPhotoList::colPath));
    }
}

// DIR/NAME.EXT for a photo, NAME being its file name without extension; a name this run already gave out gets
// " (k)" so that two photos of the same name never overwrite each other's file.
class TOutputNames {
public:
    TOutputNames(const QString& AFolder, const QString& AExtension)
        : FFolder(myTool::IncludeTrailingPathDelimiter(AFolder)), FExtension(AExtension) {}
    QString For(const QString& APhoto) {
        const QString base = QFileInfo(APhoto).completeBaseName();
        QString name = base + FExtension;
        for (int k = 2; FUsed.contains(name); ++k)
            name = QStringLiteral("%1 (%2)%3").arg(base).arg(k).arg(FExtension);
        FUsed.insert(name);
        return FFolder + name;
    }

private:
    QString FFolder;
    QString FExtension;
    QSet<QString> FUsed;
};

} // namespace preview
