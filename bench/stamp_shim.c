/* Stamps, from inside the running program, the calls that mark the ends of
 * the waits a user feels: a PulseAudio record stream's connection and first
 * buffer, every AT-SPI request (entry and return), and the steps between
 * the key press and the stream. Preloaded into the
 * real executable by bench/program_latency.sh:
 *
 *   LD_PRELOAD=libstamp_shim.so TELLARINE_STAMPS=FILE tellarine
 *
 * Each stamp is one line "NANOSECONDS NAME" appended to FILE, with
 * CLOCK_MONOTONIC nanoseconds (the clock of std::chrono::steady_clock), so
 * that a driver in another process can put its own stamps beside them. The
 * calls are handed on to the real libraries unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int stamp_fd = -1;
static pthread_once_t stamp_once = PTHREAD_ONCE_INIT;

static void open_stamps(void) {
  const char* path = getenv("TELLARINE_STAMPS");
  if (path != NULL) stamp_fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

static void stamp(const char* name) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  pthread_once(&stamp_once, open_stamps);
  if (stamp_fd < 0) return;
  char line[128];
  const int length = snprintf(line, sizeof line, "%lld %s\n",
                              (long long)now.tv_sec * 1000000000LL + now.tv_nsec, name);
  if (length > 0) (void)!write(stamp_fd, line, (size_t)length);
}

static void* next(const char* name) {
  void* found = dlsym(RTLD_NEXT, name);
  if (found == NULL) {
    fprintf(stderr, "stamp_shim: no %s\n", name);
    abort();
  }
  return found;
}

/* PulseAudio. The first buffer of each record stream is stamped once. */
static int awaiting_first_buffer = 0;

int pa_stream_connect_record(void* stream, const char* device, const void* attributes, int flags) {
  static int (*real)(void*, const char*, const void*, int);
  if (real == NULL) real = next("pa_stream_connect_record");
  stamp("pa_stream_connect_record");
  __atomic_store_n(&awaiting_first_buffer, 1, __ATOMIC_RELEASE);
  return real(stream, device, attributes, flags);
}

int pa_context_connect(void* context, const char* server, int flags, const void* api) {
  static int (*real)(void*, const char*, int, const void*);
  if (real == NULL) real = next("pa_context_connect");
  stamp("pa_context_connect");
  return real(context, server, flags, api);
}

int pa_stream_peek(void* stream, const void** data, size_t* bytes) {
  static int (*real)(void*, const void**, size_t*);
  if (real == NULL) real = next("pa_stream_peek");
  const int result = real(stream, data, bytes);
  if (result == 0 && *data != NULL && *bytes > 0 &&
      __atomic_exchange_n(&awaiting_first_buffer, 0, __ATOMIC_ACQ_REL) == 1) {
    stamp("pa_first_buffer");
  }
  return result;
}

/* AT-SPI: every request the accessibility layer makes, at entry and return. */
#define STAMPED(ret, name, params, args)         \
  ret name params {                              \
    static ret(*real) params;                    \
    if (real == NULL) real = next(#name);        \
    stamp("> " #name);                           \
    ret result = real args;                      \
    stamp("< " #name);                           \
    return result;                               \
  }

STAMPED(void*, atspi_accessible_get_application, (void* a, void* e), (a, e))
STAMPED(unsigned, atspi_accessible_get_process_id, (void* a, void* e), (a, e))
STAMPED(int, atspi_accessible_get_role, (void* a, void* e), (a, e))
STAMPED(void*, atspi_accessible_get_state_set, (void* a), (a))
STAMPED(int, atspi_accessible_get_child_count, (void* a, void* e), (a, e))
STAMPED(void*, atspi_accessible_get_child_at_index, (void* a, int i, void* e), (a, i, e))
STAMPED(int, atspi_text_get_n_selections, (void* t, void* e), (t, e))
STAMPED(void*, atspi_text_get_selection, (void* t, int i, void* e), (t, i, e))
STAMPED(int, atspi_text_get_caret_offset, (void* t, void* e), (t, e))
STAMPED(char*, atspi_text_get_text, (void* t, int s, int f, void* e), (t, s, f, e))
STAMPED(int, atspi_editable_text_insert_text, (void* t, int p, const char* s, int n, void* e), (t, p, s, n, e))
STAMPED(int, atspi_editable_text_delete_text, (void* t, int s, int f, void* e), (t, s, f, e))
STAMPED(void*, atspi_collection_get_matches, (void* c, void* r, int o, int n, int w, void* e), (c, r, o, n, w, e))

/* The steps between the key press and the stream: the settings window's
 * focus check, the capture thread's start, the stream's creation, and the
 * page's status updates on the main thread. */
STAMPED(int, XGetInputFocus, (void* d, void* w, void* r), (d, w, r))
STAMPED(int, XQueryTree, (void* d, unsigned long w, void* a, void* b, void* c, void* e), (d, w, a, b, c, e))
STAMPED(int, pthread_create, (pthread_t* t, const pthread_attr_t* a, void* (*f)(void*), void* x), (t, a, f, x))
STAMPED(void*, pa_context_get_server_info, (void* c, void* cb, void* u), (c, cb, u))
STAMPED(void*, pa_context_get_source_info_by_name, (void* c, const char* n, void* cb, void* u), (c, n, cb, u))
STAMPED(void*, pa_stream_new, (void* c, const char* n, const void* s, const void* m), (c, n, s, m))

void webkit_web_view_evaluate_javascript(void* v, const char* s, long l, const char* w, const char* u, void* c,
                                         void* cb, void* d) {
  static void (*real)(void*, const char*, long, const char*, const char*, void*, void*, void*);
  if (real == NULL) real = next("webkit_web_view_evaluate_javascript");
  stamp("> webkit_web_view_evaluate_javascript");
  real(v, s, l, w, u, c, cb, d);
  stamp("< webkit_web_view_evaluate_javascript");
}

/* The program's own questions to the session bus (whether accessibility is on). */
STAMPED(void*, g_dbus_connection_call_sync,
        (void* c, const char* b, const char* p, const char* i, const char* m, void* a, const void* t, int f, int ms,
         void* x, void* e),
        (c, b, p, i, m, a, t, f, ms, x, e))
