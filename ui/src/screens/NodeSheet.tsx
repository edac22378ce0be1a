// The node sheet: the account's nodes to choose from, the latency test, and a
// confirmation before a node provider's website is opened.

import { memo, useCallback, useMemo, useRef, useState, type MouseEvent } from "react";
import { openExternalUrl } from "../bridge/ipc";
import { Button, Dialog, Sheet } from "../components/ui";
import { CountryFlag } from "../icons/CountryFlag";
import { Icon } from "../icons/Icon";
import { joinClassNames } from "../lib/classNames";
import { nodeLocationLine, nodeProtocolLine, splitSponsorLine, type Translate } from "../lib/format";
import type { AppState, NodeEntry } from "../store/appStore";
import { DelayBadge } from "./ConnectionPanel";
import { isLocked, orderNodes } from "./nodes";

export type NodeSheetFields = Pick<AppState, "nodes" | "selectedNodeId" | "isPro" | "connectionState">;

interface NodeSheetProps {
  open: boolean;
  state: NodeSheetFields;
  testing: boolean;
  t: Translate;
  onOpenChange: (open: boolean) => void;
  onTest: () => void;
  onSelect: (node: NodeEntry) => void;
}

interface SponsorTarget {
  sponsor: string;
  sponsorUrl: string;
}

export const NodeSheet = memo(function NodeSheet({ open, state, testing, t, onOpenChange, onTest, onSelect }: NodeSheetProps) {
  const [sponsorOpen, setSponsorOpen] = useState(false);
  const [target, setTarget] = useState<SponsorTarget | null>(null);
  const ordered = useMemo(() => orderNodes(state.nodes, state.isPro), [state.nodes, state.isPro]);

  const onSponsorClick = useCallback((node: NodeEntry) => {
    if (node.sponsor === undefined || node.sponsorUrl === undefined) return;
    setTarget({ sponsor: node.sponsor, sponsorUrl: node.sponsorUrl });
    setSponsorOpen(true);
  }, []);

  const closeSponsor = useCallback((next: boolean) => {
    if (!next) setSponsorOpen(false);
  }, []);

  return (
    <>
      <Sheet open={open} onOpenChange={onOpenChange} title={t("tab_nodes")} className="nodes-sheet">
        <div className="sheet-toolbar">
          <Button
            variant="ghost"
            size="icon"
            aria-label={t("nodes_test_delay")}
            title={t("nodes_test_delay")}
            aria-busy={testing}
            disabled={state.connectionState !== "connected" || testing}
            onClick={onTest}
          >
            <Icon name="fa-gauge-high" />
          </Button>
        </div>
        <div className="node-list">
          {ordered.length === 0 ? (
            <p className="apps-empty">{t("nodes_empty")}</p>
          ) : (
            ordered.map((node) => (
              <NodeRow
                key={node.id}
                node={node}
                selected={node.id === state.selectedNodeId}
                locked={isLocked(node, state.isPro)}
                t={t}
                onSelect={onSelect}
                onSponsorClick={onSponsorClick}
              />
            ))
          )}
        </div>
      </Sheet>
      {target !== null ? (
        <SponsorDialog
          open={sponsorOpen}
          sponsor={target.sponsor}
          sponsorUrl={target.sponsorUrl}
          t={t}
          onOpenChange={closeSponsor}
        />
      ) : null}
    </>
  );
});

interface NodeRowProps {
  node: NodeEntry;
  selected: boolean;
  locked: boolean;
  t: Translate;
  onSelect: (node: NodeEntry) => void;
  onSponsorClick: (node: NodeEntry) => void;
}

const NodeRow = memo(function NodeRow({ node, selected, locked, t, onSelect, onSponsorClick }: NodeRowProps) {
  const protocolLine = nodeProtocolLine(node, t);
  const parts = node.sponsor !== undefined ? splitSponsorLine(protocolLine, node.sponsor) : null;
  const followSponsor = (event: MouseEvent) => {
    event.stopPropagation();
    onSponsorClick(node);
  };
  return (
    <button
      type="button"
      className="summary-card node-row"
      disabled={locked}
      aria-pressed={selected}
      onClick={() => onSelect(node)}
    >
      <span className="summary-leading">
        <CountryFlag className="country-flag" countryCode={node.country} alt={node.country.toUpperCase()} />
      </span>
      <span className="summary-copy">
        <span className={joinClassNames("summary-title", node.proOnly && "is-pro")}>{node.name}</span>
        <span className="summary-line">{nodeLocationLine(node, t)}</span>
        <span className="summary-line">
          {parts === null ? (
            protocolLine
          ) : (
            <>
              {parts.lead}
              {parts.before}
              <strong className="node-sponsor-link" onClick={followSponsor}>
                {parts.name}
              </strong>
              {parts.after}
            </>
          )}
        </span>
      </span>
      <span className="summary-trailing">
        {locked ? (
          <Icon name="fa-lock node-lock" />
        ) : (
          <>
            {node.delayMs !== undefined ? <DelayBadge delayMs={node.delayMs} t={t} /> : null}
            {selected ? <Icon name="fa-circle-check node-state is-selected" /> : <Icon name="fa-circle node-state" regular />}
          </>
        )}
      </span>
    </button>
  );
});

interface SponsorDialogProps {
  open: boolean;
  sponsor: string;
  sponsorUrl: string;
  t: Translate;
  onOpenChange: (open: boolean) => void;
}

function SponsorDialog({ open, sponsor, sponsorUrl, t, onOpenChange }: SponsorDialogProps) {
  const [opening, setOpening] = useState(false);
  const openingRef = useRef(false);

  const confirm = async () => {
    if (openingRef.current) return;
    openingRef.current = true;
    setOpening(true);
    try {
      await openExternalUrl(sponsorUrl);
      onOpenChange(false);
    } catch (error) {
      console.error("Failed to open the sponsor URL", error);
    } finally {
      openingRef.current = false;
      setOpening(false);
    }
  };

  return (
    <Dialog open={open} onOpenChange={onOpenChange} title={t("sponsor_dialog_title")} className="alert-dialog sponsor-dialog">
      <p>{t("sponsor_dialog_message", { sponsor })}</p>
      <div className="alert-actions">
        <Button variant="link" disabled={opening} onClick={() => onOpenChange(false)}>
          {t("sponsor_dialog_cancel")}
        </Button>
        <Button variant="link" disabled={opening} onClick={() => void confirm()}>
          {opening ? <Icon name="fa-spinner fa-spin" /> : null}
          {t("sponsor_dialog_confirm")}
        </Button>
      </div>
    </Dialog>
  );
}
