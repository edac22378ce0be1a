import type { UserSettings } from "../bridge/types";
import { normalizeLocale } from "../i18n";

// The page language that a settings record asks for: null follows the system.
export function localeOfSettings(settings: Pick<UserSettings, "locale">): string | null {
  return settings.locale === null ? null : normalizeLocale(settings.locale);
}
