/* The boundary between sondex and the calvion controller library.
 *
 * Every side includes this header: the program to type the entry points it
 * binds at run time, the library to declare the functions it exports, and a
 * caller's own program (C or C++) to call them through the import library.
 * It is plain C (C99 and later) and needs nothing but itself.  The records
 * cross the boundary by address, so their layout is pinned down byte for
 * byte below. */
#ifndef SONDEX_DEVICE_API_CALVION_API_H_
#define SONDEX_DEVICE_API_CALVION_API_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The library's own build defines CALVION_BUILDING_LIBRARY and exports the
 * entry points; a caller imports them from calvion.dll. */
#if defined(_WIN32)
#if defined(CALVION_BUILDING_LIBRARY)
#define CALVION_API __declspec(dllexport)
#else
#define CALVION_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define CALVION_API __attribute__((visibility("default")))
#else
#define CALVION_API
#endif

/* One telemetry sample.  A value counts only when its flag is nonzero. */
typedef struct TemperatureTelemetry {
  double pv;
  double pv2;
  double sv;
  double sensor;
  double op;
  int32_t status_register;
  int32_t auto_manual;
  int32_t segment_index;
  int32_t range_to; /* range_to precedes range_from in the record */
  int32_t range_from;
  int32_t remaining_seconds;
  int32_t program_number;
  int32_t current_page;
  int32_t cycle;
  int32_t controller_type;
  int32_t fault_code;
  int32_t reserved_gap; /* aligns the phase currents; never read */
  double phase_current_a;
  double phase_current_b;
  double phase_current_c;
  int32_t has_pv;
  int32_t has_pv2;
  int32_t has_sv;
  int32_t has_sensor;
  int32_t has_op;
  int32_t has_status_register;
  int32_t has_auto_manual;
  int32_t has_segment_index;
  int32_t has_range_to;
  int32_t has_range_from;
  int32_t has_remaining_seconds;
  int32_t has_program_number;
  int32_t has_current_page;
  int32_t has_cycle;
  int32_t has_controller_type;
  int32_t has_fault_code;
  int32_t has_phase_current_a;
  int32_t has_phase_current_b;
  int32_t has_phase_current_c;
  int32_t reserved_tail; /* pads the record to 192 bytes; never read */
} TemperatureTelemetry;

/* One segment of a program page; a page travels as a contiguous array. */
typedef struct TemperatureProgramCommand {
  double target;    /* ℃ */
  double parameter; /* ℃/min for RampRate, milliseconds for RampTime and Dwell */
  int32_t mode;     /* a SegmentMode code; other values reach the library as they are */
  int32_t event_output;
  int32_t call_program;
  int32_t call_cycles;
} TemperatureProgramCommand;

#if defined(__cplusplus)
#define CALVION_STATIC_ASSERT static_assert
#define CALVION_ALIGNOF alignof
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define CALVION_STATIC_ASSERT _Static_assert
#define CALVION_ALIGNOF _Alignof
#else
/* C99, and MSVC's C without /std:c11: a check that fails declares an array
 * of negative size.  Alignment has no operator there and goes unchecked. */
#define CALVION_STATIC_ASSERT(condition, text) CALVION_STATIC_ASSERT_ON(condition, __LINE__)
#define CALVION_STATIC_ASSERT_ON(condition, line) CALVION_STATIC_ASSERT_NAMED(condition, line)
#define CALVION_STATIC_ASSERT_NAMED(condition, line) \
  typedef char calvion_layout_check_##line[(condition) ? 1 : -1]
#endif

