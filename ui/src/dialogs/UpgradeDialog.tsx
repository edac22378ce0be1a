// What the Pro level adds, and the way to the purchase page.

import { ipcClient } from "../bridge/ipc";
import { Button, Dialog } from "../components/ui";
import type { MessageKey, Translate } from "../i18n";
import { Icon } from "../icons/Icon";
import { useAccountAction } from "./useAccountAction";

export interface UpgradeDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  t: Translate;
}

// Fixed texts of the translations; nothing in them comes from the account.
export const upgradeBenefitKeys: readonly MessageKey[] = [
  "upgrade_pro_benefit_traffic",
  "upgrade_pro_benefit_nodes",
  "upgrade_pro_benefit_speed",
  "upgrade_pro_benefit_key",
  "upgrade_pro_benefit_ads",
];

export function UpgradeDialog({ open, onOpenChange, t }: UpgradeDialogProps) {
  const { busy, run } = useAccountAction(open, onOpenChange, "Failed to open the upgrade page");
  return (
    <Dialog
      open={open}
      onOpenChange={onOpenChange}
      title={t("upgrade_pro_dialog_title")}
      titleIcon={<Icon name="fa-crown pro-dialog-title-icon" />}
      className="alert-dialog pro-dialog"
    >
      <p>{t("upgrade_pro_dialog_intro")}</p>
      <ul className="benefit-list">
        {upgradeBenefitKeys.map((key) => (
          <li key={key}>
            <Icon name="fa-check" />
            <span>{t(key)}</span>
          </li>
        ))}
      </ul>
      <footer className="alert-actions">
        <Button type="button" variant="link" disabled={busy} onClick={() => onOpenChange(false)}>
          {t("settings_cancel")}
        </Button>
        <Button
          type="button"
          variant="link"
          className="pro-action"
          disabled={busy}
          onClick={() => void run(() => ipcClient.getBuyProUrl())}
        >
          {busy ? <Icon name="fa-spinner fa-spin" /> : null}
          {t("upgrade_pro_dialog_confirm")}
        </Button>
      </footer>
    </Dialog>
  );
}
