// A shared object that loads but exports none of the bridge's entries.
extern "C" __attribute__((visibility("default"))) int NotABridgeEntry() { return 0; }
