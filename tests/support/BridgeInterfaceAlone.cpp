// Built with nothing but engine/include on the include path: the bridge's
// interface header compiles on its own, as the application includes it, and
// its layout checks hold in that build.
#include "KVBridgeInterface.h"
