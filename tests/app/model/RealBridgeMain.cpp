// The real bridge's tests: the build's application folder is the main bundle
// (TheBridge sets KV_MAIN_BUNDLE and the drive-link prefix), and a
// QCoreApplication gives the model its main thread.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include "BridgeHost.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    kvbridgetest::TheBridge();
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
