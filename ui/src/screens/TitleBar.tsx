// The window's own title bar. The window has no system frame: on Linux and
// Windows this bar is the only way to move, minimise and close it. On macOS it
// is an empty strip under the system's own window buttons.

import { dragRegion, pageWindow } from "../bridge/shell";
import { Icon } from "../icons/Icon";
import { useI18n } from "../i18n";

export type Platform = "macos" | "windows" | "linux";

export function detectPlatform(): Platform {
  if (typeof navigator === "undefined") return "windows";
  const agent = navigator.userAgent.toLowerCase();
  if (agent.includes("macintosh") || agent.includes("mac os x")) return "macos";
  if (agent.includes("windows")) return "windows";
  return "linux";
}

// Always resolves; outside the shell there is no window and nothing happens.
export async function runWindowAction(action: "minimize" | "close"): Promise<void> {
  if (pageWindow === null) return;
  try {
    await (action === "minimize" ? pageWindow.minimize() : pageWindow.close());
  } catch (error) {
    console.warn(`Window ${action} failed`, error);
  }
}

export function TitleBar() {
  const { t } = useI18n();
  const platform = detectPlatform();
  if (platform === "macos") {
    return <header className="window-titlebar window-titlebar--macos" {...dragRegion} />;
  }
  return (
    <header className={`window-titlebar window-titlebar--${platform}`} {...dragRegion}>
      <div className="window-titlebar-title" {...dragRegion}>
        Vesk
      </div>
      <div className="window-controls" role="group" aria-label={t("window_controls")}>
        <button
          type="button"
          className="window-control"
          title={t("window_minimize")}
          aria-label={t("window_minimize")}
          onClick={() => void runWindowAction("minimize")}
        >
          <Icon name="fa-minus" />
        </button>
        <button
          type="button"
          className="window-control"
          title={t("window_maximize_disabled")}
          aria-label={t("window_maximize_disabled")}
          disabled
        >
          <Icon name="fa-square" regular />
        </button>
        <button
          type="button"
          className="window-control window-control-close"
          title={t("window_close")}
          aria-label={t("window_close")}
          onClick={() => void runWindowAction("close")}
        >
          <Icon name="fa-xmark" />
        </button>
      </div>
    </header>
  );
}
