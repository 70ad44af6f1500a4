// SMART Notebook toolbar commands from touch-frame keys.
#include "hid/notebook_toolbar.h"

#include "core/log.h"
#include "hid/process_scan.h"
#include "hid/whiteboard_paths.h"
#include "platform/shell.h"

namespace hid {

// Turns a touch-frame key into a toolbar command and launches it through the shell. The handler
// filters the report, logs the key byte, starts Notebook for the two align keys when it is not
// running, and then opens SmartShortcuts with the parameter chosen here.
ToolbarCommand ToolbarCommandFor(std::uint8_t key) {
  switch (key) {
    case 0x13: return {"收到电视传输触摸屏数据（0x69命令）", "align=right", true};
    case 0x14: return {"收到电视传输触摸屏数据（0x68命令）", "align=left", true};
    case 0x15: return {"收到电视传输触摸屏数据（0x6A命令）", "align=close", false};
    default: return {"收到电视传输触摸屏数据（快捷键触发命令）", "", false};
  }
}

void HandleNotebookToolbarReport(const HidReport& report) {
  if (!StartsWith(report, {0xF0, 0x55, 0x00, 0x01}) || report[4] == 0) return;
  const std::uint8_t key = report[4];
  ToolbarCommand command = ToolbarCommandFor(key);
  core::WriteHexLog(command.tag, &key, 1);
  const WhiteboardPaths& paths = Paths();
  if (command.startsNotebook) {
    std::uint32_t pid = 0;
    // A failed snapshot counts as not running, so Notebook is started in that case too.
    if (!ScanForProcess("Notebook.exe", pid) || pid == 0) {
      platform::shell::Open(paths.NotebookProgramPath, "open", "", "", platform::shell::WindowMode::Normal);
    }
  }
  // Neither program is waited for; a failed start shows only in the shell.
  platform::shell::Open(paths.SmartShortcutsPath, "open", command.parameter, "", platform::shell::WindowMode::Hidden);
}

}  // namespace hid
