// Adds every photo below a folder to the main window's list the way a drop onto the window does (wait window,
// pending events, list view) and prints the milliseconds that took. bench/clean_throughput.sh compares it with
// `tessaly-cli list` on the same folder. Given an output folder, it then clicks "Clean GPS Location", answers the
// folder picker with that folder, and prints on a second line the milliseconds until the command ended and the
// list was painted (wait window, progress, rows, summary bar): bench/window_clean.sh sets it beside
// `tessaly-cli clean`.
//
// Usage: window_add_bench FOLDER [OUTPUT]   (QT_QPA_PLATFORM=offscreen where there is no display)

#include "app/Startup.h"
#include "app/core/PhotoList.h"
#include "app/core/PhotoWorkflow.h"
#include "app/frmMain.h"
#include "product/myProduct.h"
#include "util/myShell.h"
#include "util/myTool.h"

#include <QApplication>
#include <QToolButton>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

#include <cstdio>
#include <memory>
#include <utility>

namespace {

// The desktop as the benchmark's user: the folder picker gets the output folder, every box its default.
class TBenchShell : public TNullShell {
public:
    explicit TBenchShell(QString AFolder) : FFolder(std::move(AFolder)) {}
    QString BrowseForFolder(const QString&, bool, const QString&) override { return FFolder; }

private:
    QString FFolder;
};

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if ((argc != 2 && argc != 3) || !QFileInfo(QString::fromLocal8Bit(argv[1])).isDir()) {
        std::fputs("usage: window_add_bench FOLDER [OUTPUT]\n", stderr);
        return 2;
    }
    qint64 elapsed = 0, cleaning = -1;
    int rows = 0;
    {
        const std::unique_ptr<TfrmMain> window = StartUp();
        window->show();
        QCoreApplication::processEvents();

        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath())});
        const QPoint at(window->width() / 2, window->height() / 2);
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QElapsedTimer timer;
        timer.start();
        QCoreApplication::sendEvent(window.get(), &enter);
        QCoreApplication::sendEvent(window.get(), &drop);
        QCoreApplication::processEvents(); // the list's last repaint belongs to the adding
        elapsed = timer.elapsed();
        rows = window->PhotoList()->RowCount();
        if (argc == 3) {
            const TShellScope shell(std::make_shared<TBenchShell>(QString::fromLocal8Bit(argv[2])));
            const int runs = window->Workflow().CleanRuns();
            timer.restart();
            window->btnClean->click();
            QCoreApplication::processEvents(); // the rows' and the summary's repaint belong to the cleaning
            cleaning = timer.elapsed();
            if (window->Workflow().CleanRuns() != runs + 1) {
                std::fputs("window_add_bench: the clean command did not run\n", stderr);
                return 1;
            }
        }
    }
    myProduct::Free();
    if (rows == 0) {
        std::fputs("window_add_bench: the drop added no photo\n", stderr);
        return 1;
    }
    std::printf("%lld\n", static_cast<long long>(elapsed));
    if (cleaning >= 0)
        std::printf("%lld\n", static_cast<long long>(cleaning));
    return 0;
}
