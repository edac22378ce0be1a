// The page root: the start-up sequence (events first, then the stored state,
// then the proxy core's installation), the choice of screen, the start-up error
// page, the installation overlay and the error boundary around it all.

import { Component, useCallback, useEffect, useRef, useState, type ErrorInfo, type ReactNode } from "react";
import { ipcClient, isDesktopShell } from "./bridge/ipc";
import type { Unlisten } from "./bridge/shell";
import type { AccountSnapshot, KeyResponse, RuntimeSnapshot, UserSettings } from "./bridge/types";
import { Button } from "./components/ui";
import { Icon } from "./icons/Icon";
import { useI18n } from "./i18n";
import {
  appStore,
  applyAccountSnapshot,
  applySelection,
  applySettings,
  applyVpnStatus,
  describeError,
} from "./store/appStore";
import { HomeScreen } from "./screens/Home";
import { OnboardingScreen } from "./screens/Onboarding";
import { RuntimeOverlay } from "./screens/RuntimeOverlay";
import { EnsureRuntimeContext, progressAfterEnsure } from "./screens/runtime";
import { TitleBar, detectPlatform } from "./screens/TitleBar";
import { localeOfSettings } from "./screens/settingsLocale";
import { useAppSlice } from "./screens/useAppSlice";
import logoUrl from "./screens/vesk-logo.svg?no-inline";

type SetLocale = (value: string | null) => void;

// One run of the start-up sequence. Cancelling marks it, so that its handlers
// and remaining steps do nothing, and removes every subscription it made.
class StartupRun {
  cancelled = false;
  private readonly unlisteners: Unlisten[] = [];

  adopt(unlisten: Unlisten): void {
    if (this.cancelled) {
      void unlisten().catch(() => {});
    } else {
      this.unlisteners.push(unlisten);
    }
  }

  guard<T>(handler: (payload: T) => void): (payload: T) => void {
    return (payload) => {
      if (!this.cancelled) handler(payload);
    };
  }

  cancel(): void {
    this.cancelled = true;
    for (const unlisten of this.unlisteners.splice(0)) {
      void unlisten().catch(() => {});
    }
  }
}

interface StartupHooks {
  setLocale: SetLocale;
  setProgress: (progress: RuntimeSnapshot) => void;
  ensureRuntime: () => Promise<unknown>;
  fail: (error: unknown) => void;
  succeed: () => void;
}

type Outcome<T> = PromiseSettledResult<T>;

const settle = <T,>(promise: Promise<T>): Promise<Outcome<T>> =>
  promise.then(
    (value): Outcome<T> => ({ status: "fulfilled", value }),
    (reason: unknown): Outcome<T> => ({ status: "rejected", reason }),
  );

async function runStartup(run: StartupRun, hooks: StartupHooks): Promise<void> {
  try {
    const applySettingsAndLocale = (settings: UserSettings) => {
      applySettings(settings);
      hooks.setLocale(localeOfSettings(settings));
    };
    // Events first, so that a change made during the loads is not lost.
    const subscriptions = await Promise.allSettled([
      ipcClient.onVpnStatus(run.guard(applyVpnStatus)),
      ipcClient.onSelectionChange(run.guard(applySelection)),
      ipcClient.onAccountChange(run.guard(applyAccountSnapshot)),
      ipcClient.onSettingsChange(run.guard(applySettingsAndLocale)),
      ipcClient.onRuntimeProgress(run.guard(hooks.setProgress)),
    ]);
    let subscriptionFailed = false;
    for (const subscription of subscriptions) {
      if (subscription.status === "fulfilled") {
        run.adopt(subscription.value);
      } else {
        subscriptionFailed = true;
        console.warn("Backend event subscription failed", subscription.reason);
      }
    }
    if (run.cancelled) return;

    const [keyResult, settingsResult, cachedResult, selectionResult, statusResult] = await Promise.all([
      settle(ipcClient.getKey()),
      settle(ipcClient.getSettings()),
      settle(ipcClient.getCachedAccount()),
      settle(ipcClient.getSelection()),
      settle(ipcClient.getVpnStatus()),
    ]);
    if (run.cancelled) return;

    const storedKey = keyResult.status === "fulfilled" ? storedKeyOf(keyResult.value) : null;
    let accountResult: Outcome<AccountSnapshot | null> = cachedResult;
    if (storedKey !== null && cachedResult.status === "fulfilled" && cachedResult.value === null) {
      accountResult = await settle(ipcClient.refreshAccount());
      if (run.cancelled) return;
    }

    if (settingsResult.status === "fulfilled") applySettingsAndLocale(settingsResult.value);
    if (selectionResult.status === "fulfilled") applySelection(selectionResult.value);
    if (accountResult.status === "fulfilled" && accountResult.value !== null) applyAccountSnapshot(accountResult.value);
    if (statusResult.status === "fulfilled") applyVpnStatus(statusResult.value);

    const results = [keyResult, settingsResult, accountResult, selectionResult, statusResult];
    const loadFailed = results.some((result) => result.status === "rejected");
    const accountMissing = storedKey !== null && accountResult.status === "fulfilled" && accountResult.value === null;
    if (subscriptionFailed || loadFailed || accountMissing) {
      hooks.fail(
        keyResult.status === "rejected"
          ? keyResult.reason
          : accountResult.status === "rejected"
            ? accountResult.reason
            : undefined,
      );
      return;
    }

    if (storedKey !== null) {
      try {
        await hooks.ensureRuntime();
      } catch (error) {
        if (!run.cancelled) hooks.fail(error);
        return;
      }
      if (run.cancelled) return;
    }
    hooks.succeed();
    appStore.update({ accountKey: storedKey ?? "", route: storedKey !== null ? "home" : "onboarding" });
  } catch (error) {
    console.error("Application initialization failed", error);
    if (!run.cancelled) hooks.fail(error);
  }
}

