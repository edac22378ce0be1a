// The blocking overlay shown while the proxy core is checked, downloaded,
// verified and installed. It keeps the keyboard focus on itself: Escape and Tab
// are swallowed before any other listener, so nothing underneath can be reached
// or closed.

import { useEffect, useRef } from "react";
import type { RuntimeSnapshot } from "../bridge/types";
import type { Translate } from "../lib/format";
import { Icon } from "../icons/Icon";
import { isOverlayShown } from "./runtime";

interface RuntimeOverlayProps {
  progress: RuntimeSnapshot | null;
  t: Translate;
}

function messageKey(state: RuntimeSnapshot["state"]) {
  switch (state) {
    case "checking":
      return "runtime_checking_message" as const;
    case "verifying":
      return "runtime_verifying_message" as const;
    case "installing":
      return "runtime_installing_message" as const;
    case "updating":
      return "runtime_updating_message" as const;
    default:
      return "runtime_downloading_message" as const;
  }
}

export function RuntimeOverlay({ progress, t }: RuntimeOverlayProps) {
  const shown = isOverlayShown(progress);
  const dialogRef = useRef<HTMLElement>(null);

  useEffect(() => {
    if (!shown) return undefined;
    dialogRef.current?.focus();
    const trap = (event: KeyboardEvent) => {
      if (event.key !== "Escape" && event.key !== "Tab") return;
      event.preventDefault();
      event.stopImmediatePropagation();
      dialogRef.current?.focus();
    };
    window.addEventListener("keydown", trap, true);
    return () => window.removeEventListener("keydown", trap, true);
  }, [shown]);

  if (!shown || progress === null) return null;
  const percent =
    progress.state === "downloading" && typeof progress.progress === "number" && Number.isFinite(progress.progress)
      ? Math.min(100, Math.max(0, Math.round(progress.progress)))
      : null;

  return (
    <div className="runtime-blocking-overlay" role="presentation">
      <section
        ref={dialogRef}
        className="runtime-blocking-dialog"
        role="dialog"
        aria-modal="true"
        aria-busy="true"
        aria-labelledby="runtime-dialog-title"
        tabIndex={-1}
      >
        <Icon name="fa-spinner fa-spin runtime-dialog-icon" />
        <h2 id="runtime-dialog-title">
          {t(progress.state === "updating" ? "runtime_update_title" : "runtime_download_title")}
        </h2>
        <p>{t(messageKey(progress.state))}</p>
        {percent !== null ? (
          <>
            <div
              className="runtime-progress"
              role="progressbar"
              aria-label={`${percent}%`}
              aria-valuenow={percent}
              aria-valuemin={0}
              aria-valuemax={100}
            >
              <div className="runtime-progress-bar" style={{ width: `${percent}%` }} />
            </div>
            <p className="runtime-progress-label">{percent}%</p>
          </>
        ) : null}
      </section>
    </div>
  );
}
