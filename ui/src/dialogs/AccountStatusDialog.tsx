// Tells the user that the key is disabled or its traffic used up, and opens
// the account's page that fixes it.

import { useRef } from "react";
import { ipcClient } from "../bridge/ipc";
import { Button, Dialog } from "../components/ui";
import type { MessageKey, Translate } from "../i18n";
import { Icon } from "../icons/Icon";
import { useAccountAction } from "./useAccountAction";

export type AccountProblem = "disabled" | "exhausted";

export interface AccountStatusDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  t: Translate;
  status: AccountProblem;
}

export interface AccountStatusForm {
  title: MessageKey;
  icon: string;
  message: MessageKey;
  request: () => Promise<{ url: string }>;
}

export const accountStatusForms: Readonly<Record<AccountProblem, AccountStatusForm>> = {
  disabled: {
    title: "account_disabled_status",
    icon: "fa-lock account-status-title-icon",
    message: "account_status_disabled_message",
    request: () => ipcClient.getActivateUrl(),
  },
  exhausted: {
    title: "traffic_exhausted_status",
    icon: "fa-gauge-high account-status-title-icon",
    message: "account_status_exhausted_message",
    request: () => ipcClient.getResetUrl(),
  },
};

export function AccountStatusDialog({ open, onOpenChange, t, status }: AccountStatusDialogProps) {
  // While it closes it keeps the form it was opened with, even when the
  // problem that opened it has gone meanwhile.
  const shown = useRef(status);
  if (open) shown.current = status;
  const form = accountStatusForms[shown.current];
  const { busy, run } = useAccountAction(open, onOpenChange, "Failed to open the account recovery page");
  return (
    <Dialog
      open={open}
      onOpenChange={onOpenChange}
      title={t(form.title)}
      titleIcon={<Icon name={form.icon} />}
      className="alert-dialog account-status-dialog"
    >
      <p>{t(form.message)}</p>
      <footer className="alert-actions">
        <Button type="button" variant="link" disabled={busy} onClick={() => onOpenChange(false)}>
          {t("settings_cancel")}
        </Button>
        <Button
          type="button"
          variant="link"
          className="account-status-action"
          disabled={busy}
          onClick={() => void run(form.request)}
        >
          {busy ? <Icon name="fa-spinner fa-spin" /> : null}
          {t("account_status_go_action")}
        </Button>
      </footer>
    </Dialog>
  );
}
