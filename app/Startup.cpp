/*
 * Installs the Qt shell if none was set, creates the product context, registers the built-in map
 * service, empties the temporary folder and returns the main window.
 */
#include "app/Startup.h"

#include "app/frmMain.h"
#include "geo/map/BuiltinMapService.h"
#include "product/myProduct.h"
#include "product/widgets/QtShell.h"
#include "util/myTool.h"

#include <memory>

std::unique_ptr<TfrmMain> StartUp() {
    if (myTool::ShellIsDefault())
        myTool::SetShell(std::make_shared<TQtShell>());
    myProduct::Create();
    geo::RegisterBuiltinMapService();
    myTool::ClearFolder(myProduct::GetProductAppDataTempPath(), true);
    return std::make_unique<TfrmMain>();
}
