// The library that the $ORIGIN variant of the switch stand-in needs beside
// itself.
extern "C" __attribute__((visibility("default"))) const char* KorvainSwitchSibling() {
  return "sibling";
}
