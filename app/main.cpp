// Kestrelvault: the desktop application's entry point. For now it creates
// the model and exits.
#include <QCoreApplication>

#include "KVDataHandler.h"
#include "KVPlatform.h"

int main(int argc, char** argv) {
    kvplatform::EnsureStandardDescriptors();
    QCoreApplication app(argc, argv);
    KVDataHandler handler;
    return 0;
}
