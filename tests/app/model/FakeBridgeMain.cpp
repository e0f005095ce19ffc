#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "ModelTestSupport.h"

// The tests' main thread is the application's: a QCoreApplication exists
// before any test, and the complete fake bridge is the main bundle's.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    static kvmodeltest::ScratchDir bundleDir;
    const std::string app = bundleDir.Path() + "/Kestrelvault.app";
    if (!kvmodeltest::MakeBundle(app, KV_FAKE_BRIDGE)) {
        std::fprintf(stderr, "cannot install the fake bridge\n");
        return 1;
    }
    setenv("KV_MAIN_BUNDLE", app.c_str(), 1);
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