function storedKeyOf(answer: KeyResponse | null): string | null {
  const key = answer?.key;
  return typeof key === "string" && key !== "" ? key : null;
}

// Text can be selected, copied and cut only in fields; no context menu anywhere.
function isEditable(target: EventTarget | null): boolean {
  const element = target instanceof Element ? target : target instanceof Node ? target.parentElement : null;
  if (element === null) return false;
  if (element.tagName === "INPUT" || element.tagName === "TEXTAREA") return true;
  if (element instanceof HTMLElement && element.isContentEditable) return true;
  return element.closest('[contenteditable=""], [contenteditable="true"], [contenteditable="plaintext-only"]') !== null;
}

function useInputGuards(): void {
  useEffect(() => {
    const guardSelection = (event: Event) => {
      if (!isEditable(event.target)) event.preventDefault();
    };
    const blockMenu = (event: Event) => event.preventDefault();
    const selectionEvents = ["selectstart", "copy", "cut"] as const;
    for (const name of selectionEvents) document.addEventListener(name, guardSelection, true);
    document.addEventListener("contextmenu", blockMenu, true);
    return () => {
      for (const name of selectionEvents) document.removeEventListener(name, guardSelection, true);
      document.removeEventListener("contextmenu", blockMenu, true);
    };
  }, []);
}

const routeField = ["route"] as const;

export function App() {
  const { t, setLocale } = useI18n();
  const { route } = useAppSlice(routeField);
  const platform = detectPlatform();
  const [retryCount, setRetryCount] = useState(0);
  const [errorShown, setErrorShown] = useState(false);
  const [startupError, setStartupError] = useState<unknown>(undefined);
  const [runtimeProgress, setRuntimeProgress] = useState<RuntimeSnapshot | null>(null);
  const setLocaleRef = useRef<SetLocale>(setLocale);
  setLocaleRef.current = setLocale;

  useInputGuards();

  // Every "runtime:ensure" of the page goes through here: its answer ends the
  // overlay even when the last progress event never arrived.
  const ensureRuntime = useCallback(async () => {
    try {
      const answer = await ipcClient.ensureRuntime();
      setRuntimeProgress((shown) => progressAfterEnsure(shown, { answer }));
      return answer;
    } catch (error) {
      setRuntimeProgress((shown) => progressAfterEnsure(shown, { error }));
      throw error;
    }
  }, []);

  useEffect(() => {
    if (!isDesktopShell) return undefined;
    const run = new StartupRun();
    // Started a turn later: a mount that is undone at once (React's development
    // double effects) then sends and subscribes nothing.
    let started = false;
    const start = window.setTimeout(() => {
      started = true;
      void runStartup(run, {
        setLocale: (value) => setLocaleRef.current(value),
        setProgress: setRuntimeProgress,
        ensureRuntime,
        fail: (error) => {
          setStartupError(error);
          setErrorShown(true);
        },
        succeed: () => {
          setStartupError(undefined);
          setErrorShown(false);
        },
      });
    }, 0);
    return () => {
      if (!started) window.clearTimeout(start);
      run.cancel();
    };
  }, [retryCount, ensureRuntime]);

  const reload = () => {
    setStartupError(undefined);
    setErrorShown(false);
    setRetryCount((count) => count + 1);
  };

  if (errorShown) {
    return (
      <div className={`app-window-shell app-window-shell--${platform}`}>
        <TitleBar />
        <main className="page startup-page" role="alert">
          <p>{startupError === undefined ? t("error_unknown") : describeError(startupError, t)}</p>
          <Button
            variant="secondary"
            size="icon"
            aria-label={t("error_reload")}
            title={t("error_reload")}
            onClick={reload}
          >
            <Icon name="fa-rotate-right" />
          </Button>
        </main>
      </div>
    );
  }

  return (
    <div className={`app-window-shell app-window-shell--${platform}`}>
      <TitleBar />
      <div className="app-window-content">
        <EnsureRuntimeContext.Provider value={ensureRuntime}>
          {route === "loading" ? (
            <main className="page startup-page" aria-busy="true">
              <img className="startup-logo" src={logoUrl} alt="Vesk" />
              <Icon name="fa-spinner fa-spin startup-spinner" />
            </main>
          ) : route === "onboarding" ? (
            <OnboardingScreen />
          ) : (
            <HomeScreen />
          )}
        </EnsureRuntimeContext.Provider>
      </div>
      <RuntimeOverlay progress={runtimeProgress} t={t} />
    </div>
  );
}

// Shown for good after a render error below the boundary. The window has no
// system frame on Linux, so the page keeps its title bar: without it the
// window could not be moved, minimised or closed.
export function CrashFallback() {
  const { t } = useI18n();
  return (
    <div className={`app-window-shell app-window-shell--${detectPlatform()}`}>
      <TitleBar />
      <main className="page startup-page" role="alert">
        <p>{t("error_unknown")}</p>
        <Button
          variant="secondary"
          size="icon"
          aria-label={t("error_reload")}
          title={t("error_reload")}
          onClick={() => window.location.reload()}
        >
          <Icon name="fa-rotate-right" />
        </Button>
      </main>
    </div>
  );
}

interface ErrorBoundaryProps {
  children: ReactNode;
}

export class ErrorBoundary extends Component<ErrorBoundaryProps, { crashed: boolean }> {
  override state = { crashed: false };

  static getDerivedStateFromError(): { crashed: boolean } {
    return { crashed: true };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error("Renderer error", error, info.componentStack);
  }

  override render(): ReactNode {
    return this.state.crashed ? <CrashFallback /> : this.props.children;
  }
}
