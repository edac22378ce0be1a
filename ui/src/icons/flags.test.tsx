// The flag table as the build makes it, and CountryFlag with the real loaders.
import { cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, test } from "vitest";
import { CountryFlag } from "./CountryFlag";
import { fallbackFlag, flagKey, flagLoaders } from "./flags";

afterEach(cleanup);

const flagDir = "/node_modules/circle-flags/flags/";

describe("flagLoaders", () => {
  test("hold the 264 two-letter codes, the fallback's excepted", () => {
    const keys = Object.keys(flagLoaders);
    expect(keys).toHaveLength(264);
    for (const key of keys) expect(key).toMatch(/^\.\.\/assets\/flags\/[a-z]{2}\.svg$/);
    for (const code of ["us", "de", "uk", "xx", "xk", "eu", "yu", "su", "ac", "ta"]) {
      expect(keys).toContain(`../assets/flags/${code}.svg`);
    }
    expect(keys).not.toContain("../assets/flags/un.svg");
    expect(fallbackFlag).toBe(`${flagDir}un.svg`);
  });

  test.each([
    ["US", "../assets/flags/us.svg"],
    [" us ", "../assets/flags/us.svg"],
    ["\tDe\n", "../assets/flags/de.svg"],
    ["", "../assets/flags/.svg"],
  ])("flagKey(%j) is %s", (code, key) => {
    expect(flagKey(code)).toBe(key);
  });

  test("a loader answers the address of its image", async () => {
    await expect(flagLoaders["../assets/flags/xx.svg"]!()).resolves.toBe(`${flagDir}xx.svg`);
  });
});

describe("CountryFlag with the real flags", () => {
  test.each([
    ["US", "us"],
    [" us ", "us"],
    ["us", "us"],
    ["Gb", "gb"],
  ])("%j shows the flag of %s", async (code, shown) => {
    render(<CountryFlag countryCode={code} alt="Flag" className="country-flag" />);
    const image = screen.getByRole("img", { name: "Flag" });
    // The fallback until the flag's module has answered.
    expect(image.getAttribute("src")).toBe(fallbackFlag);
    expect(image.getAttribute("class")).toBe("country-flag");
    await waitFor(() => expect(image.getAttribute("src")).toBe(`${flagDir}${shown}.svg`));
  });

  test.each(["", "   ", "un", "UN", "zz", "usa", "u", "constructor", "__proto__", "../us"])(
    "%j shows the United Nations flag",
    async (code) => {
      const { container } = render(<CountryFlag countryCode={code} alt="" />);
      const image = container.querySelector("img")!;
      expect(image.getAttribute("src")).toBe(fallbackFlag);
      // Nothing arrives later either.
      await new Promise((resolve) => setTimeout(resolve, 20));
      expect(image.getAttribute("src")).toBe(fallbackFlag);
    },
  );
});
