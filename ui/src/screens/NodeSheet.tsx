// The node sheet: the account's nodes to choose from, the latency test, and a
// confirmation before a node provider's website is opened.

import { memo, useCallback, useLayoutEffect, useMemo, useRef, useState, type MouseEvent, type ReactNode } from "react";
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

export const NodeSheet = memo(function NodeSheet({
  open,
  state,
  testing,
  t,
  onOpenChange,
  onTest,
  onSelect,
}: NodeSheetProps) {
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
  // Escape on the provider dialog closes the sheet under it as well.
  const escapeSponsor = useCallback(() => {
    setSponsorOpen(false);
    onOpenChange(false);
  }, [onOpenChange]);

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
        {ordered.length === 0 ? (
          <div className="node-list">
            <p className="apps-empty">{t("nodes_empty")}</p>
          </div>
        ) : (
          <NodeList
            count={ordered.length}
            renderRow={(index) => {
              const node = ordered[index] as NodeEntry;
              return (
                <NodeRow
                  key={node.id}
                  node={node}
                  selected={node.id === state.selectedNodeId}
                  locked={isLocked(node, state.isPro)}
                  t={t}
                  onSelect={onSelect}
                  onSponsorClick={onSponsorClick}
                />
              );
            }}
          />
        )}
      </Sheet>
      {target !== null ? (
        <SponsorDialog
          open={sponsorOpen}
          sponsor={target.sponsor}
          sponsorUrl={target.sponsorUrl}
          t={t}
          onOpenChange={closeSponsor}
          onEscape={escapeSponsor}
        />
      ) : null}
    </>
  );
});

// Lists longer than this draw only the rows in and near the visible part, so a
// list of a thousand nodes opens and takes a latency result as fast as a short
// one; the rows above and below are stood in for by empty space.
const windowedFrom = 60;
const overscanRows = 6;
const estimatedRowPitch = 98;

interface NodeListProps {
  count: number;
  renderRow: (index: number) => ReactNode;
}

function NodeList({ count, renderRow }: NodeListProps) {
  const listRef = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewHeight, setViewHeight] = useState(() => (typeof window === "undefined" ? 800 : window.innerHeight));
  const [rowPitch, setRowPitch] = useState(estimatedRowPitch);
  const windowed = count > windowedFrom;

  // The distance from one row to the next, as the stylesheet lays them out.
  useLayoutEffect(() => {
    const list = listRef.current;
    if (!windowed || list === null) return;
    if (list.clientHeight > 0 && list.clientHeight !== viewHeight) setViewHeight(list.clientHeight);
    const rows = list.querySelectorAll<HTMLElement>(".node-row");
    const first = rows[0];
    const second = rows[1];
    if (first !== undefined && second !== undefined) {
      const pitch = second.offsetTop - first.offsetTop;
      if (pitch > 0 && Math.abs(pitch - rowPitch) > 0.5) setRowPitch(pitch);
    }
  });

  if (!windowed) {
    const rows: ReactNode[] = [];
    for (let index = 0; index < count; index += 1) rows.push(renderRow(index));
    return <div className="node-list">{rows}</div>;
  }

  const first = Math.max(0, Math.floor(scrollTop / rowPitch) - overscanRows);
  const last = Math.min(count, Math.ceil((scrollTop + viewHeight) / rowPitch) + overscanRows);
  const rows: ReactNode[] = [];
  for (let index = first; index < last; index += 1) rows.push(renderRow(index));
  return (
    <div ref={listRef} className="node-list" onScroll={(event) => setScrollTop(event.currentTarget.scrollTop)}>
      <div aria-hidden="true" style={{ height: first * rowPitch }} />
      {rows}
      <div aria-hidden="true" style={{ height: (count - last) * rowPitch }} />
    </div>
  );
}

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
            {selected ? (
              <Icon name="fa-circle-check node-state is-selected" />
            ) : (
              <Icon name="fa-circle node-state" regular />
            )}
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
  onEscape: () => void;
}

function SponsorDialog({ open, sponsor, sponsorUrl, t, onOpenChange, onEscape }: SponsorDialogProps) {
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
    <Dialog
      open={open}
      onOpenChange={onOpenChange}
      title={t("sponsor_dialog_title")}
      className="alert-dialog sponsor-dialog"
      onEscape={onEscape}
    >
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
