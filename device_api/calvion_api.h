/* The boundary between sondex and the calvion controller library.
 *
 * Both sides include this header: the program to type the entry points it
 * binds at run time, the library to declare the functions it exports.  It is
 * plain C so that a library written in C can share it.  The records cross the
 * boundary by address, so their layout is pinned down byte for byte below. */
#ifndef SONDEX_DEVICE_API_CALVION_API_H_
#define SONDEX_DEVICE_API_CALVION_API_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define CALVION_EXPORT __declspec(dllexport)
#else
#define CALVION_EXPORT __attribute__((visibility("default")))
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
#else
#define CALVION_STATIC_ASSERT _Static_assert
#define CALVION_ALIGNOF _Alignof
#endif

#define CALVION_ASSERT_OFFSET(type, field, offset) \
  CALVION_STATIC_ASSERT(offsetof(type, field) == (offset), #type "." #field " moved")

CALVION_STATIC_ASSERT(sizeof(double) == 8, "double must be IEEE 754 binary64");
CALVION_STATIC_ASSERT(sizeof(TemperatureTelemetry) == 192, "TemperatureTelemetry size");
CALVION_STATIC_ASSERT(CALVION_ALIGNOF(TemperatureTelemetry) == 8, "TemperatureTelemetry alignment");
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
CALVION_STATIC_ASSERT(CALVION_ALIGNOF(TemperatureProgramCommand) == 8,
                      "TemperatureProgramCommand alignment");
CALVION_ASSERT_OFFSET(TemperatureProgramCommand, target, 0);
CALVION_ASSERT_OFFSET(TemperatureProgramCommand, parameter, 8);
CALVION_ASSERT_OFFSET(TemperatureProgramCommand, mode, 16);
CALVION_ASSERT_OFFSET(TemperatureProgramCommand, event_output, 20);
CALVION_ASSERT_OFFSET(TemperatureProgramCommand, call_program, 24);
CALVION_ASSERT_OFFSET(TemperatureProgramCommand, call_cycles, 28);

/* The entry points, as function types: the program binds pointers to them,
 * the library declares its exports with them, so a signature that drifts on
 * either side fails to compile. */
typedef void* ClientHandle;

typedef void TelemetryCallbackFn(const TemperatureTelemetry* telemetry);

typedef ClientHandle CreateClientFn(const char* ip, int32_t port, uint8_t slaveId,
                                    int32_t connectTimeoutMs, int32_t responseTimeoutMs);
typedef void DestroyClientFn(ClientHandle client);
typedef int32_t ConnectFn(ClientHandle client);
typedef int32_t DisconnectFn(ClientHandle client);
typedef int32_t SetPointControlFn(ClientHandle client, double setPointCelsius, int32_t autoMode);
typedef int32_t LoadProgramFn(ClientHandle client, const TemperatureProgramCommand* commands,
                              int32_t count, int32_t programNumber, int32_t cycleCount,
                              int32_t isFirstPage, int32_t programEndType);
typedef int32_t StartProgramFn(ClientHandle client, int32_t programNumber, int32_t autoMode);
typedef int32_t StopFn(ClientHandle client);
typedef int32_t StartTelemetryListenerFn(ClientHandle client, int32_t intervalMs,
                                         TelemetryCallbackFn* callback);
typedef int32_t StopTelemetryListenerFn(ClientHandle client);
typedef int32_t ClearAllPagesFn(ClientHandle client);

/* Declarations for a library that implements the entry points; the program
 * never calls these directly, it binds them through DeviceApi. */
#ifdef CALVION_BUILDING_LIBRARY
CALVION_EXPORT CreateClientFn CreateClient;
CALVION_EXPORT DestroyClientFn DestroyClient;
CALVION_EXPORT ConnectFn Connect;
CALVION_EXPORT DisconnectFn Disconnect;
CALVION_EXPORT SetPointControlFn SetPointControl;
CALVION_EXPORT LoadProgramFn LoadProgram;
CALVION_EXPORT StartProgramFn StartProgram;
CALVION_EXPORT StopFn Stop;
CALVION_EXPORT StartTelemetryListenerFn StartTelemetryListener;
CALVION_EXPORT StopTelemetryListenerFn StopTelemetryListener;
CALVION_EXPORT ClearAllPagesFn ClearAllPages;
#endif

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
