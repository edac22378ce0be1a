import { describe, expect, it } from "vitest";
import { joinClassNames, type ClassNamePart } from "./classNames";

describe("joinClassNames", () => {
  it.each<[string, ClassNamePart[], string]>([
    ["texts and an absent value", ["ui-button", "ui-button-link", undefined], "ui-button ui-button-link"],
    ["an object member that is false", ["ui-select-option", { "is-active": false }], "ui-select-option"],
    ["an object member that is set", ["ui-select-option", { "is-active": true }], "ui-select-option is-active"],
    ["nothing", [], ""],
    ["only empty parts", [false, null, undefined, "", 0], ""],
    ["a number", ["delay", 2], "delay 2"],
    ["nested arrays", [["a", ["b", false, ["c"]]], "d"], "a b c d"],
    [
      "object members by truthiness",
      [{ zero: 0, empty: "", nil: null, gone: undefined, no: false, one: 1, text: "x", list: [] }],
      "one text list",
    ],
    ["objects inside arrays", [[{ "is-pro": true }, { "is-error": false }]], "is-pro"],
    ["order kept, no extra spaces", ["", "a", null, "b", ""], "a b"],
  ])("%s", (_name, parts, expected) => {
    expect(joinClassNames(...parts)).toBe(expected);
  });
});
