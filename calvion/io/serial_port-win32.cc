/*
 * Drives a COM port through overlapped I/O, so that a read or write can be bounded in time and
 * broken off from another thread. OpenDevice creates the handle and its events,
 * ApplyCharacterFormat sets the line and reads the settings back, and ReadLine and WriteLine both
 * go through Overlapped, which waits for completion, the wake event or the time-out. WakeLine sets
 * a flag and an event that are not reset, so a woken port refuses further I/O and is fit only for
 * CloseLine.
 */
#include <windows.h>

#include <atomic>

#include "calvion/io/serial_port.h"
#include "calvion/io/serial_port_primitives.h"

namespace calvion {

// The device, opened for overlapped I/O, and the events a wait waits on: its
// own call's completion, and the wake event, set for good once the port is
// woken.
struct SerialPort {
  HANDLE line = INVALID_HANDLE_VALUE;
  HANDLE wake = nullptr;
  HANDLE readDone = nullptr;
  HANDLE writeDone = nullptr;
  std::atomic<bool> woken{false};
};

namespace {

// Trims the system's line end and final full stop so that the text fits inside a longer message:
// "Access is denied." and its line break become "Access is denied". A code without a text gives
// its number.
std::string WindowsText(DWORD code) {
  char text[256];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                code, 0, text, sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                        text[length - 1] == ' ' || text[length - 1] == '.')) {
    --length;
  }
  if (length == 0) return "Windows error " + std::to_string(code);
  return std::string(text, length);
}

std::wstring Wide(const std::string& text) {
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  // The -1 makes the length count the terminating null: "COM3" gives 5, and the resize below
  // brings it back to 4. If the conversion fails, the length is 0 and the result is an empty
  // string.
  std::wstring wide(length > 0 ? static_cast<size_t>(length) : 1, L'\0');
  if (length > 0) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &wide[0], length);
  wide.resize(wide.size() - 1);
  return wide;
}

// Whole milliseconds, rounded up: the system's waits count no finer.
DWORD Milliseconds(std::chrono::microseconds wait) {
  // 1 us gives 1 ms and 1001 us gives 2, so a short wait does not become a mere poll; 0 stays 0.
  return static_cast<DWORD>((wait.count() + 999) / 1000);
}

// Runs one overlapped read or write (start issues it) and waits up to wait
// for it, or for the wake event.  A call still running then is cancelled;
// what it moved before the cancel counts.
os::LineIo Overlapped(SerialPort* port, HANDLE done, std::chrono::microseconds wait,
                      BOOL (*start)(SerialPort*, OVERLAPPED*, void*, DWORD), void* data, DWORD size,
                      size_t* moved, std::string* error) {
  // A call that completes at once does not reach the wait on the wake event, so the flag is what
  // stops it on a woken port.
  if (port->woken.load()) {
    *error = "interrupted";
    return os::LineIo::Closed;
  }
  OVERLAPPED overlapped{};
  overlapped.hEvent = done;
  ResetEvent(done);
  DWORD woke = WAIT_OBJECT_0;
  if (!start(port, &overlapped, data, size)) {
    const DWORD code = GetLastError();
    if (code != ERROR_IO_PENDING) {
      *error = WindowsText(code);
      return os::LineIo::Failed;
    }
    // When both are set the wait reports the lower index, so with done first a finished transfer
    // is counted even if the wake came too.
    const HANDLE events[2] = {done, port->wake};
    woke = WaitForMultipleObjects(2, events, FALSE, Milliseconds(wait));
    if (woke != WAIT_OBJECT_0) CancelIoEx(port->line, &overlapped);
  }
  DWORD count = 0;
  // The TRUE waits until the call has really ended, also after a cancel: until then the system may
  // still write to overlapped, which lives on this stack frame, and to data. An aborted call is
  // the expected outcome of the cancel and goes on to the checks below.
  if (!GetOverlappedResult(port->line, &overlapped, &count, TRUE)) {
    const DWORD code = GetLastError();
    if (code != ERROR_OPERATION_ABORTED) {
      *error = WindowsText(code);
      return os::LineIo::Failed;
    }
  }
  if (woke == WAIT_OBJECT_0 + 1) {
    *error = "interrupted";
    return os::LineIo::Closed;
  }
  if (woke == WAIT_FAILED) {
    *error = "wait: " + WindowsText(GetLastError());
    return os::LineIo::Failed;
  }
  if (count == 0) return os::LineIo::NotYet;
  *moved = count;
  return os::LineIo::Moved;
}

BOOL StartRead(SerialPort* port, OVERLAPPED* overlapped, void* data, DWORD size) {
  return ReadFile(port->line, data, size, nullptr, overlapped);
}

BOOL StartWrite(SerialPort* port, OVERLAPPED* overlapped, void* data, DWORD size) {
  return WriteFile(port->line, data, size, nullptr, overlapped);
}

// A size beyond 64 KiB is cut, not refused, so callers go by the moved count: SendAll needs at
// least two writes for 100000 bytes, 65536 and then 34464.
DWORD Capped(size_t size) { return size > 0x10000 ? 0x10000 : static_cast<DWORD>(size); }

}  // namespace

