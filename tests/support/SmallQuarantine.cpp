// Linked into the tests that bound a client's resident memory: in the
// AddressSanitizer build, the quarantine of freed blocks (256 MiB by
// default) counts in resident memory too, so a small one keeps those bounds
// about the code under test.  Nothing in the other builds.
#ifdef __SANITIZE_ADDRESS__
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "quarantine_size_mb=1";
}
#endif
