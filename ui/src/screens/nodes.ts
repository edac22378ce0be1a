// The node list as the sheet shows it, and the latency results folded into it.

import type { NodeDelaySnapshot } from "../bridge/types";
import type { NodeEntry } from "../store/appStore";

export function isLocked(node: Pick<NodeEntry, "proOnly">, isPro: boolean): boolean {
  return node.proOnly && !isPro;
}

// A pro account sees the native order; otherwise the nodes it can use and that
// are available come first, then the rest, each group in the native order.
export function orderNodes(nodes: readonly NodeEntry[], isPro: boolean): readonly NodeEntry[] {
  if (isPro) return nodes;
  const first: NodeEntry[] = [];
  const rest: NodeEntry[] = [];
  for (const node of nodes) {
    (node.available && !node.proOnly ? first : rest).push(node);
  }
  return first.length === 0 || rest.length === 0 ? nodes : [...first, ...rest];
}

// Each node named in the results takes its latency (the last entry for a
// repeated id); the others keep theirs. Untouched nodes stay the same objects,
// so their rows need not render again.
export function mergeDelays(nodes: readonly NodeEntry[], results: readonly NodeDelaySnapshot[]): NodeEntry[] {
  const delays = new Map<string, number>();
  for (const result of results) delays.set(result.nodeId, result.delayMs);
  return nodes.map((node) => {
    const delayMs = delays.get(node.id);
    return delayMs === undefined || delayMs === node.delayMs ? node : { ...node, delayMs };
  });
}
