#include "support/RecordingShell.h"
#include "util/myTool.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // No dialog or message box may block a test: every shell call is recorded instead.
    myTool::SetShell(std::make_shared<TRecordingShell>());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
