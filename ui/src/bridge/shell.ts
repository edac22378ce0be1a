// The page's side of the desktop shell: typed wrappers over the interface that
// the shell injects as `window.__VESK_SHELL__`. The interface is looked up once,
// when this module loads; without it every call rejects at once.

export type ShellPayloadHandler = (payload: unknown) => void;

// What the shell's injected script defines.
export interface VeskShellInterface {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: ShellPayloadHandler): Promise<number>;
  unlisten(event: string, id: number): Promise<void>;
}

declare global {
  interface Window {
    __VESK_SHELL__?: VeskShellInterface;
  }
}

export type Unlisten = () => Promise<void>;
export type WindowTheme = "light" | "dark";

// The label of the page's own window.
const windowLabel = "main";

const shell: VeskShellInterface | undefined =
  typeof window !== "undefined" && window.__VESK_SHELL__ != null ? window.__VESK_SHELL__ : undefined;

// True when the page runs inside the desktop shell; fixed for the life of the page.
export const isDesktopShell: boolean = shell !== undefined;

function requireShell(): VeskShellInterface {
  if (shell === undefined) {
    throw new Error("The desktop shell is not available");
  }
  return shell;
}

export async function invoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
  return requireShell().invoke(command, args);
}

// Delivers each event's payload to `handler` until the returned function runs.
export async function listen(event: string, handler: ShellPayloadHandler): Promise<Unlisten> {
  const target = requireShell();
  const id = await target.listen(event, (payload) => handler(payload));
  return () => target.unlisten(event, id);
}

async function windowCommand(command: string, extra: Record<string, unknown> = {}): Promise<void> {
  await invoke(command, { label: windowLabel, ...extra });
}

export function showWindow(): Promise<void> {
  return windowCommand("plugin:window|show");
}

export function focusWindow(): Promise<void> {
  return windowCommand("plugin:window|set_focus");
}

// null lets the window follow the system appearance.
export function setWindowTheme(theme: WindowTheme | null): Promise<void> {
  return windowCommand("plugin:window|set_theme", { value: theme });
}

export function minimizeWindow(): Promise<void> {
  return windowCommand("plugin:window|minimize");
}

// The native close rule decides whether the window hides or the application ends.
export function closeWindow(): Promise<void> {
  return windowCommand("plugin:window|close");
}

// Opens `url` in the default browser; the shell refuses anything but https.
export async function openUrl(url: string): Promise<void> {
  await invoke("plugin:opener|open_url", { url });
}

// The page's own window, as the title bar and the theme switch act on it.
export interface PageWindow {
  readonly label: string;
  show(): Promise<void>;
  setFocus(): Promise<void>;
  minimize(): Promise<void>;
  close(): Promise<void>;
  setTheme(theme: WindowTheme | null): Promise<void>;
}

// Taken once, when the page loads: null outside the desktop shell, where
// there is no window to act on.
export const pageWindow: PageWindow | null = isDesktopShell
  ? Object.freeze({
      label: windowLabel,
      show: showWindow,
      setFocus: focusWindow,
      minimize: minimizeWindow,
      close: closeWindow,
      setTheme: setWindowTheme,
    })
  : null;

// The shell's own script moves the window when the left button is pressed on
// an element that carries this attribute itself (a press on a child that lacks
// it does not drag, so buttons inside a marked bar stay clickable).
export const dragRegionAttribute = "data-vesk-drag-region";

// Spread onto an element to make it a drag region: <header {...dragRegion}>.
export const dragRegion: Readonly<Record<typeof dragRegionAttribute, "">> = Object.freeze({
  [dragRegionAttribute]: "",
});
