// Runs a command the registry names, as a deployment tool runs an uninstall key's
// QuietUninstallString or UninstallString: the string as it stands, handed to
// CreateProcess, waited for, its exit code taken.
//
// Usage: registered_command KEY VALUE SECONDS [EXTRA]
//   KEY      under HKEY_LOCAL_MACHINE, read in the 64-bit view
//   EXTRA    appended after a space, as tools add /S to an UninstallString
// Prints "exit CODE after MS ms". Exit: the command's, or 254 when it could not
// be read or started, 255 when it did not end within SECONDS (it is then ended).

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <shellapi.h>
#include <string>
#include <vector>

int main()
{
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 4 || argc > 5) {
    std::fprintf(stderr, "usage: registered_command KEY VALUE SECONDS [EXTRA]\n");
    return 254;
  }
  const DWORD bound_ms = static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10) * 1000);
  DWORD size = 0;
  const DWORD flags = RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY;
  LSTATUS status = RegGetValueW(HKEY_LOCAL_MACHINE, argv[1], argv[2], flags, nullptr, nullptr, &size);
  std::vector<wchar_t> value(size / sizeof(wchar_t) + 1, L'\0');
  if (status == ERROR_SUCCESS) {
    status = RegGetValueW(HKEY_LOCAL_MACHINE, argv[1], argv[2], flags, nullptr, value.data(), &size);
  }
  if (status != ERROR_SUCCESS) {
    std::fprintf(stderr, "registered_command: cannot read %ls\\%ls (error %ld)\n", argv[1], argv[2], status);
    return 254;
  }
  std::wstring command = value.data();
  if (argc == 5) {
    command += L" ";
    command += argv[4];
  }
  std::printf("running %ls\n", command.c_str());
  std::fflush(stdout);
  std::vector<wchar_t> line(command.begin(), command.end());
  line.push_back(L'\0');
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const ULONGLONG started = GetTickCount64();
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    std::fprintf(stderr, "registered_command: cannot start it (error %lu)\n", GetLastError());
    return 254;
  }
  CloseHandle(process.hThread);
  if (WaitForSingleObject(process.hProcess, bound_ms) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 255);
    std::fprintf(stderr, "registered_command: it did not end within %lu s\n", bound_ms / 1000);
    return 255;
  }
  DWORD code = 254;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  std::printf("exit %lu after %llu ms\n", code, GetTickCount64() - started);
  LocalFree(argv);
  return static_cast<int>(code);
}
