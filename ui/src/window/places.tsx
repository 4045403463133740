// Places in the main window whose components come later: the settings window and the export
// dialog. Each is empty until its component exists.

export function SettingsPlace() {
  return null;
}

export function ExportDialogPlace() {
  return null;
}
