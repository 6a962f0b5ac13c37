/*
 * Trims the whitespace around a value; the two scans stop where they meet, so blanks alone give an
 * empty string.
 */
#include "calvion/log/environment.h"

#include <cctype>

namespace calvion {

std::string Trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

}  // namespace calvion
