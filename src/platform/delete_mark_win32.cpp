// Alone in its file, so that a test can link a drive that refuses it.
#include "platform/directory_win32.h"

namespace tolvane {

int set_delete_on_close(HANDLE file, bool remove) {
  FILE_DISPOSITION_INFO disposition{static_cast<BOOLEAN>(remove ? TRUE : FALSE)};
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) !=
                 0
             ? 0
             : static_cast<int>(GetLastError());
}

}  // namespace tolvane
