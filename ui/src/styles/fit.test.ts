import { afterEach, describe, expect, it } from "vitest";
import { fitFactor, installFitFactor } from "./fit";

function setInnerHeight(height: number): void {
  Object.defineProperty(window, "innerHeight", { configurable: true, value: height });
}

afterEach(() => {
  document.documentElement.style.removeProperty("--fit-t");
});

describe("fitFactor", () => {
  it.each([
    [400, 0],
    [560, 0],
    [602, 0.2],
    [665, 0.5],
    [728, 0.8],
    [770, 1],
    [1200, 1],
    [Number.NaN, 1],
  ])("a window %d px high gives %d", (height, expected) => {
    expect(fitFactor(height)).toBeCloseTo(expected, 10);
  });
});

describe("installFitFactor", () => {
  it("writes the factor on the root and follows resizes until uninstalled", () => {
    setInnerHeight(665);
    const uninstall = installFitFactor(window, false);
    const root = document.documentElement;
    expect(root.style.getPropertyValue("--fit-t")).toBe("0.5");

    setInnerHeight(560);
    window.dispatchEvent(new Event("resize"));
    expect(root.style.getPropertyValue("--fit-t")).toBe("0");

    setInnerHeight(900);
    window.dispatchEvent(new Event("resize"));
    expect(root.style.getPropertyValue("--fit-t")).toBe("1");

    uninstall();
    expect(root.style.getPropertyValue("--fit-t")).toBe("");
    setInnerHeight(665);
    window.dispatchEvent(new Event("resize"));
    expect(root.style.getPropertyValue("--fit-t")).toBe("");
  });

  it("leaves the root alone where the stylesheet computes the factor", () => {
    setInnerHeight(665);
    const uninstall = installFitFactor(window, true);
    window.dispatchEvent(new Event("resize"));
    expect(document.documentElement.style.getPropertyValue("--fit-t")).toBe("");
    uninstall();
  });
});
