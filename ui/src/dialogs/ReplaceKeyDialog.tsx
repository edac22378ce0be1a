// Replacing the account key from the home screen: the native side checks the
// new key with the account service and stores it, then the matching proxy core
// is installed, as on the onboarding screen.

import { useEffect, useRef, useState, type ChangeEvent, type FormEvent } from "react";
import { ipcClient, isDesktopShell } from "../bridge/ipc";
import { Button, Dialog, Input, Label } from "../components/ui";
import type { Translate } from "../i18n";
import { Icon } from "../icons/Icon";
import { joinClassNames } from "../lib/classNames";
import { useEnsureRuntime } from "../screens/runtime";
import { appStore, applyAccountSnapshot, describeError } from "../store/appStore";

export interface ReplaceKeyDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  t: Translate;
  // The key was replaced and the proxy core installed.
  onSaved: () => void;
}

export function ReplaceKeyDialog({ open, onOpenChange, t, onSaved }: ReplaceKeyDialogProps) {
  const ensureRuntime = useEnsureRuntime();
  const [keyText, setKeyText] = useState("");
  const [errorText, setErrorText] = useState<string | null>(null);
  const [busy, setBusyState] = useState(false);
  // Read by the guard, so an Enter that arrives before the re-render is ignored.
  const busyRef = useRef(false);
  // A replacement that ends after the user closed the dialog must not close
  // whichever panel is open by then.
  const openRef = useRef(open);
  openRef.current = open;

  useEffect(() => {
    if (open) {
      setKeyText("");
      setErrorText(null);
    }
  }, [open]);

  const setBusy = (value: boolean) => {
    busyRef.current = value;
    setBusyState(value);
  };

  const close = () => {
    if (openRef.current) onOpenChange(false);
  };

  const onChange = (event: ChangeEvent<HTMLInputElement>) => {
    setKeyText(event.target.value);
    setErrorText(null);
  };

  const submit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (busyRef.current) return;
    const key = keyText.trim();
    if (key === "") {
      setErrorText(t("onboarding_error_empty_key"));
      return;
    }
    setBusy(true);
    if (!isDesktopShell) {
      appStore.update({ accountKey: key });
      setBusy(false);
      close();
      return;
    }
    try {
      applyAccountSnapshot(await ipcClient.replaceKey(key));
      await ensureRuntime();
      appStore.update({ accountKey: key });
      close();
      onSaved();
    } catch (error) {
      setErrorText(describeError(error, t));
    } finally {
      setBusy(false);
    }
  };

  const showsError = errorText !== null && errorText !== "";
  return (
    <Dialog
      open={open}
      onOpenChange={onOpenChange}
      title={t("settings_replace_key")}
      className="alert-dialog replace-key-dialog"
    >
      <form noValidate onSubmit={(event) => void submit(event)}>
        <Label className={joinClassNames("field", showsError && "is-error")} htmlFor="replace-key-input">
          <span className="field-label">{t("onboarding_key_label")}</span>
          <Input
            id="replace-key-input"
            type="text"
            autoComplete="off"
            autoCorrect="off"
            autoCapitalize="off"
            spellCheck={false}
            aria-invalid={showsError}
            aria-describedby="replace-key-error"
            disabled={busy}
            value={keyText}
            onChange={onChange}
          />
        </Label>
        <p id="replace-key-error" className="field-error" role="alert">
          {errorText}
        </p>
        <footer className="alert-actions">
          <Button type="button" variant="link" disabled={busy} onClick={() => onOpenChange(false)}>
            {t("settings_cancel")}
          </Button>
          <Button type="submit" variant="link" disabled={busy}>
            {busy ? <Icon name="fa-spinner fa-spin" /> : null}
            {t("settings_save")}
          </Button>
        </footer>
      </form>
    </Dialog>
  );
}
