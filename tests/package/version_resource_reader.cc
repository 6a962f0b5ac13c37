// version_resource_reader FILE...: prints the version resource of each file
// as Windows reads it (GetFileVersionInfoW, VerQueryValueW); the package
// test runs it under Wine against the files unpacked from the zip.
//
// Per file, in this order, one "NAME=VALUE" line each, in UTF-8:
//   file=FILE
//   fixed.FileVersion=A.B.C.D, fixed.ProductVersion=A.B.C.D, fixed.FileType=app|dll|other
//     (VS_FIXEDFILEINFO)
//   then each string of the first translation the resource lists:
//   ProductName, ProductVersion, FileDescription, FileVersion, InternalName,
//   OriginalFilename, LegalCopyright
// Exit code 0 when every file has all of them; otherwise 1, after one line
// on standard error per file naming what is missing (a value that is
// missing is not printed).
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

const wchar_t* const kStrings[] = {L"ProductName",  L"ProductVersion",   L"FileDescription",
                                   L"FileVersion",  L"InternalName",     L"OriginalFilename",
                                   L"LegalCopyright"};

std::string Utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string converted(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, &converted[0], size, nullptr, nullptr);
  converted.resize(static_cast<size_t>(size - 1));
  return converted;
}

std::wstring Wide(const char* text) {
  const int size = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (size <= 1) return {};
  std::wstring converted(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, &converted[0], size);
  converted.resize(static_cast<size_t>(size - 1));
  return converted;
}

std::string FourParts(DWORD high, DWORD low) {
  return std::to_string(HIWORD(high)) + "." + std::to_string(LOWORD(high)) + "." +
         std::to_string(HIWORD(low)) + "." + std::to_string(LOWORD(low));
}

void PrintValue(const std::string& name, const std::string& value) {
  std::printf("%s=%s\n", name.c_str(), value.c_str());
}

// Prints the file's lines; returns what is missing, empty when nothing is.
std::string PrintVersionResource(const char* path) {
  PrintValue("file", path);
  const std::wstring widePath = Wide(path);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(widePath.c_str(), &ignored);
  if (size == 0) return "no version resource (error " + std::to_string(GetLastError()) + ")";
  std::string block(size, '\0');
  if (!GetFileVersionInfoW(widePath.c_str(), 0, size, &block[0])) {
    return "GetFileVersionInfoW failed (error " + std::to_string(GetLastError()) + ")";
  }

  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), L"\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO)) {
    return "no VS_FIXEDFILEINFO";
  }
  const VS_FIXEDFILEINFO* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  PrintValue("fixed.FileVersion", FourParts(fixed->dwFileVersionMS, fixed->dwFileVersionLS));
  PrintValue("fixed.ProductVersion", FourParts(fixed->dwProductVersionMS, fixed->dwProductVersionLS));
  PrintValue("fixed.FileType", fixed->dwFileType == VFT_APP   ? "app"
                               : fixed->dwFileType == VFT_DLL ? "dll"
                                                              : "other");

  if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length) ||
      length < 2 * sizeof(WORD)) {
    return "no translation listed";
  }
  const WORD* translation = static_cast<const WORD*>(value);
  wchar_t prefix[64];
  swprintf(prefix, sizeof prefix / sizeof prefix[0], L"\\StringFileInfo\\%04x%04x\\", translation[0],
           translation[1]);
  std::string missing;
  for (const wchar_t* name : kStrings) {
    const std::wstring query = std::wstring(prefix) + name;
    if (VerQueryValueW(block.data(), query.c_str(), &value, &length) && length > 0) {
      PrintValue(Utf8(name), Utf8(static_cast<const wchar_t*>(value)));
    } else {
      missing += (missing.empty() ? "no " : ", ") + Utf8(name);
    }
  }
  return missing;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: version_resource_reader FILE...\n", stderr);
    return 2;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string missing = PrintVersionResource(argv[i]);
    if (!missing.empty()) {
      std::fprintf(stderr, "%s: %s\n", argv[i], missing.c_str());
      status = 1;
    }
  }
  return status;
}
