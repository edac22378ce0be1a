import { OverlayPanel, type OverlayPanelProps, type OverlayVariant } from "./OverlayPanel";

const sheetVariant: OverlayVariant = {
  overlayClass: "ui-overlay ui-overlay-sheet",
  panelClass: "ui-sheet",
  headerClass: "ui-sheet-header",
  closeDelayMs: 240,
};

export type SheetProps = Omit<OverlayPanelProps, "titleIcon">;

export function Sheet(props: SheetProps) {
  return <OverlayPanel variant={sheetVariant} {...props} />;
}