namespace os {

SerialPort* OpenDevice(const std::string& path, std::string* error) {
  const HANDLE line = CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (line == INVALID_HANDLE_VALUE) {
    *error = "open " + path + ": " + WindowsText(GetLastError());
    return nullptr;
  }
  // A read returns as soon as one byte is there, and otherwise waits: how
  // long is the overlapped wait's business, which cancels it.
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
  timeouts.ReadTotalTimeoutConstant = MAXDWORD - 1;
  SerialPort* port = new SerialPort;
  port->line = line;
  port->wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  port->readDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  port->writeDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The port owns line by now, and CloseLine skips null events, so it can take a port that is only
  // partly set up.
  if (port->wake == nullptr || port->readDone == nullptr || port->writeDone == nullptr) {
    *error = "events: " + WindowsText(GetLastError());
    CloseLine(port);
    return nullptr;
  }
  if (!SetCommTimeouts(line, &timeouts)) {
    *error = path + ": not a serial line: " + WindowsText(GetLastError());
    CloseLine(port);
    return nullptr;
  }
  return port;
}

bool ApplyCharacterFormat(SerialPort* port, int32_t baud, const CharacterFormat& format,
                  std::string* error) {
  const std::string asked = std::to_string(baud) + " " + CharacterFormatName(format);
  DCB settings{};
  settings.DCBlength = sizeof settings;
  if (!GetCommState(port->line, &settings)) {
    *error = "not a serial line: " + WindowsText(GetLastError());
    return false;
  }
  settings.BaudRate = static_cast<DWORD>(baud);
  settings.ByteSize = static_cast<BYTE>(format.dataBits);
  settings.Parity = format.parity == Parity::None   ? NOPARITY
                    : format.parity == Parity::Even ? EVENPARITY
                                                     : ODDPARITY;
  settings.StopBits = format.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
  settings.fBinary = TRUE;
  // A character with a parity error is kept as it came: the frame's CRC
  // refuses it.
  settings.fParity = format.parity != Parity::None;
  settings.fOutxCtsFlow = FALSE;
  settings.fOutxDsrFlow = FALSE;
  settings.fDtrControl = DTR_CONTROL_ENABLE;
  settings.fDsrSensitivity = FALSE;
  settings.fTXContinueOnXoff = TRUE;
  settings.fOutX = FALSE;
  settings.fInX = FALSE;
  settings.fErrorChar = FALSE;
  settings.fNull = FALSE;
  settings.fRtsControl = RTS_CONTROL_ENABLE;
  // With this set, an error on the line would stop further I/O until ClearCommError is called,
  // which nothing here does.
  settings.fAbortOnError = FALSE;
  if (!SetCommState(port->line, &settings)) {
    *error = "cannot set " + asked + ": " + WindowsText(GetLastError());
    return false;
  }
  DCB now{};
  now.DCBlength = sizeof now;
  if (!GetCommState(port->line, &now)) {
    *error = "cannot read the settings back: " + WindowsText(GetLastError());
    return false;
  }
  if (now.BaudRate != settings.BaudRate || now.ByteSize != settings.ByteSize ||
      now.Parity != settings.Parity || now.StopBits != settings.StopBits) {
    CharacterFormat reported;
    reported.dataBits = now.ByteSize;
    reported.parity = now.Parity == NOPARITY     ? Parity::None
                      : now.Parity == EVENPARITY ? Parity::Even
                                                 : Parity::Odd;
    reported.stopBits = now.StopBits == TWOSTOPBITS ? 2 : 1;
    *error = asked + " asked, the device reports " + std::to_string(now.BaudRate) + " " +
             CharacterFormatName(reported);
    return false;
  }
  return true;
}

// Windows has no pseudo-terminals, but Wine maps a COM port to any device
// its prefix names, a pseudo-terminal among them.
bool MayLackParity(SerialPort*) {
  // Wine's ntdll exports this function and that of Windows does not. The answer holds for the
  // whole process, not for the given port.
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

LineIo ReadLine(SerialPort* port, uint8_t* data, size_t size, std::chrono::microseconds wait,
                size_t* moved, std::string* error) {
  // Reads and writes have an event each, so one of either may run at the same time; two reads at
  // once would share readDone and mix up their completions.
  return Overlapped(port, port->readDone, wait, StartRead, data, Capped(size), moved, error);
}

LineIo WriteLine(SerialPort* port, const uint8_t* data, size_t size,
                 std::chrono::microseconds wait, size_t* moved, std::string* error) {
  return Overlapped(port, port->writeDone, wait, StartWrite, const_cast<uint8_t*>(data),
                    Capped(size), moved, error);
}

void WakeLine(SerialPort* port) {
  port->woken.store(true);
  SetEvent(port->wake);
}

// Frees the port itself, so no read, write or wake may still be running on it or follow.
void CloseLine(SerialPort* port) {
  if (port->line != INVALID_HANDLE_VALUE) CloseHandle(port->line);
  for (HANDLE event : {port->wake, port->readDone, port->writeDone}) {
    if (event != nullptr) CloseHandle(event);
  }
  delete port;
}

}  // namespace os
}  // namespace calvion
