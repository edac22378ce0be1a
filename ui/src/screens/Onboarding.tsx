// The first screen without a stored key: the user types or requests a key;
// Continue has the native side check and store it, then installs the proxy
// core, then opens the home screen.

import { useEffect, useRef, useState, type ChangeEvent, type FormEvent } from "react";
import { ipcClient, isDesktopShell } from "../bridge/ipc";
import { Button, Input, Label } from "../components/ui";
import { Icon } from "../icons/Icon";
import { useI18n } from "../i18n";
import { joinClassNames } from "../lib/classNames";
import { appStore, applyAccountSnapshot, describeError } from "../store/appStore";
import { useEnsureRuntime } from "./runtime";

type BusyAction = "submit" | "get-key" | null;

const previewDelayMs = 300;
const focusDelayMs = 80;

// A demonstration key for the browser preview: a fixed prefix and the last six
// digits of the current time. It only fills the field.
export function demonstrationKey(nowMs: number): string {
  return `VESK-DEMO-${String(Math.floor(nowMs) % 1_000_000).padStart(6, "0")}`;
}

export function OnboardingScreen() {
  const { t } = useI18n();
  const ensureRuntime = useEnsureRuntime();
  const [keyText, setKeyText] = useState(() => appStore.get().accountKey);
  const [errorText, setErrorText] = useState<string | null>(null);
  const [busy, setBusyState] = useState<BusyAction>(null);
  // The guard reads the ref: a second Enter can arrive before the re-render.
  const busyRef = useRef<BusyAction>(null);
  const inputRef = useRef<HTMLInputElement>(null);
  const timers = useRef(new Set<number>());

  const setBusy = (action: BusyAction) => {
    busyRef.current = action;
    setBusyState(action);
  };

  const later = (delayMs: number, action: () => void) => {
    const id = window.setTimeout(() => {
      timers.current.delete(id);
      action();
    }, delayMs);
    timers.current.add(id);
  };

  useEffect(() => {
    const pending = timers.current;
    const focus = window.setTimeout(() => inputRef.current?.focus(), focusDelayMs);
    return () => {
      window.clearTimeout(focus);
      for (const id of pending) window.clearTimeout(id);
      pending.clear();
    };
  }, []);

  const onChange = (event: ChangeEvent<HTMLInputElement>) => {
    setKeyText(event.target.value);
    setErrorText(null);
  };

  const submit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (busyRef.current !== null) return;
    const key = keyText.trim();
    if (key === "") {
      setErrorText(t("onboarding_error_empty_key"));
      inputRef.current?.focus();
      return;
    }
    setBusy("submit");
    if (!isDesktopShell) {
      later(previewDelayMs, () => {
        appStore.update({ accountKey: key, route: "home" });
        setBusy(null);
      });
      return;
    }
    try {
      applyAccountSnapshot(await ipcClient.replaceKey(key));
      await ensureRuntime();
      appStore.update({ accountKey: key, route: "home" });
    } catch (error) {
      setErrorText(describeError(error, t));
    } finally {
      setBusy(null);
    }
  };

  const getKey = async () => {
    if (busyRef.current !== null) return;
    setErrorText(null);
    setBusy("get-key");
    if (!isDesktopShell) {
      later(previewDelayMs, () => {
        setKeyText(demonstrationKey(Date.now()));
        setBusy(null);
        inputRef.current?.focus();
      });
      return;
    }
    try {
      const answer = await ipcClient.requestNewKey();
      setKeyText(answer.key ?? "");
    } catch (error) {
      setErrorText(describeError(error, t));
    } finally {
      setBusy(null);
      inputRef.current?.focus();
    }
  };

  const showsError = errorText !== null && errorText !== "";
  return (
    <main className="page onboarding-page">
      <div className="onboarding-content">
        <h1>{t("onboarding_title")}</h1>
        <p className="onboarding-subtitle">{t("onboarding_subtitle")}</p>
        <form className="onboarding-form" noValidate onSubmit={(event) => void submit(event)}>
          <Label className={joinClassNames("field", showsError && "is-error")} htmlFor="onboarding-key">
            <span className="field-label">{t("onboarding_key_label")}</span>
            <Input
              ref={inputRef}
              id="onboarding-key"
              type="text"
              autoComplete="off"
              autoCorrect="off"
              autoCapitalize="off"
              spellCheck={false}
              aria-invalid={showsError}
              aria-describedby="onboarding-error"
              value={keyText}
              onChange={onChange}
            />
          </Label>
          <p id="onboarding-error" className="field-error" role="alert" aria-live="polite">
            {errorText}
          </p>
          <Button type="submit" className="button-full" disabled={busy !== null}>
            {busy === "submit" ? <Icon name="fa-spinner fa-spin" /> : null}
            {t("onboarding_submit")}
          </Button>
          <Button
            type="button"
            variant="secondary"
            className="button-full"
            disabled={busy !== null}
            onClick={() => void getKey()}
          >
            {busy === "get-key" ? <Icon name="fa-spinner fa-spin" /> : null}
            {t("onboarding_get_key")}
          </Button>
        </form>
      </div>
    </main>
  );
}
