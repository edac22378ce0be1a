import { OverlayPanel, type OverlayPanelProps, type OverlayVariant } from "./OverlayPanel";

const dialogVariant: OverlayVariant = {
  overlayClass: "ui-overlay ui-overlay-dialog",
  panelClass: "ui-dialog",
  headerClass: "ui-dialog-header",
  closeDelayMs: 200,
};

export type DialogProps = OverlayPanelProps;

export function Dialog(props: DialogProps) {
  return <OverlayPanel variant={dialogVariant} {...props} />;
}