#define CALVION_ASSERT_OFFSET(type, field, offset) \
  CALVION_STATIC_ASSERT(offsetof(type, field) == (offset), #type "." #field " moved")

CALVION_STATIC_ASSERT(sizeof(double) == 8, "double must be IEEE 754 binary64");
CALVION_STATIC_ASSERT(sizeof(TemperatureTelemetry) == 192, "TemperatureTelemetry size");
#ifdef CALVION_ALIGNOF
CALVION_STATIC_ASSERT(CALVION_ALIGNOF(TemperatureTelemetry) == 8, "TemperatureTelemetry alignment");
#endif
CALVION_ASSERT_OFFSET(TemperatureTelemetry, pv, 0);
CALVION_ASSERT_OFFSET(TemperatureTelemetry, pv2, 8);
CALVION_ASSERT_OFFSET(TemperatureTelemetry, sv, 16);
CALVION_ASSERT_OFFSET(TemperatureTelemetry, sensor, 24);
CALVION_ASSERT_OFFSET(TemperatureTelemetry, op, 32);
CALVION_ASSERT_OFFSET(TemperatureTelemetry, status_register, 40);
CALVION_ASSERT_OFFSET(TemperatureTelemetry, auto_manual, 44);
CALVION_ASSERT_OFFSET(TemperatureTelemetry, segment_index, 48);
CALVION_ASSERT_OFFSET(TemperatureTelemetry, range_to, 52);
CALVION_ASSERT_OFFSET(TemperatureTelemetry, range_from, 56);
CALVION_ASSERT_OFFSET(TemperatureTelemetry, remaining_seconds, 60);
CALVION_ASSERT_OFFSET(TemperatureTelemetry, program_number, 64);
CALVION_ASSERT_OFFSET(TemperatureTelemetry, current_page, 68);
CALVION_ASSERT_OFFSET(TemperatureTelemetry, cycle, 72);
CALVION_ASSERT_OFFSET(TemperatureTelemetry, controller_type, 76);
CALVION_ASSERT_OFFSET(TemperatureTelemetry, fault_code, 80);
CALVION_ASSERT_OFFSET(TemperatureTelemetry, phase_current_a, 88);
CALVION_ASSERT_OFFSET(TemperatureTelemetry, phase_current_b, 96);
CALVION_ASSERT_OFFSET(TemperatureTelemetry, phase_current_c, 104);
CALVION_ASSERT_OFFSET(TemperatureTelemetry, has_pv, 112);
CALVION_ASSERT_OFFSET(TemperatureTelemetry, has_pv2, 116);
CALVION_ASSERT_OFFSET(TemperatureTelemetry, has_sv, 120);
CALVION_ASSERT_OFFSET(TemperatureTelemetry, has_sensor, 124);
CALVION_ASSERT_OFFSET(TemperatureTelemetry, has_op, 128);
CALVION_ASSERT_OFFSET(TemperatureTelemetry, has_status_register, 132);
CALVION_ASSERT_OFFSET(TemperatureTelemetry, has_auto_manual, 136);
CALVION_ASSERT_OFFSET(TemperatureTelemetry, has_segment_index, 140);
CALVION_ASSERT_OFFSET(TemperatureTelemetry, has_range_to, 144);
CALVION_ASSERT_OFFSET(TemperatureTelemetry, has_range_from, 148);
CALVION_ASSERT_OFFSET(TemperatureTelemetry, has_remaining_seconds, 152);
CALVION_ASSERT_OFFSET(TemperatureTelemetry, has_program_number, 156);
CALVION_ASSERT_OFFSET(TemperatureTelemetry, has_current_page, 160);
CALVION_ASSERT_OFFSET(TemperatureTelemetry, has_cycle, 164);
CALVION_ASSERT_OFFSET(TemperatureTelemetry, has_controller_type, 168);
CALVION_ASSERT_OFFSET(TemperatureTelemetry, has_fault_code, 172);
CALVION_ASSERT_OFFSET(TemperatureTelemetry, has_phase_current_a, 176);
CALVION_ASSERT_OFFSET(TemperatureTelemetry, has_phase_current_b, 180);
CALVION_ASSERT_OFFSET(TemperatureTelemetry, has_phase_current_c, 184);

CALVION_STATIC_ASSERT(sizeof(TemperatureProgramCommand) == 32, "TemperatureProgramCommand size");
#ifdef CALVION_ALIGNOF
CALVION_STATIC_ASSERT(CALVION_ALIGNOF(TemperatureProgramCommand) == 8,
                      "TemperatureProgramCommand alignment");
#endif
CALVION_ASSERT_OFFSET(TemperatureProgramCommand, target, 0);
CALVION_ASSERT_OFFSET(TemperatureProgramCommand, parameter, 8);
CALVION_ASSERT_OFFSET(TemperatureProgramCommand, mode, 16);
CALVION_ASSERT_OFFSET(TemperatureProgramCommand, event_output, 20);
CALVION_ASSERT_OFFSET(TemperatureProgramCommand, call_program, 24);
CALVION_ASSERT_OFFSET(TemperatureProgramCommand, call_cycles, 28);

/* The entry points, as function types: the program binds pointers to them,
 * the library declares its exports with them, so a signature that drifts on
 * either side fails to compile.
 *
 * What every entry point shares:
 * - A result of type int32_t is 1 on success and 0 on failure; callers test
 *   for nonzero.  Failures are reported by these results alone.
 * - A handle that CreateClient did not return, or that DestroyClient has
 *   already released, null included, is never dereferenced: every entry
 *   point taking it returns 0 (DestroyClient does nothing).
 * - The calls that talk to the controller (SetPointControl, LoadProgram,
 *   StartProgram, Stop, StartTelemetryListener, ClearAllPages) return 0 on a
 *   client that is not connected.  All but StartTelemetryListener are a few
 *   transactions under one lock per client, and send no write twice.
 * - The transport is the one the target's address names (CreateClient):
 *   Modbus TCP, RTU frames over TCP, or RTU on a serial line.
 * - Time: each transaction (one Modbus request and its answer) ends within
 *   the response time-out R of its request being sent, however the
 *   answer's bytes arrive; on a serial line within R plus the request's
 *   own time on the wire (its bytes * bits per character / baud).  Over
 *   TCP a call of k transactions returns within k * R, plus the connect
 *   time-out when it must reconnect first (the reconnect's identity read
 *   counts among the k).  SetPointControl is 3 transactions;
 *   ClearAllPages, LoadProgram, StartProgram and Stop are 2 each.  On a
 *   serial line each request also waits first for the line to be quiet:
 *   for its silent interval (3.5 character times), or for R after a
 *   transaction that timed out, a wait that ends within R past its gap;
 *   and its transactions take turns with the listener's, so a call may
 *   also wait while a listener transaction holds the line.
 * - An answer counts only when its unit id is the request's, its function
 *   is the request's (or the request's + 0x80 followed by one exception
 *   code 1..11), a read's byte count is twice the registers asked, and a
 *   write's answer repeats the address and the register count.  A Modbus
 *   TCP answer (MBAP) must also carry the request's transaction id,
 *   protocol id 0 and an MBAP length of exactly the bytes that follow (at
 *   most 254); an RTU answer (over TCP or on a serial line) must end in
 *   the CRC-16 of the bytes before it.  No byte beyond the answer is read.
 * - Anything else, or no whole answer within R, fails the call.  Over TCP
 *   (either framing) it also closes the connection, so that nothing late
 *   is read as an answer.  Bytes waiting on a connection before a request
 *   fail the call and close the connection too, but before a call's first
 *   transaction, where a connection that was dropped or holds unasked-for
 *   bytes is reopened, once.  A serial line is not closed: before every
 *   request the quiet wait throws away what arrives, so a late answer
 *   lands nowhere; bytes it finds fail the call between its transactions
 *   and are let be before its first.  A line that hung up or that the
 *   system fails fails the transaction and is closed; the next call opens
 *   it again, once, and reads the identity as Connect does.  An exception
 *   answer is a proper answer: it fails a command and leaves the
 *   connection or line as it is.
 * - What a call reports as done, the controller has confirmed: each write
 *   is followed by a read of the state it changes.
 * - Values reach the telemetry record as the controller sent them: NaN,
 *   infinities and 0xFFFF are passed on, not filtered. */
typedef void* ClientHandle;

/* Called by the listener with one sample.  It runs on a thread of the
 * library's own, never on the thread that started the listener, one call at
 * a time, about once per interval.  The record belongs to the library and
 * lives only until the callback returns: copy what is needed, keep no
 * pointer.  Inside the callback, StopTelemetryListener, Disconnect and
 * DestroyClient of the callback's own client return without waiting for it,
 * and the call in progress is the last one; StartTelemetryListener returns 0
 * there.  The program calls no entry point from inside a callback. */
typedef void TelemetryCallbackFn(const TemperatureTelemetry* telemetry);

/* Makes a client for the controller that ip and port name, Modbus slave
 * slaveId, with time-outs in milliseconds for connecting and for each
 * response.  ip is the address text; its form names the transport and what
 * port means:
 *   "192.168.10.20"       Modbus TCP; port is the TCP port
 *   "rtu:192.168.10.20"   RTU frames over TCP; port is the TCP port
 *   a serial device       RTU on a serial line; port is the baud rate
 * A serial device is an absolute path on Linux ("/dev/ttyUSB0"), or COMn
 * or \\.\COMn on Windows, optionally followed by ",8E1" (the default),
 * ",8O1", ",8N2" or ",8N1".  Neither connects nor checks the target:
 * Connect does.  Returns the handle, or null when no client could be made. */
typedef ClientHandle CreateClientFn(const char* ip, int32_t port, uint8_t slaveId,
                                    int32_t connectTimeoutMs, int32_t responseTimeoutMs);

/* Stops the client's listener, disconnects and releases the client.  Once it
 * returns nothing of the client runs any more and no callback is in progress
 * (called from another thread than the listener's), so the library may be
 * unloaded right after. */
typedef void DestroyClientFn(ClientHandle client);

/* Checks the target (an address of a form CreateClient names, where the host
 * may also be a host name or an IPv6 address, "::1" or "[::1]", alone or
 * after "rtu:"; a TCP port 1..65535 or a baud rate 1200..115200, slave
 * 1..247, both time-outs 1..3600000 ms), opens the TCP connection within the
 * connect time-out, a name's resolution and each of its addresses included,
 * or opens the serial device, and reads the controller's identity: over TCP
 * it returns within the connect time-out + R; on a serial line the
 * identity read is a transaction as above, its quiet wait and wire time
 * included.  Returns 1 when connected to a controller that serves our
 * register map, 0 otherwise: a malformed target, a refused port (at once),
 * a name that does not resolve in time, no connection, a device that cannot be opened, no answer in time or an
 * answer that fails the checks above. */
typedef int32_t ConnectFn(ClientHandle client);

/* Stops the listener, since telemetry comes over the connection, and closes
 * the connection (on a serial line, the port).  Returns 1, also for a client
 * that never connected. */
typedef int32_t DisconnectFn(ClientHandle client);

/* Has the controller hold setPointCelsius; autoMode 1 is automatic mode.
 * Returns 1 when the controller took it. */
typedef int32_t SetPointControlFn(ClientHandle client, double setPointCelsius, int32_t autoMode);

/* Writes count segments as program page programNumber.  The records are read
 * during the call only; the caller keeps them.  Returns 1 when the page is
 * on the controller, 0 when a record breaks the page rules (nothing is
 * written then) or the controller refused it. */
typedef int32_t LoadProgramFn(ClientHandle client, const TemperatureProgramCommand* commands,
                              int32_t count, int32_t programNumber, int32_t cycleCount,
                              int32_t isFirstPage, int32_t programEndType);

/* Starts program page programNumber; autoMode 1 is automatic mode.  Returns
 * 1 when the program runs, 0 for an empty page or a refusal. */
typedef int32_t StartProgramFn(ClientHandle client, int32_t programNumber, int32_t autoMode);

/* Stops the running program.  Returns 1 when the controller stopped it. */
typedef int32_t StopFn(ClientHandle client);

/* Starts calling callback with a sample every intervalMs milliseconds (1 to
 * 3600000), replacing a listener that runs already.  The listener polls the
 * controller, three transactions per sample under the rules above: over
 * TCP on a connection of its own, opened at its first tick; on a serial
 * line on the one port Connect opened, shared with the commands (a second
 * open would be a second master on the line), taking turns one
 * transaction at a time.  A poll that fails delivers no callback (an
 * exception answer to the read of 273 or 2066 only clears that value's
 * flag), and the listener reconnects (or reopens the line) at a later
 * tick.  Returns 1 when started; 0 without a connection or a callback, for
 * an interval out of range, and from inside this client's callback. */
typedef int32_t StartTelemetryListenerFn(ClientHandle client, int32_t intervalMs,
                                         TelemetryCallbackFn* callback);

/* Stops the listener, within a few milliseconds even while a poll waits on a
 * controller that stopped answering, or on a serial line waits for its turn
 * while a command holds the line.  Once it returns no callback runs and
 * none will (inside a callback: see TelemetryCallbackFn).  Returns 1, also
 * when no listener was running. */
typedef int32_t StopTelemetryListenerFn(ClientHandle client);

/* Clears every program page of the controller: an End segment in the first
 * place of each.  Returns 1 when cleared. */
typedef int32_t ClearAllPagesFn(ClientHandle client);

/* The functions calvion.dll exports, in the order of entry_points.def (which
 * device_api/entry_point_names.h holds this list to).  A caller links them
 * through the import library; sondex never calls them directly, it binds
 * them by name through DeviceApi. */
CALVION_API CreateClientFn CreateClient;
CALVION_API DestroyClientFn DestroyClient;
CALVION_API ConnectFn Connect;
CALVION_API DisconnectFn Disconnect;
CALVION_API SetPointControlFn SetPointControl;
CALVION_API LoadProgramFn LoadProgram;
CALVION_API StartProgramFn StartProgram;
CALVION_API StopFn Stop;
CALVION_API StartTelemetryListenerFn StartTelemetryListener;
CALVION_API StopTelemetryListenerFn StopTelemetryListener;
CALVION_API ClearAllPagesFn ClearAllPages;

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
/* Codes of TemperatureProgramCommand.mode. */
enum class SegmentMode : int32_t {
  End = 0,
  RampRate = 1,
  RampTime = 2,
  Dwell = 3,
  Step = 4,
  Call = 5,
};
#endif

#endif /* SONDEX_DEVICE_API_CALVION_API_H_ */
