import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, test } from "vitest";
import { Icon, iconRegistry } from "./Icon";

afterEach(cleanup);

// First drawing commands of glyphs from the icon sets, enough to tell them apart.
const solidCircle = "M0 256a256 256 0 1 1 512 0 256 256 0 1 1 -512 0z";

function draw(name: string, regular?: boolean) {
  const { container } = render(regular === undefined ? <Icon name={name} /> : <Icon name={name} regular={regular} />);
  const svg = container.querySelector("svg")!;
  return {
    svg,
    viewBox: svg.getAttribute("viewBox"),
    className: svg.getAttribute("class"),
    d: svg.querySelector("path")!.getAttribute("d")!,
    spinning: svg.style.animation !== "",
  };
}

describe("Icon", () => {
  test.each([
    // name, regular, viewBox, class attribute, spinning
    ["fa-check", false, "0 0 448 512", null, false],
    ["fa-laptop", false, "0 0 640 512", null, false],
    ["fa-lock node-lock", false, "0 0 384 512", "node-lock", false],
    ["fa-spinner fa-spin", false, "0 0 512 512", null, true],
    ["fa-spinner fa-spin startup-spinner", false, "0 0 512 512", "startup-spinner", true],
    ["fa-chevron-down  ui-select-icon extra", false, "0 0 448 512", "ui-select-icon extra", false],
    ["fa-square", true, "0 0 448 512", null, false],
    ["fa-circle node-state", true, "0 0 512 512", "node-state", false],
  ])("%s (regular %s) draws viewBox %s with class %s", (name, regular, viewBox, className, spinning) => {
    const drawn = draw(name, regular);
    expect(drawn.viewBox).toBe(viewBox);
    expect(drawn.className).toBe(className);
    expect(drawn.spinning).toBe(spinning);
  });

  test("is decorative: hidden from assistive technology", () => {
    const { svg } = draw("fa-gear");
    expect(svg.getAttribute("aria-hidden")).toBe("true");
    expect(svg.getAttribute("focusable")).toBe("false");
    expect(svg.querySelector("path")!.getAttribute("fill")).toBe("currentColor");
  });

  test.each([
    ["fa-square", false],
    ["fa-made-up", false],
    ["fa-made-up", true],
    ["", false],
    ["constructor", false],
    ["__proto__", true],
    ["toString", false],
  ])("an unknown glyph %j (regular %s) is the solid circle", (name, regular) => {
    const drawn = draw(name, regular);
    expect(drawn.d).toBe(solidCircle);
    expect(drawn.viewBox).toBe("0 0 512 512");
  });

  test("the outlined circle and square differ from the solid glyphs", () => {
    const outlinedCircle = draw("fa-circle", true).d;
    expect(outlinedCircle).not.toBe(solidCircle);
    expect(draw("fa-circle").d).toBe(solidCircle);
    expect(draw("fa-square", true).d).not.toBe(outlinedCircle);
    // "fa-circle-question" is outlined whatever `regular` says.
    expect(draw("fa-circle-question", true).d).toBe(draw("fa-circle-question").d);
  });

  test("the registry holds the 26 names, each its own glyph", () => {
    expect(Object.keys(iconRegistry).sort()).toEqual([
      "fa-caret-right",
      "fa-check",
      "fa-chevron-down",
      "fa-chevron-right",
      "fa-circle",
      "fa-circle-check",
      "fa-circle-question",
      "fa-clock",
      "fa-crown",
      "fa-download",
      "fa-gauge-high",
      "fa-gear",
      "fa-globe",
      "fa-hourglass-half",
      "fa-laptop",
      "fa-list",
      "fa-lock",
      "fa-minus",
      "fa-plane-departure",
      "fa-robot",
      "fa-rotate-right",
      "fa-shuffle",
      "fa-spinner",
      "fa-upload",
      "fa-wand-magic-sparkles",
      "fa-xmark",
    ]);
    const glyphs = new Set(Object.keys(iconRegistry).map((name) => draw(name).d));
    expect(glyphs.size).toBe(26);
    expect(iconRegistry["fa-circle-question"].prefix).toBe("far");
    expect(iconRegistry["fa-gear"].prefix).toBe("fas");
  });
});
