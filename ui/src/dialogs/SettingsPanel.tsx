// The settings dialog: language, theme, refresh interval, close to tray, start
// at login and the masked account key. Every control shows the page state and
// hands a one-member change to `onSave`; it keeps no value of its own, so a
// save that fails and puts the previous settings back shows them again.

import type { UserSettings } from "../bridge/types";
import { Button, Dialog, Select, Switch } from "../components/ui";
import { supportedLocales, type Translate } from "../i18n";
import { maskKey } from "../lib/maskKey";
import type { AppState } from "../store/appStore";

export type SettingsChange = Partial<UserSettings>;

export type SettingsPanelState = Pick<
  AppState,
  "locale" | "theme" | "autoRefresh" | "closeToTray" | "startOnBoot" | "accountKey"
>;

export interface SettingsPanelProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  state: SettingsPanelState;
  busy: boolean;
  t: Translate;
  // Answers true once the settings were saved, false when not.
  onSave: (change: SettingsChange) => Promise<boolean>;
  onReplaceKey: () => void;
  onLocaleSaved: () => void;
}

const systemLocaleValue = "system";

const themeOptions = [
  ["system", "settings_theme_system"],
  ["light", "settings_theme_light"],
  ["dark", "settings_theme_dark"],
] as const;

const autoRefreshOptions = [
  ["off", "settings_auto_refresh_off"],
  ["6h", "settings_auto_refresh_6h"],
  ["12h", "settings_auto_refresh_12h"],
  ["24h", "settings_auto_refresh_24h"],
] as const;

function isTheme(value: string): value is UserSettings["theme"] {
  return themeOptions.some(([option]) => option === value);
}

function isAutoRefresh(value: string): value is UserSettings["autoRefresh"] {
  return autoRefreshOptions.some(([option]) => option === value);
}

export function SettingsPanel({
  open,
  onOpenChange,
  state,
  busy,
  t,
  onSave,
  onReplaceKey,
  onLocaleSaved,
}: SettingsPanelProps) {
  const localeOptions = [
    { value: systemLocaleValue, label: t("settings_locale_system_default") },
    ...supportedLocales.map((locale) => ({ value: locale.tag, label: locale.name })),
  ];

  const save = (change: SettingsChange) => {
    // The home screen's save reports its own failure; nothing is left to catch.
    void onSave(change).catch(() => false);
  };

  const chooseLocale = (value: string) => {
    const locale = value === systemLocaleValue ? null : value;
    void onSave({ locale })
      .then((saved) => {
        if (saved) onLocaleSaved();
      })
      .catch(() => undefined);
  };

  return (
    <Dialog open={open} onOpenChange={onOpenChange} title={t("tab_settings")} className="settings-panel">
      <div className="settings-list">
        <div className="select-field">
          <span className="field-label">{t("settings_language")}</span>
          <Select
            className="settings-locale-select"
            aria-label={t("settings_language")}
            value={state.locale ?? systemLocaleValue}
            options={localeOptions}
            disabled={busy}
            onValueChange={chooseLocale}
          />
        </div>
        <div className="select-field">
          <span className="field-label">{t("settings_theme_label")}</span>
          <Select
            className="settings-theme-select"
            aria-label={t("settings_theme_label")}
            value={state.theme}
            options={themeOptions.map(([value, key]) => ({ value, label: t(key) }))}
            disabled={busy}
            onValueChange={(value) => {
              if (isTheme(value)) save({ theme: value });
            }}
          />
        </div>
        <div className="select-field">
          <span className="field-label">{t("settings_auto_refresh_label")}</span>
          <Select
            className="settings-refresh-select"
            aria-label={t("settings_auto_refresh_label")}
            value={state.autoRefresh}
            options={autoRefreshOptions.map(([value, key]) => ({ value, label: t(key) }))}
            disabled={busy}
            onValueChange={(value) => {
              if (isAutoRefresh(value)) save({ autoRefresh: value });
            }}
          />
        </div>
        <div className="settings-row switch-row">
          <div className="settings-row-copy">
            <strong id="settings-close-to-tray-title">{t("settings_close_to_tray_label")}</strong>
            <span>{t("settings_close_to_tray_summary")}</span>
          </div>
          <Switch
            aria-labelledby="settings-close-to-tray-title"
            checked={state.closeToTray}
            disabled={busy}
            onCheckedChange={(checked) => save({ closeToTray: checked })}
          />
        </div>
        <div className="settings-row switch-row">
          <div className="settings-row-copy">
            <strong id="settings-start-on-boot-title">{t("settings_start_on_boot_label")}</strong>
            <span>{t("settings_start_on_boot_summary")}</span>
          </div>
          <Switch
            aria-labelledby="settings-start-on-boot-title"
            checked={state.startOnBoot}
            disabled={busy}
            onCheckedChange={(checked) => save({ startOnBoot: checked })}
          />
        </div>
        <div className="settings-row key-row">
          <div className="settings-row-copy">
            <strong>{t("onboarding_key_label")}</strong>
            <span className="settings-key-value">{maskKey(state.accountKey, t("settings_key_missing"))}</span>
          </div>
          <Button type="button" variant="link" onClick={onReplaceKey}>
            {t("settings_replace_key_action")}
          </Button>
        </div>
      </div>
    </Dialog>
  );
}
