// Moving the focus back to photos whose thumbnail and map were made earlier: the panel is filled from the cached
// files. Prints the median and the slowest refill in milliseconds. bench/thumbnail_bench.sh runs it.
//
// Usage: panel_refill_bench PHOTO PHOTO   (QT_QPA_PLATFORM=offscreen where there is no display)

#include "app/Startup.h"
#include "app/core/PhotoList.h"
#include "app/map/PhotoMap.h"
#include "app/core/PhotoWorkflow.h"
#include "app/frmMain.h"
#include "product/myProduct.h"
#include "ui/MyImageBox.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fputs("usage: panel_refill_bench PHOTO PHOTO\n", stderr);
        return 2;
    }
    std::vector<double> times;
    {
        const std::unique_ptr<TfrmMain> window = StartUp();
        window->show();
        QCoreApplication::processEvents();
        window->Workflow().AddDroppedItems({QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2])});
        TPhotoList& list = *window->PhotoList();
        if (list.RowCount() != 2) {
            std::fputs("panel_refill_bench: the photos were not added\n", stderr);
            return 1;
        }
        // A map as a fetch leaves it: a picture of the map box's size, an address and a level for each row.
        QImage map(window->imgMap->size(), QImage::Format_RGB32);
        map.fill(QColor(170, 211, 223));
        QPainter(&map).fillRect(map.rect().adjusted(40, 40, -200, -60), QColor(242, 239, 233));
        for (int row = 0; row < 2; ++row) {
            list.WriteCell(row, TPhotoList::colAddress, QStringLiteral("Somewhere %1").arg(row));
            list.WriteCell(row, TPhotoList::colMapLevel, 15);
            map.save(window->PhotoMap().GetMapPath(list.ReadCell(row, TPhotoList::colID)), "PNG");
            list.FocusRow(row); // makes the thumbnail, once
        }
        for (int i = 0; i < 200; ++i) {
            QElapsedTimer timer;
            timer.start();
            list.FocusRow(i % 2);
            QCoreApplication::processEvents(); // the panel's repaint belongs to the refill
            times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
            if (window->imgMap->IsEmpty() || window->imgPreview->IsEmpty()) {
                std::fputs("panel_refill_bench: the panel was not filled from the cached files\n", stderr);
                return 1;
            }
        }
    }
    myProduct::Free();
    std::sort(times.begin(), times.end());
    std::printf("%.2f %.2f\n", times[times.size() / 2], times.back());
    return 0;
}
