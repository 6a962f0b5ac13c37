#ifndef SONDEX_APP_MESSAGE_H_
#define SONDEX_APP_MESSAGE_H_

#include <sstream>
#include <string>

// Joins the pieces of one console message off-stream, numbers in the default
// format: decimal integers, doubles in general notation with six significant
// digits (50.0 as 50, 37.5 as 37.5).
template <typename... Pieces>
std::string Message(const Pieces&... pieces) {
  std::ostringstream text;
  (text << ... << pieces);
  return text.str();
}

#endif  // SONDEX_APP_MESSAGE_H_
