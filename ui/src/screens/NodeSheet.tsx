// The node sheet: the account's nodes to choose from, the latency test, and a
// confirmation before a node provider's website is opened.

import {
  memo,
  useCallback,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type MouseEvent,
  type ReactNode,
  type UIEvent,
} from "react";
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
// one; the rows above and below are stood in for by empty space. Rows differ in
// height (a name or a line may take two lines), so each drawn row's distance
// to the next is kept, and the rows not drawn yet count as the average of
// those.
const windowedFrom = 60;
const overscanRows = 6;
const estimatedRowPitch = 98;

interface NodeListProps {
  count: number;
  renderRow: (index: number) => ReactNode;
}

// The first index whose offset is above the given one, in offsets that only grow.
function firstAbove(offsets: Float64Array, value: number): number {
  let low = 0;
  let high = offsets.length - 1;
  while (low < high) {
    const middle = (low + high) >> 1;
    if ((offsets[middle] as number) > value) high = middle;
    else low = middle + 1;
  }
  return low;
}

function NodeList({ count, renderRow }: NodeListProps) {
  const listRef = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewHeight, setViewHeight] = useState(() => (typeof window === "undefined" ? 800 : window.innerHeight));
  // Each row's measured distance to the next (0 while never drawn), and a
  // revision that draws the list again when one of them changed.
  const pitches = useRef<number[]>([]);
  const [, setMeasured] = useState(0);
  // While the rows are measured anew, the list stays at its end if it was
  // scrolled there, and otherwise keeps the first visible row where it was
  // on screen (its distance from the list's top edge).
  const atEnd = useRef(false);
  const anchor = useRef<{ index: number; top: number } | null>(null);
  const windowed = count > windowedFrom;

  let known = 0;
  let knownTotal = 0;
  for (let index = 0; index < count; index += 1) {
    const pitch = pitches.current[index] ?? 0;
    if (pitch > 0) {
      known += 1;
      knownTotal += pitch;
    }
  }
  const estimate = known === 0 ? estimatedRowPitch : knownTotal / known;
  const offsets = new Float64Array(count + 1);
  for (let index = 0; index < count; index += 1) {
    const pitch = pitches.current[index] ?? 0;
    offsets[index + 1] = (offsets[index] as number) + (pitch > 0 ? pitch : estimate);
  }
  const first = Math.max(0, firstAbove(offsets, scrollTop) - 1 - overscanRows);
  const last = Math.min(count, firstAbove(offsets, scrollTop + viewHeight - 1) + overscanRows);

  // Runs after every render, to measure the rows as drawn; it sets state only when a measure changed.
  // eslint-disable-next-line react-hooks/exhaustive-deps -- no list of dependencies, on purpose
  useLayoutEffect(() => {
    const list = listRef.current;
    if (!windowed || list === null) return;
    if (list.clientHeight > 0 && list.clientHeight !== viewHeight) setViewHeight(list.clientHeight);
    const rows = list.querySelectorAll<HTMLElement>(".node-row");
    const listTop = list.getBoundingClientRect().top;
    const pending = anchor.current;
    anchor.current = null;
    const before = list.scrollTop;
    if (atEnd.current) {
      list.scrollTop = list.scrollHeight;
    } else if (pending !== null && pending.index >= first && pending.index < first + rows.length) {
      list.scrollTop +=
        (rows[pending.index - first] as HTMLElement).getBoundingClientRect().top - listTop - pending.top;
    }
    if (Math.abs(list.scrollTop - before) >= 1) setScrollTop(list.scrollTop);
    // The distance from each drawn row to the next drawn one, as the
    // stylesheet lays them out; the last drawn row has none to measure.
    let changed = false;
    let firstVisible: { index: number; top: number } | null = null;
    for (let position = 0; position < rows.length; position += 1) {
      const row = rows[position] as HTMLElement;
      const next = rows[position + 1];
      if (firstVisible === null) {
        const bounds = row.getBoundingClientRect();
        if (bounds.bottom > listTop) firstVisible = { index: first + position, top: bounds.top - listTop };
      }
      if (next === undefined) break;
      const pitch = next.offsetTop - row.offsetTop;
      if (pitch > 0 && Math.abs(pitch - (pitches.current[first + position] ?? 0)) > 0.5) {
        pitches.current[first + position] = pitch;
        changed = true;
      }
    }
    if (changed) {
      anchor.current = firstVisible;
      setMeasured((revision) => revision + 1);
    }
  });

  if (!windowed) {
    const rows: ReactNode[] = [];
    for (let index = 0; index < count; index += 1) rows.push(renderRow(index));
    return <div className="node-list">{rows}</div>;
  }

  // Whether the list is at its end is read as the scrolling left it, before
  // the rows drawn there change its height; a list not laid out has none.
  const onScroll = (event: UIEvent<HTMLDivElement>) => {
    const list = event.currentTarget;
    atEnd.current = list.clientHeight > 0 && list.scrollTop + list.clientHeight >= list.scrollHeight - 1;
    setScrollTop(list.scrollTop);
  };
  const rows: ReactNode[] = [];
  for (let index = first; index < last; index += 1) rows.push(renderRow(index));
  return (
    <div ref={listRef} className="node-list" onScroll={onScroll}>
      <div aria-hidden="true" style={{ height: offsets[first] }} />
      {rows}
      <div aria-hidden="true" style={{ height: (offsets[count] as number) - (offsets[last] as number) }} />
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
