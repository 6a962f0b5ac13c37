#ifndef SONDEX_APP_PAUSE_H_
#define SONDEX_APP_PAUSE_H_

#include <chrono>
#include <thread>

// The script's pauses: plain sleeps of the main thread; zero or less returns
// at once, and a sleep cut short by a signal goes on for the rest.
inline void PauseMilliseconds(long long milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

inline void PauseSeconds(long long seconds) {
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

#endif  // SONDEX_APP_PAUSE_H_
