// Adds every photo below a folder to the main window's list the way a drop onto the window does (wait window,
// pending events, list view) and prints the milliseconds that took. bench/clean_throughput.sh compares it with
// `tessaly-cli list` on the same folder. Given an output folder, it then cleans the list into it as "Clean GPS
// Location" does once the folder is chosen (wait window, progress, pending events) and prints that time on a
// second line, to set beside `tessaly-cli clean`.
//
// Usage: window_add_bench FOLDER [OUTPUT]   (QT_QPA_PLATFORM=offscreen where there is no display)

#include "app/Startup.h"
#include "app/core/PhotoList.h"
#include "app/core/PhotoWorkflow.h"
#include "app/frmMain.h"
#include "product/myProduct.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

#include <cstdio>
#include <memory>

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
            timer.restart();
            window->Workflow().CleanAllInto(QString::fromLocal8Bit(argv[2]));
            QCoreApplication::processEvents();
            cleaning = timer.elapsed();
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
