/* Reads a few telemetry samples from a controller through calvion.dll, as a
 * program of your own would: linked against the import library (no
 * LoadLibrary), calling the entry points that calvion_api.h declares.
 *
 * Usage: telemetry_example [address [port [slave]]]
 *        (defaults: 127.0.0.1 502 1; the address forms are CreateClient's)
 * Prints three samples and exits 0; on a failure prints one line saying
 * which step failed and exits 1.  It never waits more than a few seconds for
 * the samples. */
#if !defined(_WIN32) && !defined(_POSIX_C_SOURCE)
#define _POSIX_C_SOURCE 200809L /* nanosleep under -std=c99 */
#endif
#include <stdio.h>
#include <stdlib.h>

#include "calvion_api.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <time.h>
#endif

enum {
  kSamplesWanted = 3,
  kIntervalMs = 200,
  kWaitLimitMs = 10000,
  kConnectTimeoutMs = 3000,
  kResponseTimeoutMs = 1000
};

/* The callback runs on the library's listener thread and main() reads the
 * count on its own: a lock keeps them apart. */
#ifdef _WIN32
static CRITICAL_SECTION lock;
static void InitLock(void) { InitializeCriticalSection(&lock); }
static void Lock(void) { EnterCriticalSection(&lock); }
static void Unlock(void) { LeaveCriticalSection(&lock); }
static void SleepMs(int ms) { Sleep((DWORD)ms); }
#else
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static void InitLock(void) {}
static void Lock(void) { pthread_mutex_lock(&lock); }
static void Unlock(void) { pthread_mutex_unlock(&lock); }
static void SleepMs(int ms) {
  struct timespec pause;
  pause.tv_sec = ms / 1000;
  pause.tv_nsec = (long)(ms % 1000) * 1000000L;
  nanosleep(&pause, NULL);
}
#endif

static int samples_printed = 0;

/* A value counts only when its flag is set. */
static void PrintValue(const char* name, int has, double value) {
  if (has) {
    printf(" %s=%.2f", name, value);
  } else {
    printf(" %s=-", name);
  }
}

/* The record lives only during the call: print it here, keep no pointer. */
static void OnTelemetry(const TemperatureTelemetry* t) {
  Lock();
  if (samples_printed < kSamplesWanted) {
    ++samples_printed;
    printf("sample %d:", samples_printed);
    PrintValue("pv", t->has_pv, t->pv);
    PrintValue("sv", t->has_sv, t->sv);
    PrintValue("op", t->has_op, t->op);
    if (t->has_segment_index) printf(" segment=%d", (int)t->segment_index);
    printf("\n");
    fflush(stdout);
  }
  Unlock();
}

static int SamplesPrinted(void) {
  int count;
  Lock();
  count = samples_printed;
  Unlock();
  return count;
}

/* A whole number in [low, high], or -1. */
static long ParseNumber(const char* text, long low, long high) {
  char* end;
  long value = strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < low || value > high) return -1;
  return value;
}

static int Fail(const char* message, const char* address, long port, long slave) {
  fprintf(stderr, "telemetry_example: %s (%s port %ld, slave %ld)\n", message, address, port,
          slave);
  return 1;
}

int main(int argc, char** argv) {
  const char* address = argc > 1 ? argv[1] : "127.0.0.1";
  long port = argc > 2 ? ParseNumber(argv[2], 1, 2147483647L) : 502;
  long slave = argc > 3 ? ParseNumber(argv[3], 0, 255) : 1;
  ClientHandle client;
  int waited_ms = 0;
  int printed;

  if (argc > 4 || port < 0 || slave < 0) {
    fprintf(stderr, "usage: telemetry_example [address [port [slave]]]  (127.0.0.1 502 1)\n");
    return 1;
  }
  InitLock();

  client = CreateClient(address, (int32_t)port, (uint8_t)slave, kConnectTimeoutMs,
                        kResponseTimeoutMs);
  if (client == NULL) return Fail("CreateClient made no client", address, port, slave);
  if (!Connect(client)) {
    DestroyClient(client);
    return Fail("cannot connect to the controller", address, port, slave);
  }
  if (!StartTelemetryListener(client, kIntervalMs, OnTelemetry)) {
    DestroyClient(client);
    return Fail("the telemetry listener did not start", address, port, slave);
  }
  while (SamplesPrinted() < kSamplesWanted && waited_ms < kWaitLimitMs) {
    SleepMs(50);
    waited_ms += 50;
  }
  /* Once it returns no callback runs, so the count holds still. */
  StopTelemetryListener(client);
  Disconnect(client);
  DestroyClient(client);

  printed = SamplesPrinted();
  if (printed < kSamplesWanted) {
    fprintf(stderr, "telemetry_example: %d of %d samples within %d ms (%s port %ld, slave %ld)\n",
            printed, kSamplesWanted, kWaitLimitMs, address, port, slave);
    return 1;
  }
  return 0;
}
