// The page's entry point: mounts the page into #app and, inside the desktop
// shell, reveals the window (it starts hidden) two frames after its first render.

import { StrictMode, useEffect } from "react";
import { createRoot } from "react-dom/client";
import { App, ErrorBoundary } from "./App";
import { focusWindow, isDesktopShell, showWindow } from "./bridge/shell";
import { I18nProvider } from "./i18n";
import { installFitFactor } from "./styles/fit";
import "./styles.css";

function revealWindow(): void {
  // Both requests go out at once; neither waits for the other.
  showWindow().catch((error: unknown) => console.warn("Failed to show the window", error));
  focusWindow().catch((error: unknown) => console.warn("Failed to focus the window", error));
}

// One animation frame. While the window is still hidden the view draws no
// frames at all, and it draws its first one when shown however long it
// waited, so a turn of the event loop stands in for each.
function nextFrame(callback: () => void): void {
  if (document.visibilityState === "hidden") {
    window.setTimeout(callback, 0);
  } else {
    window.requestAnimationFrame(() => callback());
  }
}

// Reveals the window two frames after the page's first render is committed,
// once (development builds run a mount's effects twice).
let revealScheduled = false;
function RevealWhenMounted(): null {
  useEffect(() => {
    if (revealScheduled) return;
    revealScheduled = true;
    nextFrame(() => nextFrame(revealWindow));
  }, []);
  return null;
}

// The home screen scales with the window height; WebKitGTK needs the factor from here.
installFitFactor();

const rootElement = document.getElementById("app");
if (rootElement === null) {
  throw new Error("Missing #app root");
}

createRoot(rootElement).render(
  <StrictMode>
    <I18nProvider>
      <ErrorBoundary>
        <App />
      </ErrorBoundary>
    </I18nProvider>
    {isDesktopShell && <RevealWhenMounted />}
  </StrictMode>,
);
