#include "app/Startup.h"

#include "app/frmMain.h"
#include "product/myProduct.h"
#include "util/myTool.h"

std::unique_ptr<TfrmMain> StartUp() {
    myProduct::Create();
    myTool::ClearFolder(myProduct::GetProductAppDataTempPath(), true);
    return std::make_unique<TfrmMain>();
}
