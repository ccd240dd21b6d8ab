// LeakSanitizer: allocations that libraries of the desktop keep for the life
// of the process on purpose, reported only because a test process ends with
// them alive. Linked into every test program; nothing of ours belongs here.
extern "C" const char* __lsan_default_suppressions() {
  return
      // Font configuration's caches.
      "leak:libfontconfig.so.1\n"
      // The JavaScript engine's caches.
      "leak:libjavascriptcoregtk-4.1.so.0\n"
      // The accessibility bridge's bus connection, when the process ends
      // while that bus is still talking.
      "leak:libdbus-1.so.3\n";
}
