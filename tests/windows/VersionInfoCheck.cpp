// Reads a program's version resource as Explorer and the installer's tools do
// (GetFileVersionInfoW, VerQueryValueW) and compares it with what it should say.
// usage: version_info_check PROGRAM.exe NAME=VALUE...
//   NAME is a string of the resource's first translation (CompanyName, ...), or
//   FILEVERSION / PRODUCTVERSION for the fixed numbers, written a.b.c.d.
// Prints every value read; exits 1 when any is missing or differs.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::wstring Wide(const char* text) {
  int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring wide(static_cast<size_t>(length > 0 ? length : 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), length);
  wide.resize(wide.size() - 1);
  return wide;
}

std::string Narrow(const std::wstring& text) {
  int length = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(length > 0 ? length : 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, narrow.data(), length, nullptr, nullptr);
  narrow.resize(narrow.size() - 1);
  return narrow;
}

std::string Quad(DWORD high, DWORD low) {
  char text[64];
  std::snprintf(text, sizeof text, "%lu.%lu.%lu.%lu", static_cast<unsigned long>(HIWORD(high)),
                static_cast<unsigned long>(LOWORD(high)), static_cast<unsigned long>(HIWORD(low)),
                static_cast<unsigned long>(LOWORD(low)));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: version_info_check PROGRAM.exe NAME=VALUE...\n");
    return 2;
  }
  std::wstring program = Wide(argv[1]);
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(program.c_str(), &ignored);
  if (size == 0) {
    std::printf("FAIL: %s has no version resource (error %lu)\n", argv[1], GetLastError());
    return 1;
  }
  std::vector<unsigned char> block(size);
  if (!GetFileVersionInfoW(program.c_str(), 0, size, block.data())) {
    std::printf("FAIL: cannot read the version resource of %s (error %lu)\n", argv[1], GetLastError());
    return 1;
  }

  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), L"\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO)) {
    std::printf("FAIL: no fixed file information\n");
    return 1;
  }
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  if (fixed->dwSignature != 0xFEEF04BD) {
    std::printf("FAIL: fixed file information signed %08lx\n", fixed->dwSignature);
    return 1;
  }
  struct Translation {
    WORD language;
    WORD codePage;
  };
  if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length) ||
      length < sizeof(Translation)) {
    std::printf("FAIL: no translation listed\n");
    return 1;
  }
  const auto* translation = static_cast<const Translation*>(value);
  wchar_t prefix[64];
  swprintf(prefix, 64, L"\\StringFileInfo\\%04x%04x\\", translation->language, translation->codePage);
  std::printf("translation %04x, code page %u\n", translation->language, translation->codePage);

  int failures = 0;
  for (int i = 2; i < argc; ++i) {
    std::string wanted = argv[i];
    size_t equals = wanted.find('=');
    if (equals == std::string::npos) {
      std::fprintf(stderr, "version_info_check: '%s' is not NAME=VALUE\n", argv[i]);
      return 2;
    }
    std::string name = wanted.substr(0, equals);
    std::string expected = wanted.substr(equals + 1);
    std::string got;
    bool found = true;
    if (name == "FILEVERSION") {
      got = Quad(fixed->dwFileVersionMS, fixed->dwFileVersionLS);
    } else if (name == "PRODUCTVERSION") {
      got = Quad(fixed->dwProductVersionMS, fixed->dwProductVersionLS);
    } else {
      std::wstring path = prefix + Wide(name.c_str());
      found = VerQueryValueW(block.data(), path.c_str(), &value, &length) && length > 0;
      // The length is in characters, with or without the terminating one.
      if (found) {
        const auto* text = static_cast<const wchar_t*>(value);
        got = Narrow(std::wstring(text, wcsnlen(text, length)));
      }
    }
    if (!found) {
      std::printf("FAIL: %s is missing\n", name.c_str());
      ++failures;
    } else if (got != expected) {
      std::printf("FAIL: %s is '%s', not '%s'\n", name.c_str(), got.c_str(), expected.c_str());
      ++failures;
    } else {
      std::printf("%s: %s\n", name.c_str(), got.c_str());
    }
  }
  return failures == 0 ? 0 : 1;
}
