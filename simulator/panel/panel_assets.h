// The files the front panel serves as they were at build time: the page
// (assets/index.html, its script and style inside) and Debian's Chart.js.
// The build generates their definition from the files themselves.
#ifndef SONDEX_SIMULATOR_PANEL_PANEL_ASSETS_H_
#define SONDEX_SIMULATOR_PANEL_PANEL_ASSETS_H_

#include <cstddef>
#include <string>

namespace panel {

struct Asset {
  const char* path;         // the request path: "/", "/chart.min.js"
  const char* contentType;
  const unsigned char* data;
  std::size_t size;
};

// The asset served at path; null when there is none.
const Asset* FindAsset(const std::string& path);

}  // namespace panel

#endif  // SONDEX_SIMULATOR_PANEL_PANEL_ASSETS_H_
