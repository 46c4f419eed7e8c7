// Answers another program's windows as a user would, one step after another,
// each bounded: the installer's test uses it for the setup's pages and boxes.
//
// Usage: window_clicker STEP...
//   TEXT=ID           wait for a visible window showing TEXT (in itself or a
//                     control), press the button ID of its top-level window,
//                     then wait for TEXT to go (the box closed, the page turned);
//                     ID 0 only waits for TEXT to show
//   touch:PATH        make the file PATH
//   writable:PATH     wait until PATH can be opened for writing
// Prints each step as it is done. Exit: 0 all done, 1 a step's wait ran out.

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

constexpr ULONGLONG kStepBoundMs = 60000;

struct Search {
  std::wstring text;
  HWND found = nullptr;   // the window showing the text
  HWND top = nullptr;     // its top-level window
};

std::wstring TextOf(HWND window)
{
  wchar_t buffer[1024] = {};
  GetWindowTextW(window, buffer, static_cast<int>(sizeof buffer / sizeof buffer[0]));
  return buffer;
}

bool Shows(HWND window, const std::wstring& text)
{
  return IsWindowVisible(window) && TextOf(window).find(text) != std::wstring::npos;
}

BOOL CALLBACK VisitChild(HWND child, LPARAM param)
{
  auto* search = reinterpret_cast<Search*>(param);
  if (Shows(child, search->text)) {
    search->found = child;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK VisitTop(HWND top, LPARAM param)
{
  auto* search = reinterpret_cast<Search*>(param);
  if (!IsWindowVisible(top)) {
    return TRUE;
  }
  if (Shows(top, search->text)) {
    search->found = top;
  } else {
    EnumChildWindows(top, VisitChild, param);
  }
  if (search->found != nullptr) {
    search->top = top;
    return FALSE;
  }
  return TRUE;
}

template <typename Done> bool WaitFor(Done done)
{
  const ULONGLONG deadline = GetTickCount64() + kStepBoundMs;
  while (!done()) {
    if (GetTickCount64() >= deadline) {
      return false;
    }
    Sleep(50);
  }
  return true;
}

bool Press(const std::wstring& text, int id)
{
  Search search{text};
  if (!WaitFor([&] {
        search.found = search.top = nullptr;
        EnumWindows(VisitTop, reinterpret_cast<LPARAM>(&search));
        return search.found != nullptr && (id == 0 || IsWindowEnabled(GetDlgItem(search.top, id)));
      })) {
    std::fprintf(stderr, "window_clicker: no window showed \"%ls\" with button %d\n", text.c_str(), id);
    return false;
  }
  if (id == 0) {
    std::printf("seen \"%ls\"\n", text.c_str());
    std::fflush(stdout);
    return true;
  }
  // What a click on the button sends its dialog; a box's buttons and a
  // wizard's Next and Cancel alike.
  PostMessageW(search.top, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(search.top, id)));
  std::printf("pressed %d on \"%ls\"\n", id, text.c_str());
  std::fflush(stdout);
  if (!WaitFor([&] { return !IsWindow(search.found) || !Shows(search.found, text); })) {
    std::fprintf(stderr, "window_clicker: \"%ls\" stayed after button %d\n", text.c_str(), id);
    return false;
  }
  return true;
}

bool Writable(const std::wstring& path)
{
  if (!WaitFor([&] {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
          return false;
        }
        CloseHandle(file);
        return true;
      })) {
    std::fprintf(stderr, "window_clicker: %ls stayed held\n", path.c_str());
    return false;
  }
  std::printf("writable %ls\n", path.c_str());
  std::fflush(stdout);
  return true;
}

bool Touch(const std::wstring& path)
{
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "window_clicker: cannot make %ls\n", path.c_str());
    return false;
  }
  CloseHandle(file);
  std::printf("made %ls\n", path.c_str());
  std::fflush(stdout);
  return true;
}

bool Step(const std::wstring& step)
{
  if (step.rfind(L"touch:", 0) == 0) {
    return Touch(step.substr(6));
  }
  if (step.rfind(L"writable:", 0) == 0) {
    return Writable(step.substr(9));
  }
  const std::size_t equals = step.rfind(L'=');
  if (equals == std::wstring::npos || equals == 0) {
    std::fprintf(stderr, "window_clicker: not a step: %ls\n", step.c_str());
    return false;
  }
  return Press(step.substr(0, equals), _wtoi(step.c_str() + equals + 1));
}

} // namespace

int main()
{
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 2) {
    std::fprintf(stderr, "usage: window_clicker STEP...\n");
    return 1;
  }
  int result = 0;
  for (int i = 1; i < argc && result == 0; ++i) {
    if (!Step(argv[i])) {
      result = 1;
    }
  }
  LocalFree(argv);
  return result;
}
