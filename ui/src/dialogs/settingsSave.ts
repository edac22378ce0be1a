// The home screen's settings save, as the settings dialog uses it: the change
// shows at once, the whole record goes to the native side, and its answer is
// what stays. A failed save puts back what the change touched and says why.

import { ipcClient, isDesktopShell } from "../bridge/ipc";
import type { UserSettings } from "../bridge/types";
import { normalizeLocale, type Translate } from "../i18n";
import { appStore, applySettings, describeError, type AppState } from "../store/appStore";

export interface SettingsSaveContext {
  // The language context's setLocale: null follows the web view's language.
  setLocale: (value: unknown) => void;
  // Shows a notice (the home screen's snackbar).
  notify: (message: string) => void;
  t: Translate;
}

export function settingsFromState(state: AppState): UserSettings {
  return {
    proxyMode: state.mode,
    selectedNodeId: state.selectedNodeId,
    locale: state.locale,
    autoRefresh: state.autoRefresh,
    closeToTray: state.closeToTray,
    startOnBoot: state.startOnBoot,
    theme: state.theme,
  };
}

function copyMember<K extends keyof UserSettings>(target: UserSettings, source: UserSettings, key: K): void {
  target[key] = source[key];
}

function followLocale(settings: UserSettings, setLocale: (value: unknown) => void): void {
  setLocale(settings.locale == null ? null : normalizeLocale(settings.locale));
}

// Answers true when the settings were saved. Outside the desktop shell the
// merged settings are applied and count as saved; nothing is sent.
export async function saveSettingsChange(
  change: Partial<UserSettings>,
  context: SettingsSaveContext,
): Promise<boolean> {
  const previous = settingsFromState(appStore.get());
  const merged: UserSettings = { ...previous, ...change };
  applySettings(merged);
  if (!isDesktopShell) {
    followLocale(merged, context.setLocale);
    return true;
  }
  try {
    const saved = await ipcClient.saveSettings(merged);
    applySettings(saved);
    followLocale(saved, context.setLocale);
    return true;
  } catch (error) {
    // Only the members of the change go back to their former values, and only
    // while they still show the change: the mode or the node may have changed
    // meanwhile (a tray choice, a native event), and such newer values stay.
    const current = settingsFromState(appStore.get());
    const restored: UserSettings = { ...current };
    for (const key of Object.keys(change) as Array<keyof UserSettings>) {
      if (Object.is(current[key], merged[key])) copyMember(restored, previous, key);
    }
    applySettings(restored);
    followLocale(restored, context.setLocale);
    context.notify(describeError(error, context.t));
    return false;
  }
}
