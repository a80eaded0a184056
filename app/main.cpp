/*
 * Sets up the application, shows the window StartUp returns and runs the event loop until the user
 * ends it.
 */
#include "app/Startup.h"
#include "app/frmMain.h"
#include "product/myProduct.h"
#include "ui/MyPictures.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(myProduct::ProductTitle);
    QApplication::setWindowIcon(QIcon(myPictures::ProgramIcon(64)));
    int result = 0;
    {
        const std::unique_ptr<TfrmMain> frmMain = StartUp();
        frmMain->show();
        result = QApplication::exec();
    }
    // Runs after the inner scope closes, so the window is destroyed first.
    myProduct::Free();
    return result;
}
