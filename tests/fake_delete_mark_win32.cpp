// The Windows layer's delete mark, as the system sets it, but for a drive
// that refuses to clear it while a test asks so.
#include "platform/directory_win32.h"

namespace tolvane {

namespace test {
bool refuse_to_clear_delete_mark = false;
}  // namespace test

int set_delete_on_close(HANDLE file, bool remove) {
  if (!remove && test::refuse_to_clear_delete_mark) {
    return ERROR_ACCESS_DENIED;
  }
  FILE_DISPOSITION_INFO disposition{static_cast<BOOLEAN>(remove ? TRUE : FALSE)};
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) !=
                 0
             ? 0
             : static_cast<int>(GetLastError());
}

}  // namespace tolvane
