import { describe, expect, it } from "vitest";
import type { NodeEntry } from "../store/appStore";
import { isLocked, mergeDelays, orderNodes } from "./nodes";

const node = (id: string, fields: Partial<NodeEntry> = {}): NodeEntry => ({
  id,
  name: `Node ${id}`,
  country: "us",
  city: "",
  type: "vless",
  proOnly: false,
  available: true,
  ...fields,
});

const ids = (nodes: readonly NodeEntry[]) => nodes.map((entry) => entry.id);

describe("orderNodes", () => {
  const proOnlyA = node("A", { proOnly: true });
  const unavailableB = node("B", { available: false });
  const plainC = node("C");

  it.each([
    ["a non-pro account puts usable nodes first", [proOnlyA, unavailableB, plainC], false, ["C", "A", "B"]],
    ["a pro account keeps the native order", [proOnlyA, unavailableB, plainC], true, ["A", "B", "C"]],
    [
      "each group keeps the native order",
      [
        node("1", { proOnly: true }),
        node("2"),
        node("3", { available: false }),
        node("4"),
        node("5", { proOnly: true }),
      ],
      false,
      ["2", "4", "1", "3", "5"],
    ],
    ["an empty list stays empty", [], false, []],
  ])("%s", (_name, nodes, isPro, expected) => {
    expect(ids(orderNodes(nodes, isPro))).toEqual(expected);
  });

  it("locks only pro-only nodes for an account without the pro level", () => {
    expect([isLocked(proOnlyA, false), isLocked(proOnlyA, true), isLocked(unavailableB, false)]).toEqual([
      true,
      false,
      false,
    ]);
  });
});

describe("mergeDelays", () => {
  it("sets the reported latencies, keeps the others' and takes the last of a repeated id", () => {
    const before = [node("1", { delayMs: 500 }), node("2", { delayMs: 900 }), node("3"), node("4")];
    const after = mergeDelays(before, [
      { nodeId: "2", delayMs: 120 },
      { nodeId: "4", delayMs: 2400 },
      { nodeId: "4", delayMs: 3100 },
      { nodeId: "99", delayMs: 10 },
    ]);
    expect(after.map((entry) => [entry.id, entry.delayMs])).toEqual([
      ["1", 500],
      ["2", 120],
      ["3", undefined],
      ["4", 3100],
    ]);
    // Untouched nodes stay the same objects; the input is not changed.
    expect(after[0]).toBe(before[0]);
    expect(after[2]).toBe(before[2]);
    expect(before[1]?.delayMs).toBe(900);
  });

  it("an empty reply changes nothing", () => {
    const before = [node("1", { delayMs: 500 })];
    expect(mergeDelays(before, [])).toEqual(before);
  });
});
