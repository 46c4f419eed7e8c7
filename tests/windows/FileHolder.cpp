// Holds a file open as Windows holds a running program's image: shared for
// reading and deleting, never for writing. The installer's test puts it on an
// installed .exe to stand for the running window or command line.
//
// Usage: file_holder PATH RELEASE_FILE SECONDS [nodelete|reader]
// Prints "holding PATH" once the file is open, then keeps it until RELEASE_FILE
// exists or SECONDS have passed. With "nodelete" it shares the file for reading
// and writing instead, as a scanner may: it can be opened for writing, so no
// program seems to run from it, yet not deleted. With "reader" it shares it for
// reading alone, as a program that reads it may: no program runs from it, yet it
// can be neither written nor deleted.
// Exit: 0 released, 2 not opened, 3 never released.

#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cwchar>

int main()
{
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  const bool nodelete = argc == 5 && std::wcscmp(argv[4], L"nodelete") == 0;
  const bool reader = argc == 5 && std::wcscmp(argv[4], L"reader") == 0;
  if (argv == nullptr || argc < 4 || argc > 5 || (argc == 5 && !nodelete && !reader)) {
    std::fprintf(stderr, "usage: file_holder PATH RELEASE_FILE SECONDS [nodelete|reader]\n");
    return 2;
  }
  const wchar_t* path = argv[1];
  const wchar_t* release = argv[2];
  const ULONGLONG bound_ms = std::wcstoull(argv[3], nullptr, 10) * 1000;

  const DWORD share = nodelete ? FILE_SHARE_READ | FILE_SHARE_WRITE
                      : reader ? FILE_SHARE_READ
                               : FILE_SHARE_READ | FILE_SHARE_DELETE;
  HANDLE file = CreateFileW(path, GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "file_holder: cannot open %ls (error %lu)\n", path, GetLastError());
    return 2;
  }
  std::printf("holding %ls\n", path);
  std::fflush(stdout);

  // Polled: the test's shell makes the release file, and Wine gives a Unix
  // process no plainer way to signal one of its own.
  const ULONGLONG deadline = GetTickCount64() + bound_ms;
  bool released = false;
  while (!(released = GetFileAttributesW(release) != INVALID_FILE_ATTRIBUTES) && GetTickCount64() < deadline) {
    Sleep(50);
  }
  CloseHandle(file);
  LocalFree(argv);
  if (!released) {
    std::fprintf(stderr, "file_holder: %ls did not appear within the bound\n", release);
    return 3;
  }
  return 0;
}
