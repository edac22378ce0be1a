// The home screen's dialogs.
export { AccountStatusDialog, type AccountProblem, type AccountStatusDialogProps } from "./AccountStatusDialog";
export { DisclosurePanel, type DisclosurePanelProps } from "./DisclosurePanel";
export { ReplaceKeyDialog, type ReplaceKeyDialogProps } from "./ReplaceKeyDialog";
export { saveSettingsChange, type SettingsSaveContext } from "./settingsSave";
export { SettingsPanel, type SettingsChange, type SettingsPanelProps } from "./SettingsPanel";
export { UpgradeDialog, type UpgradeDialogProps } from "./UpgradeDialog";
