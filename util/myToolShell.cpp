#include "util/myTool.h"

#include "util/PathBytes.h"

#include <QFileInfo>
#include <QUrl>

namespace {

std::shared_ptr<IShell>& DefaultShell() {
    static std::shared_ptr<IShell> shell = std::make_shared<TNullShell>();
    return shell;
}

std::shared_ptr<IShell>& CurrentShell() {
    static std::shared_ptr<IShell> shell = DefaultShell();
    return shell;
}

} // namespace

IShell& myTool::Shell() {
    return *CurrentShell();
}

std::shared_ptr<IShell> myTool::SetShell(std::shared_ptr<IShell> AShell) {
    std::shared_ptr<IShell> previous = CurrentShell();
    CurrentShell() = AShell ? std::move(AShell) : DefaultShell();
    return previous;
}

bool myTool::ShellIsDefault() {
    return CurrentShell() == DefaultShell();
}

QString ShellFilterToQt(const QString& AFilter) {
    if (!AFilter.contains(QLatin1Char('|')))
        return AFilter;
    const QStringList parts = AFilter.split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString& pattern : patterns) {
            pattern = pattern.trimmed();
            if (pattern == QLatin1String("*.*")) // every name, extension or not
                pattern = QStringLiteral("*");
        }
        filters.append(parts[i].trimmed() + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')'));
    }
    return filters.join(QStringLiteral(";;"));
}

void myTool::OpenURL(const QString& AURL, bool UseIE) {
    Q_UNUSED(UseIE); // no separate browser to start here; the default one serves
    if (AURL.isEmpty())
        return;
    // Only web addresses and existing local files reach the desktop: a link built from a web reply or a list cell
    // must not be able to start a program through another scheme.
    const QFileInfo file(AURL); // only for taking the text apart
    if (file.isAbsolute() && PathIsFile(AURL)) {
        // The address from the name's bytes: fromLocalFile would turn those that are not UTF-8 into U+FFFD.
        const QByteArray bytes = QByteArray::fromStdString(EncodePath(file.absoluteFilePath()));
        Shell().OpenURL(QUrl::fromEncoded("file://" + bytes.toPercentEncoding("/"), QUrl::StrictMode));
        return;
    }
    const QUrl url(AURL, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty())
        Shell().OpenURL(url);
}

QString myTool::OpenFolder(const QString& ATitle, bool CanNew, const QString& AStartFolder) {
    const QString chosen = Shell().BrowseForFolder(ATitle, CanNew, AStartFolder);
    if (chosen.isEmpty())
        return {};
    return IncludeTrailingPathDelimiter(chosen);
}

QString myTool::OpenFile(const QString& AFilter, bool MultiSelect) {
    const QStringList chosen = Shell().OpenFileDialog(AFilter, MultiSelect);
    if (chosen.isEmpty())
        return {};
    if (!MultiSelect)
        return chosen.first();
    QString result = CreateNode(QString::number(chosen.size()), QStringLiteral("count"));
    for (qsizetype i = 0; i < chosen.size(); ++i)
        result += CreateNode(chosen[i], QStringLiteral("file") + QString::number(i + 1));
    return result;
}
