// The fit factor --fit-t scales the home screen between the smallest window
// height (560 px, factor 0) and the full one (770 px, factor 1). The
// stylesheet computes it itself where the engine can divide a length by a
// length; elsewhere (WebKitGTK of the desktop window) this module writes it
// on the root element and keeps it current as the window is resized.

export const FIT_MIN_HEIGHT = 560;
export const FIT_RANGE = 210;

/** The factor for a window of the given inner height, clamped to 0..1. */
export function fitFactor(innerHeight: number): number {
  if (!Number.isFinite(innerHeight)) {
    return 1;
  }
  const t = (innerHeight - FIT_MIN_HEIGHT) / FIT_RANGE;
  return Math.min(1, Math.max(0, t));
}

/** Whether the stylesheet can compute the factor by itself. */
export function supportsTypedArithmetic(): boolean {
  return typeof CSS !== "undefined" && typeof CSS.supports === "function" && CSS.supports("opacity", "calc(1px / 1px)");
}

/**
 * Keeps --fit-t on the root element in step with the window height when the
 * engine cannot compute it in CSS. Returns a function that stops doing so.
 */
export function installFitFactor(win: Window = window, cssCanCompute: boolean = supportsTypedArithmetic()): () => void {
  if (cssCanCompute) {
    return () => {};
  }
  const root = win.document.documentElement;
  const update = (): void => {
    root.style.setProperty("--fit-t", String(fitFactor(win.innerHeight)));
  };
  update();
  win.addEventListener("resize", update);
  return () => {
    win.removeEventListener("resize", update);
    root.style.removeProperty("--fit-t");
  };
}
