// The page's entry point: mounts the page into #app and, inside the desktop
// shell, reveals the window (it starts hidden) once the first frames are drawn.

import { StrictMode } from "react";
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

// One animation frame; while the window is still hidden the view draws no
// frames at all, so a short timer stands in for each.
function nextFrame(callback: () => void): void {
  if (document.visibilityState === "hidden") {
    window.setTimeout(callback, 16);
  } else {
    window.requestAnimationFrame(() => callback());
  }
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
  </StrictMode>,
);

if (isDesktopShell) {
  // Wait two frames so the window first appears with the page already drawn.
  nextFrame(() => nextFrame(revealWindow));
}
